#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/local_platform.h"

namespace pctl {
namespace {

namespace fs = std::filesystem;

class ReadInsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pctl-inside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    clone_ = folders_.stage((dir_ / "clone").string(), false);
    fs::create_directories(clone_ / ".git");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void link(const fs::path& target, const std::string& relative) {
    fs::create_directories((clone_ / relative).parent_path());
    fs::create_symlink(target, clone_ / relative);
  }

  fs::path dir_;
  LocalCloneFolders folders_;
  fs::path clone_;  // staged beside dir_/clone, as a clone is
};

TEST_F(ReadInsideTest, OnlyRegularFilesInsideTheFolderUpToTheCapAreRead) {
  constexpr std::size_t kCap = 16;
  write(clone_ / "a/.env", "A=1\n");
  write(clone_ / "a/cap.env", std::string(kCap, 'x'));
  write(clone_ / "a/big.env", std::string(kCap + 1, 'x'));
  write(clone_ / "not-a-folder", "");
  // git's own files hold the remote's address, a password and all.
  write(clone_ / ".git/config", "url = http://alice:S3cretGitPw@host/gx.git\n");
  write(dir_ / "secret.txt", "TOKEN=outside\n");
  fs::create_directories(clone_ / "a/folder");
  fs::create_directories(dir_ / "elsewhere");
  write(dir_ / "elsewhere/.env", "TOKEN=outside\n");
  ASSERT_EQ(::mkfifo((clone_ / "a/pipe").c_str(), 0600), 0);
  link("../a/.env", "b/.env");  // stays inside
  link(dir_ / "secret.txt", "c/.env");
  link("../../secret.txt", "d/.env");
  link(dir_ / "elsewhere", "e");  // a folder on the way leads out
  link("/dev/zero", "f/.env");
  link("/proc/self/environ", "g/.env");
  link("../a/folder", "h/.env");
  link("nowhere", "i/.env");
  link("loop", "j/loop");
  link("../.git/config", "k/.env");
  link(".git", "git-link");
  link("../a/./../.git/config", "l/.env");
  link(clone_ / "a/.env", "m/.env");  // the clone by its path: it moves, so it is not followed
  link("nowhere", "n");

  struct Case {
    std::string relative;
    InsideStatus status;
    std::string content;
  };
  const Case cases[] = {
      {"a/.env", InsideStatus::kRead, "A=1\n"},
      {"b/.env", InsideStatus::kRead, "A=1\n"},
      {"a/cap.env", InsideStatus::kRead, std::string(kCap, 'x')},
      {"a/big.env", InsideStatus::kTooLarge, ""},
      {"c/.env", InsideStatus::kOutside, ""},
      {"d/.env", InsideStatus::kOutside, ""},
      {"e/.env", InsideStatus::kOutside, ""},
      {"f/.env", InsideStatus::kOutside, ""},
      {"g/.env", InsideStatus::kOutside, ""},
      {"../secret.txt", InsideStatus::kOutside, ""},
      {"a/folder", InsideStatus::kNotRegular, ""},
      {"a/pipe", InsideStatus::kNotRegular, ""},  // opened without waiting for a writer
      {"h/.env", InsideStatus::kNotRegular, ""},
      {"i/.env", InsideStatus::kNotRegular, ""},
      {"j/loop", InsideStatus::kNotRegular, ""},
      {"a/missing.env", InsideStatus::kMissing, ""},
      {"missing/.env", InsideStatus::kMissing, ""},
      {"not-a-folder/.env", InsideStatus::kMissing, ""},
      {"k/.env", InsideStatus::kOutside, ""},
      {"git-link/config", InsideStatus::kOutside, ""},
      {"l/.env", InsideStatus::kOutside, ""},
      {".git/config", InsideStatus::kOutside, ""},
      {"./.git/config", InsideStatus::kOutside, ""},
      {"a/../.git/config", InsideStatus::kOutside, ""},
      {".GIT/config", InsideStatus::kOutside, ""},  // .git itself where case is ignored
      {"m/.env", InsideStatus::kOutside, ""},
      {"n/.env", InsideStatus::kNotRegular, ""},
      {"a/../a/.env", InsideStatus::kRead, "A=1\n"},
  };
  const std::unique_ptr<OpenClone> clone = folders_.open(clone_.string(), clone_.string());
  for (const auto& c : cases) {
    const InsideFile file = clone->read(c.relative, kCap);
    EXPECT_EQ(file.status, c.status) << c.relative;
    EXPECT_EQ(file.content, c.content) << c.relative;
  }
}

TEST_F(ReadInsideTest, TheCloneIsReadThroughTheFolderThatWasOpenedWhereverItIsMoved) {
  write(clone_ / "a/.env", "A=cloned\n");
  const std::unique_ptr<OpenClone> clone = folders_.open(clone_.string(), "/shown");
  // Another folder takes the clone's place: what was opened is still what is read.
  fs::rename(clone_, dir_ / "moved");
  write(clone_ / "a/.env", "A=planted\n");
  EXPECT_EQ(clone->read("a/.env", 64).content, "A=cloned\n");
  fs::remove(dir_ / "moved/a/.env");
  EXPECT_EQ(clone->read("a/.env", 64).status, InsideStatus::kMissing);
  // Only the folder stage() made is opened: not one put in its place, nor an unknown one.
  EXPECT_THROW(folders_.open(clone_.string(), "/shown"), FileError);
  EXPECT_THROW(folders_.open((dir_ / "moved").string(), "/shown"), FileError);
}

}  // namespace
}  // namespace pctl
