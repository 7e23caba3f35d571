#include "platform/os/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/files.h"
#include "platform/os/local_platform.h"

namespace pctl {
namespace {

TEST(LogRecordTest, UsesTwelveHourStampAndCapitalLevel) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 9;
  EXPECT_EQ(format_log_record(t, LogLevel::kWarning, "Killed manually 2, x"),
            "12/05/2026 03:04:09 PM : WARNING : Killed manually 2, x");
  t.tm_hour = 0;
  EXPECT_EQ(format_log_record(t, LogLevel::kDebug, "m"), "12/05/2026 12:04:09 AM : DEBUG : m");
  // A line break in a message cannot forge a record of its own.
  EXPECT_EQ(format_log_record(t, LogLevel::kInfo, "name vm01\r\n12/05/2026 12:04:09 AM : INFO : x"),
            "12/05/2026 12:04:09 AM : INFO : name vm01\\r\\n12/05/2026 12:04:09 AM : INFO : x");
}

class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pctl-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(FileLogTest, NewLogIsPrivateAndAnExistingOneIsAppendedTo) {
  {
    FileLog log;
    log.open(path("a.log"));
    log.info("first");
  }
  struct stat info {};
  ASSERT_EQ(::stat(path("a.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  FileLog again;
  again.open(path("a.log"));
  again.info("second");
  std::ifstream in(path("a.log"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("INFO : first\n"), std::string::npos);
  EXPECT_NE(text.str().find("INFO : second\n"), std::string::npos);
}

TEST_F(FileLogTest, PlantedLinkFifoOrDirectoryIsRefusedWithoutBlocking) {
  std::ofstream(path("victim")) << "keep";
  std::filesystem::create_symlink(path("victim"), path("link.log"));
  ASSERT_EQ(::mkfifo(path("fifo.log").c_str(), 0600), 0);
  std::filesystem::create_directories(path("dir.log"));
  struct Case {
    std::string name;
    std::string message;  // {} stands for the path
  };
  const Case cases[] = {{"link.log", "cannot use {}: it is a symbolic link"},
                        {"fifo.log", "cannot use {}: it is not a regular file"},
                        {"dir.log", "cannot open log file {}: Is a directory"}};
  for (const auto& c : cases) {
    std::string expected = c.message;
    expected.replace(expected.find("{}"), 2, path(c.name.c_str()));
    FileLog log;
    try {
      log.open(path(c.name.c_str()));
      ADD_FAILURE() << c.name << " opened";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    // The check before the secret store is contacted finds each of them.
    EXPECT_THROW(log.check(path(c.name.c_str())), FileRefused) << c.name;
  }
  std::ifstream in(path("victim"));
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep");
}

}  // namespace
}  // namespace pctl
