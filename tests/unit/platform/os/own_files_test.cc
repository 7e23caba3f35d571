// The configuration file and the log on a real file system: a file or folder that another user
// owns or that others may change is refused before anything is read or written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/os/file_trust.h"
#include "platform/os/local_platform.h"

namespace pctl {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

/// A folder of its own below the system's temporary folder, removed afterwards.
class OwnFilesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pctl-own-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

/// One way a shared machine may hold the file; |reason| is what the refusal says, empty when the
/// file is the user's to use.
struct PlaceCase {
  const char* name;
  mode_t folder_mode;
  bool other_owns_folder;
  bool file_present;
  mode_t file_mode;
  bool other_owns_file;
  const char* reason;  // "{folder}" stands for the folder's path
};

const PlaceCase kPlaceCases[] = {
    {"OwnFileInPrivateFolder", 0700, false, true, 0600, false, ""},
    {"OwnFileInStickySharedFolder", 01777, false, true, 0644, false, ""},
    {"NothingYetInStickySharedFolder", 01777, false, false, 0, false, ""},
    {"FileOthersMayWrite", 0700, false, true, 0666, false, "others may write it (mode 0666)"},
    {"FileTheGroupMayWrite", 0755, false, true, 0620, false, "others may write it (mode 0620)"},
    {"FolderOpenWithoutStickyBit", 0777, false, true, 0600, false,
     "others may write its folder {folder} (mode 0777, no sticky bit)"},
    {"NothingYetInFolderOpenWithoutStickyBit", 0777, false, false, 0, false,
     "others may write its folder {folder} (mode 0777, no sticky bit)"},
    {"FolderTheGroupMayWrite", 0770, false, false, 0, false,
     "others may write its folder {folder} (mode 0770, no sticky bit)"},
    {"OtherUsersFileInStickySharedFolder", 01777, false, true, 0666, true,
     "it belongs to another user (uid 65534)"},
    {"OtherUsersPrivateFile", 0755, false, true, 0600, true,
     "it belongs to another user (uid 65534)"},
    {"OwnFileInOtherUsersFolder", 01777, true, true, 0600, false,
     "its folder {folder} belongs to another user (uid 65534)"},
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

enum class Kind { kConfigFile, kLogFile };

class OwnPlaceTest : public OwnFilesFolder,
                     public ::testing::WithParamInterface<std::tuple<PlaceCase, Kind>> {
 protected:
  void SetUp() override {
    OwnFilesFolder::SetUp();
    const PlaceCase& c = std::get<0>(GetParam());
    if ((c.other_owns_folder || c.other_owns_file) && ::geteuid() != 0) {
      GTEST_SKIP() << "a file of another user is made by chown, which needs root";
    }
    folder_ = dir_ / "shared";
    fs::create_directories(folder_);
    if (c.file_present) {
      std::ofstream(file()) << kOld;
      ASSERT_EQ(::chmod(file().c_str(), c.file_mode), 0);
      if (c.other_owns_file) {
        ASSERT_EQ(::chown(file().c_str(), kOtherUser, kOtherUser), 0);
      }
    }
    ASSERT_EQ(::chmod(folder_.c_str(), c.folder_mode), 0);
    if (c.other_owns_folder) {
      ASSERT_EQ(::chown(folder_.c_str(), kOtherUser, kOtherUser), 0);
    }
  }

  std::string file() const { return (folder_ / "settings").string(); }
  std::string expected_reason() const {
    std::string reason = std::get<0>(GetParam()).reason;
    const std::string marker = "{folder}";
    if (auto at = reason.find(marker); at != std::string::npos) {
      reason.replace(at, marker.size(), folder_.string());
    }
    return reason;
  }

  /// The refusal's reason, or "" when |step| went through.
  static std::string refusal(const std::function<void()>& step) {
    try {
      step();
      return "";
    } catch (const FileRefused& e) {
      return e.reason();
    }
  }

  static constexpr const char* kOld = "VAULT_ADDR=http://other.invalid:8200\n";
  fs::path folder_;
};

TEST_P(OwnPlaceTest, RefusedBeforeAnythingIsReadOrWritten) {
  const PlaceCase& c = std::get<0>(GetParam());
  const std::string reason = expected_reason();
  if (std::get<1>(GetParam()) == Kind::kConfigFile) {
    LocalFiles files;
    EXPECT_EQ(refusal([&] { files.check_own(file()); }), reason);
    if (c.file_present) {
      std::string read;
      EXPECT_EQ(refusal([&] { read = files.read_own(file()).content; }), reason);
      EXPECT_EQ(read, reason.empty() ? kOld : "");
    }
    EXPECT_EQ(refusal([&] { files.write_atomic(file(), "A=1"); }), reason);
    if (!reason.empty()) {
      EXPECT_EQ(fs::exists(file()) ? read_text(file()) : "missing",
                c.file_present ? kOld : "missing");
    } else {
      EXPECT_EQ(read_text(file()), "A=1");
      EXPECT_EQ(mode_of(file()), c.file_present ? c.file_mode : 0600u);  // never wider
    }
  } else {
    FileLog log;
    EXPECT_EQ(refusal([&] { log.check(file()); }), reason);
    EXPECT_EQ(refusal([&] { log.open(file()); }), reason);
    log.info("record");
    std::string text = fs::exists(file()) ? read_text(file()) : "missing";
    if (!reason.empty()) {
      EXPECT_EQ(text, c.file_present ? kOld : "missing");
    } else {
      EXPECT_NE(text.find(" : INFO : record\n"), std::string::npos) << text;
      if (!c.file_present) {
        EXPECT_EQ(mode_of(file()), 0600u);
      }
    }
  }
  // Nothing else was made in the folder (no temporary file left behind).
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}),
            c.file_present || reason.empty() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(ConfigAndLog, OwnPlaceTest,
                         ::testing::Combine(::testing::ValuesIn(kPlaceCases),
                                            ::testing::Values(Kind::kConfigFile, Kind::kLogFile)),
                         [](const ::testing::TestParamInfo<OwnPlaceTest::ParamType>& param_info) {
                           return std::string(std::get<1>(param_info.param) == Kind::kConfigFile
                                                  ? "Config_"
                                                  : "Log_") +
                                  std::get<0>(param_info.param).name;
                         });

class OwnConfigFileTest : public OwnFilesFolder {};

TEST_F(OwnConfigFileTest, ALinkAnotherUserPlantedIsRefusedAndItsTargetKept) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a link of another user is made by lchown, which needs root";
  fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::path mine = dir_ / "mine.conf";
  std::ofstream(mine) << "KEEP=1\n";
  fs::path link = shared / "portainer.conf";
  fs::create_symlink(mine, link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);

  LocalFiles files;
  const std::string reason =
      "the symbolic link " + link.string() + " belongs to another user (uid 65534)";
  for (const auto& step : std::vector<std::function<void()>>{
           [&] { files.check_own(link.string()); }, [&] { files.read_own(link.string()); },
           [&] { files.write_atomic(link.string(), "A=1"); }}) {
    try {
      step();
      ADD_FAILURE() << "not refused";
    } catch (const FileRefused& e) {
      EXPECT_EQ(e.reason(), reason);
    }
  }
  EXPECT_EQ(read_text(mine), "KEEP=1\n");

  // The user's own link in the same folder is followed, as ever.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(files.read_own(link.string()).content, "KEEP=1\n");
}

TEST_F(OwnConfigFileTest, NewFilesArePrivateAndNewFoldersClosedToOthers) {
  mode_t old_mask = ::umask(002);  // a umask that would leave both group-writable
  LocalFiles files;
  fs::path folder = dir_ / "made" / "here";
  files.create_directories(folder.string());
  files.write_atomic((folder / "portainer.conf").string(), "VAULT_TOKEN=t\n");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir_ / "made"), 0755u);
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(folder / "portainer.conf"), 0600u);
  // The next run takes what this one made, and says who may read it.
  OwnFile read = files.read_own((folder / "portainer.conf").string());
  EXPECT_EQ(read.content, "VAULT_TOKEN=t\n");
  EXPECT_FALSE(read.others_may_read);
  ASSERT_EQ(::chmod((folder / "portainer.conf").c_str(), 0640), 0);
  EXPECT_TRUE(files.read_own((folder / "portainer.conf").string()).others_may_read);
}

TEST(FileTrustTest, OwnerModeAndFolderRule) {
  constexpr uid_t kUser = 1000;
  struct Case {
    Ownership file;
    Ownership folder;
    std::string refused;  // "file", "folder" or ""
  };
  const Case cases[] = {
      {{kUser, S_IFREG | 0600}, {kUser, S_IFDIR | 0700}, ""},
      {{kUser, S_IFREG | 0644}, {0, S_IFDIR | 01777}, ""},     // /tmp
      {{0, S_IFREG | 0644}, {0, S_IFDIR | 0755}, ""},          // handed over by root
      {{kUser, S_IFREG | 0604}, {kUser, S_IFDIR | 0755}, ""},  // others may read, not write
      {{kUser, S_IFREG | 0602}, {kUser, S_IFDIR | 0755}, "file"},
      {{kUser, S_IFREG | 0660}, {kUser, S_IFDIR | 0755}, "file"},
      {{1001, S_IFREG | 0600}, {0, S_IFDIR | 01777}, "file"},
      {{kUser, S_IFREG | 0600}, {kUser, S_IFDIR | 0757}, "folder"},
      {{kUser, S_IFREG | 0600}, {kUser, S_IFDIR | 0775}, "folder"},
      {{kUser, S_IFREG | 0600}, {kUser, S_IFDIR | 01775}, ""},
      {{kUser, S_IFREG | 0600}, {1001, S_IFDIR | 01777}, "folder"},  // its owner may remove it
      {{kUser, S_IFREG | 0600}, {1001, S_IFDIR | 0755}, "folder"},
  };
  for (const Case& c : cases) {
    const bool file_refused = distrust_of_file(c.file, "/f/a", kUser).has_value();
    const bool folder_refused = distrust_of_folder(c.folder, "/f", kUser).has_value();
    EXPECT_EQ(file_refused, c.refused == "file") << std::oct << c.file.mode << " " << c.file.owner;
    EXPECT_EQ(folder_refused, c.refused == "folder")
        << std::oct << c.folder.mode << " " << c.folder.owner;
  }
  EXPECT_EQ(distrust_of_file({kUser, S_IFREG | 0666}, "/f/a", kUser)->remedy,
            "run chmod go-w /f/a");
  EXPECT_EQ(distrust_of_folder({kUser, S_IFDIR | 0777}, "/f", kUser)->remedy, "run chmod go-w /f");
  EXPECT_EQ(distrust_of_folder({0, S_IFDIR | 0777}, "/f", kUser)->remedy, "");  // not the user's
  EXPECT_FALSE(distrust_of_link({0, S_IFLNK | 0777}, "/tmp/l", kUser));
  EXPECT_TRUE(distrust_of_link({1001, S_IFLNK | 0777}, "/tmp/l", kUser));
}

}  // namespace
}  // namespace pctl
