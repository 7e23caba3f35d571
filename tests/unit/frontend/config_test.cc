/*
 * Tests the configuration front end: parsing and rendering the KEY=VALUE text, loading and saving
 * through a FakePlatform that records environment, files, folder creation, writes and output, and
 * real atomic writes by LocalFiles in a temporary directory. A load is expected to only read and
 * export, leaving folder creation and writing to save_loaded_config or update_configs. Refused
 * paths end with FatalError code 2 before anything is read. Unusable files end with code 1 and a
 * one-line message naming the path and PORTAINERCTL_CONFIG. Values holding line breaks or NUL are
 * refused before the file changes.
 */
#include "frontend/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/os/local_platform.h"
#include "run/exit.h"
#include "support/fake_platform.h"
#include "util/text.h"

namespace pctl {
namespace {

using testing::FakePlatform;

// Every test uses this one path so that warnings and messages can be compared as literal text; its
// folder /conf is the one that folder creation and refusals name.
constexpr const char* kPath = "/conf/portainer.conf";

TEST(ConfigTextTest, ReadsKeyValueLinesAndSkipsTheRest) {
  ParsedConfig parsed = parse_config_text(
      "# comment\n\n   \t\n portainer_site = port \nA=b=c\n  # not a comment=1\n"
      "no equals sign\n=no key\nA=again\r\n",
      kPath);
  ASSERT_EQ(parsed.config.entries().size(), 3u);
  EXPECT_EQ(parsed.config.text("portainer_site"), "port");
  EXPECT_EQ(parsed.config.text("A"), "again");  // repeated key replaced in its first place
  EXPECT_EQ(parsed.config.entries()[1].first, "A");
  EXPECT_EQ(parsed.config.text("# not a comment"), "1");
  ASSERT_EQ(parsed.warnings.size(), 2u);
  EXPECT_EQ(parsed.warnings[0], "/conf/portainer.conf:7: ignoring a line that is not KEY=VALUE");
  EXPECT_EQ(parsed.warnings[1], "/conf/portainer.conf:8: ignoring a line that is not KEY=VALUE");
}

// The startup form upper-cases keys and has no final newline, while the prompt form keeps the key
// as set and ends with one; both render lists as ['a', 'b'] and an empty list as [].
TEST(ConfigTextTest, WrittenFormsDifferInKeyCaseAndLineEnds) {
  Config config;
  config.set("portainer_site", "port");
  config.set("PORTAINER_STACK", std::vector<std::string>{"nginx", "pihole"});
  config.set("EMPTY", std::vector<std::string>{});
  EXPECT_EQ(render_startup_form(config),
            "PORTAINER_SITE=port\nPORTAINER_STACK=['nginx', 'pihole']\nEMPTY=[]");
  EXPECT_EQ(render_prompt_form(config),
            "portainer_site=port\nPORTAINER_STACK=['nginx', 'pihole']\nEMPTY=[]\n");
}

// With no file, the values come from defaults unless the environment sets them, and an empty
// variable still overrides its default, as PORTAINER_STACK_MODE= in the written file shows.
TEST(LoadConfigTest, NewFileComesFromEnvironmentAndDefaults) {
  FakePlatform fake;
  fake.env.set("PORTAINER_SITE", "port");
  fake.env.set("PORTAINER_STACK_MODE", "");  // set but empty still counts
  Config config = load_config(kPath, fake.platform);
  // Reading makes no folder and writes no file: the command line may still be refused.
  EXPECT_TRUE(fake.files.directories.empty());
  EXPECT_TRUE(fake.files.writes.empty());
  // Saving is the step that creates /conf and writes the file, which the two empty sets checked
  // above rule out for loading.
  save_loaded_config(config, kPath, fake.platform);
  EXPECT_EQ(fake.out(),
            "No /conf/portainer.conf file found, proceeding with env vars.\n"
            "Configuration written to /conf/portainer.conf\n");
  EXPECT_TRUE(fake.files.directories.count("/conf"));
  EXPECT_EQ(fake.files.files[kPath],
            "PORTAINER_ENDPOINT_ID=vm01\nPORTAINER_STACK=my_stack\nPORTAINER_DEPLOY_MODE=git\n"
            "PORTAINER_AUTOSTART=True\nPORTAINER_STACK_MODE=\nPORTAINER_SITE=port");
}

TEST(LoadConfigTest, ExistingFileIsExportedAndRewrittenWithoutCommentsOrBadLines) {
  FakePlatform fake;
  fake.files.files[kPath] = "# mine\nportainer_site = port\nPORTAINER_URL=http://x/api\nbroken\n";
  fake.env.set("PORTAINER_ENDPOINT_ID", "ignored when the file exists");
  Config config = load_config(kPath, fake.platform);
  save_loaded_config(config, kPath, fake.platform);
  EXPECT_EQ(fake.files.files[kPath], "PORTAINER_SITE=port\nPORTAINER_URL=http://x/api");
  EXPECT_EQ(fake.env.get("portainer_site"), "port");
  EXPECT_EQ(fake.env.get("PORTAINER_URL"), "http://x/api");
  EXPECT_EQ(config.find("PORTAINER_ENDPOINT_ID"), nullptr);
  EXPECT_EQ(fake.err(), "/conf/portainer.conf:4: ignoring a line that is not KEY=VALUE\n");
  EXPECT_EQ(fake.out(), "Configuration written to /conf/portainer.conf\n");
}

// The stored text equals the startup form exactly (no final newline), so neither save nor update
// writes, and the "written" message appears only once a changed value makes update_configs write.
TEST(LoadConfigTest, FileThatAlreadyHoldsTheTextIsNotRewritten) {
  FakePlatform fake;
  fake.files.files[kPath] = "PORTAINER_SITE=port\nPORTAINER_URL=http://x/api";
  Config config = load_config(kPath, fake.platform);
  save_loaded_config(config, kPath, fake.platform);
  update_configs(config, kPath, fake.platform);
  EXPECT_TRUE(fake.files.writes.empty());
  EXPECT_EQ(fake.out(), "");  // nothing was written, so nothing is said to be
  config.set("PORTAINER_SITE", "portainer");
  update_configs(config, kPath, fake.platform);
  EXPECT_EQ(fake.files.writes, std::vector<std::string>{kPath});
  EXPECT_EQ(fake.out(), "Configuration written to /conf/portainer.conf\n");
  EXPECT_EQ(fake.files.files[kPath], "PORTAINER_SITE=portainer\nPORTAINER_URL=http://x/api");
}

// Each arrange is a captureless lambda, so it converts to the function pointer. An unreadable file
// already fails inside load_config, which is called within the try. All three cases must give code
// 1 and a single-line message naming both /conf and PORTAINERCTL_CONFIG.
TEST(LoadConfigTest, UnreadableOrUnwritablePlacesEndTheRunNamingThePath) {
  struct Case {
    const char* name;
    void (*arrange)(FakePlatform&);
  };
  const Case cases[] = {
      {"unreadable file",
       [](FakePlatform& f) {
         f.files.files[kPath] = "A=1";
         f.files.unreadable.insert(kPath);
       }},
      {"directory not creatable", [](FakePlatform& f) { f.files.unwritable.insert("/conf"); }},
      {"file not writable", [](FakePlatform& f) { f.files.unwritable.insert(kPath); }},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    c.arrange(fake);
    try {
      save_loaded_config(load_config(kPath, fake.platform), kPath, fake.platform);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const FatalError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find("/conf"), std::string::npos) << c.name << ": " << message;
      EXPECT_NE(message.find("PORTAINERCTL_CONFIG"), std::string::npos) << c.name;
      EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
      EXPECT_EQ(e.code(), 1);
    }
  }
}

// Checked with and without the file: a refusal is decided before reading, so nothing is exported,
// no folder is made, nothing is written or printed, and the exit code is 2 rather than 1.
TEST(LoadConfigTest, RefusedFileIsNeitherReadNorWrittenAndEndsTheRunWithUsageStatus) {
  for (bool present : {true, false}) {
    FakePlatform fake;
    if (present) fake.files.files[kPath] = "VAULT_ADDR=http://other.invalid:8200";
    fake.files.refused[kPath] = "others may write its folder /conf (mode 0777, no sticky bit)";
    try {
      load_config(kPath, fake.platform);
      ADD_FAILURE() << "loaded";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.code(), 2);
      EXPECT_EQ(std::string(e.what()),
                "PORTAINERCTL_CONFIG: cannot use /conf/portainer.conf: others may write its "
                "folder /conf (mode 0777, no sticky bit); set PORTAINERCTL_CONFIG to another "
                "file.");
    }
    EXPECT_FALSE(fake.env.get("VAULT_ADDR")) << present;
    EXPECT_TRUE(fake.files.writes.empty()) << present;
    EXPECT_TRUE(fake.files.directories.empty()) << present;
    EXPECT_EQ(fake.out(), "") << present;
  }
}

// The warning lists, in file order and as spelled, only credential keys with a non-empty value,
// and only when others may read the file. An empty VAULT_TOKEN and a non-credential VAULT_ADDR
// give no warning.
TEST(LoadConfigTest, ACredentialOthersMayReadIsWarnedOfAndTheRunGoesOn) {
  struct Case {
    std::string text;
    bool others_may_read;
    std::string held;  // what the warning names; empty: no warning
  };
  const Case cases[] = {
      {"VAULT_TOKEN=s.secret\nPORTAINER_SITE=port", true, "VAULT_TOKEN"},
      {"gotify_token = A.secret\nPORTAINER_REPOSITORY_PASSWORD=pw.secret\nPORTAINER_SITE=port",
       true, "gotify_token, PORTAINER_REPOSITORY_PASSWORD"},
      {"VAULT_TOKEN=s.secret", false, ""},
      {"VAULT_TOKEN=\nPORTAINER_SITE=port", true, ""},
      {"PORTAINER_SITE=port\nVAULT_ADDR=http://vault:8200", true, ""},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    fake.files.files[kPath] = c.text;
    if (c.others_may_read) fake.files.others_may_read.insert(kPath);
    Config config = load_config(kPath, fake.platform);
    // value_or covers the third case, whose file has no PORTAINER_SITE; the run still goes on and
    // the warning is the only effect.
    EXPECT_EQ(config.text("PORTAINER_SITE").value_or("port"), "port");
    EXPECT_EQ(fake.err(), c.held.empty() ? ""
                                         : "Warning: others may read /conf/portainer.conf, which "
                                           "holds " +
                                               c.held + "; run chmod 600 /conf/portainer.conf\n")
        << c.text;
    // Every case's secret values contain ".secret", so this proves the warning names keys but
    // never prints a value.
    EXPECT_EQ(fake.err().find(".secret"), std::string::npos);
  }
}

// CR, LF or NUL in a value, a list item or a key must be refused by both writers with the same
// message, and the file must keep its old text.
TEST(UpdateConfigsTest, LineBreaksOrNulInsideAnEntryAreRefusedAndTheFileKept) {
  struct Case {
    std::string key;
    ConfigValue value;
  };
  const Case cases[] = {
      {"PORTAINER_ENDPOINT_ID", std::string("vm01\nVAULT_ADDR=http://attacker")},
      {"PORTAINER_STACK", std::vector<std::string>{"web", "x\rPORTAINER_URL=http://attacker"}},
      {"PORTAINER_SITE", std::string("port\0al", 7)},
      {"BAD\nKEY", std::string("1")},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.files.files[kPath] = "PORTAINER_SITE=port";
    Config config;
    config.set("PORTAINER_SITE", std::string("port"));
    config.set(c.key, c.value);
    // Both writers share one signature, so they can be run from this list of function pointers
    // against the same config.
    for (auto write : {update_configs, write_prompt_form}) {
      try {
        write(config, kPath, fake.platform);
        ADD_FAILURE() << c.key << ": written";
      } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write the configuration file /conf/portainer.conf: the value of " +
                      printable_text(c.key) +
                      " holds a line break or NUL character, which the file cannot hold.");
      }
    }
    EXPECT_EQ(fake.files.files[kPath], "PORTAINER_SITE=port");
  }
}

// The temporary directory is named by process id and test name so that concurrent runs and
// separate tests never share it; remove_all first clears what an aborted earlier run left.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pctl-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // A test may have taken the write permission off the directory, so owner permissions are
    // restored first, or remove_all could not delete its entries.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  LocalFiles files_;
};

// The second write must keep the 0600 set after the first, and the directory must hold only the
// file, so no temporary file is left behind.
TEST_F(LocalFilesTest, AtomicWriteReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
  std::string path = (dir_ / "portainer.conf").string();
  files_.write_atomic(path, "A=1");
  ::chmod(path.c_str(), 0600);
  files_.write_atomic(path, "A=2\nB=3");
  EXPECT_EQ(files_.read(path), "A=2\nB=3");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Renaming a file onto a directory that holds an entry fails whatever the caller's rights are; the
// directory must survive, and the directory count shows the temporary file was removed.
TEST_F(LocalFilesTest, FailedReplaceThrowsAndRemovesItsTemporaryFile) {
  // A directory in the way makes the final rename fail, also for root.
  std::filesystem::create_directories(dir_ / "portainer.conf" / "keep");
  EXPECT_THROW(files_.write_atomic((dir_ / "portainer.conf").string(), "A=2"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "portainer.conf" / "keep"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Both writes report kReplaced through the link, and the second would not reach the target unless
// the first had left the link a link; real/ must end holding only the target.
TEST_F(LocalFilesTest, SymbolicLinkKeepsPointingAtTheRewrittenTarget) {
  std::filesystem::create_directories(dir_ / "real");
  std::string target = (dir_ / "real" / "portainer.conf").string();
  files_.write_atomic(target, "A=1");
  std::filesystem::create_symlink("real/portainer.conf", dir_ / "link.conf");
  std::string link = (dir_ / "link.conf").string();

  EXPECT_EQ(files_.write_atomic(link, "A=2"), WriteOutcome::kReplaced);
  EXPECT_EQ(files_.write_atomic(link, "A=3"), WriteOutcome::kReplaced);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(files_.read(target), "A=3");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "real"), {}), 1);
}

/// Runs |write| as a user who may write |file| but not its directory: for root, in a child
/// process that has become "nobody" (to whom the file is handed); otherwise after taking the
/// write permission off the directory. Returns what the write gave, or the FileError's text.
std::string write_without_directory_access(const std::filesystem::path& file,
                                           const std::function<std::string()>& write) {
  std::filesystem::path directory = file.parent_path();
  // Without owner write, but with read and exec, the file can still be opened through the
  // directory, but no entry can be created or renamed in it.
  if (::geteuid() != 0) {
    std::filesystem::permissions(
        directory, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string result = write();
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    return result;
  }
  // 65534 is taken as the uid and gid of "nobody"; the file is handed to it when present so that
  // the child may write it.
  constexpr uid_t kNobody = 65534;
  if (std::filesystem::exists(file)) {
    EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  }
  ::chmod(directory.c_str(), 0755);
  // The child's result string cannot reach the parent through memory after fork, so it is sent
  // back over this pipe.
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string result = "setuid failed";
    // setgid must come first, because once the uid is no longer root, changing the gid is refused.
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) result = write();
    (void)!::write(pipe_fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

TEST_F(LocalFilesTest, FileInADirectoryTheUserMayNotWriteIsRewrittenInPlace) {
  std::filesystem::path conf = dir_ / "portainer.conf";
  // The old content is longer than "A=2", so the read back below also proves that writing in place
  // truncates the file.
  files_.write_atomic(conf.string(), "A=1 and a longer old line");
  auto write = [&] {
    try {
      return files_.write_atomic(conf.string(), "A=2") == WriteOutcome::kRewrittenInPlace
                 ? std::string("in place")
                 : std::string("replaced");
    } catch (const FileError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(write_without_directory_access(conf, write), "in place");
  EXPECT_EQ(files_.read(conf.string()), "A=2");

  std::filesystem::path missing = dir_ / "missing.conf";
  std::string refused = write_without_directory_access(missing, [&] {
    try {
      files_.write_atomic(missing.string(), "A=2");
      return std::string("written");
    } catch (const FileError& e) {
      return std::string(e.what());
    }
  });
  // rfind at position 0 checks that the message starts with this prefix; the text after the "(" is
  // left unchecked.
  EXPECT_EQ(refused.rfind("cannot write " + missing.string() + ": no new file can be made in " +
                              dir_.string() + " (",
                          0),
            0u)
      << refused;
}

// A directory path must raise FileError rather than yield empty content.
TEST_F(LocalFilesTest, ReadingADirectoryFails) {
  EXPECT_THROW(files_.read(dir_.string()), FileError);
}

}  // namespace
}  // namespace pctl
