// The configuration file and the log on a shared machine, through the real program: a file that
// another user put in place or may change ends the run with status 2 before Vault is asked.

#include <sys/stat.h>
#include <unistd.h>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

constexpr uid_t kOtherUser = 65534;

struct Place {
  const char* name;
  mode_t folder_mode;
  mode_t file_mode;  // 0: nothing there yet
  bool other_owns_file;
  const char* reason;  // what the line says after the path; empty when the file is used
};

class SettingsFilesTest : public ProductTest {
 protected:
  mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  /// Runs list_endpoints with |setting| naming a file placed as |place| says and checks the
  /// outcome: refused with one line and nothing contacted, read or written; or used as ever.
  void run_with(const std::string& setting, const Place& place, int number) {
    SCOPED_TRACE(setting + ": " + place.name);
    const std::string folder = dir_ + "/place-" + std::to_string(number) + "-" + setting;
    const std::string file = folder + "/settings";
    std::filesystem::create_directories(folder);
    // A planted configuration names a Vault of its own; a planted log is there to be read.
    const std::string planted = "VAULT_ADDR=" + sim().vault_addr() + "\nPORTAINER_SITE=port\n";
    if (place.file_mode != 0) {
      write(file, planted);
      ASSERT_EQ(::chmod(file.c_str(), place.file_mode), 0);
      if (place.other_owns_file) {
        ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
      }
    }
    ASSERT_EQ(::chmod(folder.c_str(), place.folder_mode), 0);
    sim().clear_journal();
    std::filesystem::remove(log_path());

    Environment env = environment();
    env[setting] = file;
    RunResult result = run({"-a", "list_endpoints"}, env);
    const std::string reason = place.reason;
    if (reason.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_FALSE(requests("vault").empty());
      if (place.file_mode == 0) {
        EXPECT_EQ(mode_of(file), 0600u);  // new: the user's alone
      }
      return;
    }
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(setting + ": cannot use " + file + ": " + reason, 0), 0u)
        << result.err;
    EXPECT_TRUE(result.err.ends_with("set " + setting + " to another file.\n")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(requests(), std::vector<std::string>{});  // Vault was not asked
    if (place.file_mode != 0) {
      EXPECT_EQ(read(file), planted);
      EXPECT_EQ(mode_of(file), place.file_mode);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    if (setting == "PORTAINERCTL_CONFIG") {
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(std::filesystem::exists(log_path()));
    }
  }

  void run_table(const std::vector<Place>& places) {
    int number = 0;
    for (const Place& place : places) {
      for (const char* setting : {"PORTAINERCTL_CONFIG", "PORTAINERCTL_LOG"}) {
        run_with(setting, place, ++number);
      }
    }
  }
};

TEST_F(SettingsFilesTest, FilesOthersMayChangeAreRefusedAndOwnFilesInStickyFoldersUsed) {
  run_table({
      {"others may write the file", 0755, 0666, false, "others may write it (mode 0666)"},
      {"the group may write the file", 0755, 0620, false, "others may write it (mode 0620)"},
      {"a folder open to all without the sticky bit", 0777, 0600, false,
       "others may write its folder "},
      {"nothing yet in a folder open to all", 0777, 0, false, "others may write its folder "},
      {"own file in a sticky folder open to all", 01777, 0600, false, ""},
      {"nothing yet in a sticky folder open to all", 01777, 0, false, ""},
  });
}

TEST_F(SettingsFilesTest, AFileAnotherUserPutInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user is made by chown, which needs root";
  run_table({
      {"another user's file in a sticky folder", 01777, 0644, true,
       "it belongs to another user (uid 65534)"},
      {"another user's private file", 0755, 0600, true, "it belongs to another user (uid 65534)"},
  });
}

TEST_F(SettingsFilesTest, ACredentialInAFileOthersMayReadIsWarnedOfAndKeepsItsMode) {
  RunResult first = run({"-a", "list_endpoints"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(first.err, "");

  write(config_path(), read(config_path()) + "\nVAULT_TOKEN=demo-root-token\n");
  ASSERT_EQ(::chmod(config_path().c_str(), 0644), 0);
  Environment env = environment();
  env.erase("VAULT_TOKEN");  // the file's token is the one used
  RunResult warned = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(warned.err, "Warning: others may read " + config_path() +
                            ", which holds VAULT_TOKEN; run chmod 600 " + config_path() + "\n");
  EXPECT_EQ(mode_of(config_path()), 0644u);  // rewritten, neither wider nor narrower
}

}  // namespace
}  // namespace pctl::testing
