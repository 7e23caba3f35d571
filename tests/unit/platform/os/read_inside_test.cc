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
    fs::create_directories(dir_ / "clone");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void link(const fs::path& target, const std::string& relative) {
    fs::create_directories((dir_ / "clone" / relative).parent_path());
    fs::create_symlink(target, dir_ / "clone" / relative);
  }

  fs::path dir_;
  LocalFiles files_;
};

TEST_F(ReadInsideTest, OnlyRegularFilesInsideTheFolderUpToTheCapAreRead) {
  constexpr std::size_t kCap = 16;
  write(dir_ / "clone/a/.env", "A=1\n");
  write(dir_ / "clone/a/cap.env", std::string(kCap, 'x'));
  write(dir_ / "clone/a/big.env", std::string(kCap + 1, 'x'));
  write(dir_ / "clone/not-a-folder", "");
  write(dir_ / "secret.txt", "TOKEN=outside\n");
  fs::create_directories(dir_ / "clone/a/folder");
  fs::create_directories(dir_ / "elsewhere");
  write(dir_ / "elsewhere/.env", "TOKEN=outside\n");
  ASSERT_EQ(::mkfifo((dir_ / "clone/a/pipe").c_str(), 0600), 0);
  link("../a/.env", "b/.env");  // stays inside
  link(dir_ / "secret.txt", "c/.env");
  link("../../secret.txt", "d/.env");
  link(dir_ / "elsewhere", "e");  // a folder on the way leads out
  link("/dev/zero", "f/.env");
  link("/proc/self/environ", "g/.env");
  link("../a/folder", "h/.env");
  link("nowhere", "i/.env");
  link("loop", "j/loop");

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
  };
  // The folder itself may be reached through a link.
  fs::create_symlink(dir_ / "clone", dir_ / "clone-link");
  for (const std::string& root : {(dir_ / "clone").string(), (dir_ / "clone-link/").string()}) {
    for (const auto& c : cases) {
      const InsideFile file = files_.read_inside(root, c.relative, kCap);
      EXPECT_EQ(file.status, c.status) << root << " " << c.relative;
      EXPECT_EQ(file.content, c.content) << root << " " << c.relative;
    }
  }
  EXPECT_THROW(files_.read_inside((dir_ / "gone").string(), "a/.env", kCap), FileError);
}

}  // namespace
}  // namespace pctl
