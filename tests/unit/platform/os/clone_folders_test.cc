#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/os/local_platform.h"
#include "platform/os/real_path.h"

namespace pctl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class CloneFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pctl-folders-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = *real_path(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// The reason check() gives for |path|, empty when it accepts it.
  static std::string refusal(const CloneFolders& folders, const std::string& path) {
    try {
      folders.check(path);
      return "";
    } catch (const CloneFolderRefused& e) {
      return e.what();
    }
  }

  std::string dir_;
};

// The owner rules without the root user: the user's own folders, seen by the folders of another
// user id, are another user's, which no user namespace can make (it maps only the caller's id).
TEST_F(CloneFoldersTest, TheUsersOwnFoldersAreAnotherUsersToAnotherUser) {
  const uid_t me = ::geteuid();
  fs::create_directories(dir_ + "/shared/clone");
  ASSERT_EQ(::chmod((dir_ + "/shared").c_str(), 01777), 0);
  fs::create_directories(dir_ + "/mine/clone");
  LocalCloneFolders mine;
  LocalCloneFolders other(me + 1);
  EXPECT_EQ(refusal(mine, dir_ + "/shared/clone"), "is not a clone made by portainerctl");
  EXPECT_EQ(refusal(other, dir_ + "/shared/clone"),
            "belongs to another user (uid " + std::to_string(me) + ") in the shared folder " +
                dir_ + "/shared");
  EXPECT_EQ(refusal(other, dir_ + "/mine/clone"),
            "belongs to another user (uid " + std::to_string(me) + ")");
  // Nothing there yet, in a folder another user owns: the root user's folders stay usable.
  EXPECT_EQ(refusal(other, dir_ + "/mine/new"),
            me == 0 ? ""
                    : "lies in " + dir_ + "/mine, which belongs to another user (uid " +
                          std::to_string(me) + ")");
}

TEST_F(CloneFoldersTest, ATurnIsOneRunsAtATimeAndItsLockFileMustBeTheUsersOwn) {
  LocalCloneFolders folders;
  LocalCloneFolders second;
  const std::string path = dir_ + "/made/repo";
  std::unique_ptr<CloneTurn> turn = folders.take_turn(path, milliseconds(0));
  ASSERT_NE(turn, nullptr);
  EXPECT_TRUE(fs::is_regular_file(path + ".lock"));
  EXPECT_EQ(fs::status(dir_ + "/made").permissions() & fs::perms::group_write, fs::perms::none);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.take_turn(path, milliseconds(300)), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  turn.reset();
  EXPECT_NE(second.take_turn(path, milliseconds(0)), nullptr);

  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/link.lock");
  EXPECT_THROW(folders.take_turn(dir_ + "/link", milliseconds(0)), CloneFolderRefused);
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
  fs::create_directories(dir_ + "/folder.lock");
  EXPECT_THROW(folders.take_turn(dir_ + "/folder", milliseconds(0)), CloneFolderRefused);
  LocalCloneFolders other(::geteuid() + 1);
  EXPECT_THROW(other.take_turn(path, milliseconds(0)), CloneFolderRefused);
}

}  // namespace
}  // namespace pctl
