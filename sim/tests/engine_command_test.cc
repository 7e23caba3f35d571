// The programs the simulator runs for an engine-backed stack: the compose CLIs and git.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/command.h"
#include "engine/git_checkout.h"
#include "engine/scratch_folder.h"

namespace pctl::sim {
namespace {

using namespace std::chrono_literals;

// argv goes to the program as is, environment entries replace inherited ones, and stderr joins the
// output; in these cases complaint() is the output's last line, or the failure to start the
// program, with exit code -1.
TEST(EngineCommandTest, RunsWithoutAShellAndReportsHowItEnded) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
    int exit_code;
    std::string output;
    std::string complaint;
  } cases[] = {
      // An argument is never read by a shell.
      {"argv", {"echo", "a;b", "$HOME"}, {}, 0, "a;b $HOME\n", "a;b $HOME"},
      {"stderr and status",
       {"sh", "-c", "echo one; echo two >&2; exit 3"},
       {},
       3,
       "one\ntwo\n",
       "two"},
      {"environment wins",
       {"sh", "-c", "echo $HOME"},
       {{"HOME", "/elsewhere"}},
       0,
       "/elsewhere\n",
       "/elsewhere"},
      {"missing program",
       {"/nonexistent/program"},
       {},
       -1,
       "",
       "cannot run /nonexistent/program: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = run_command(c.argv, c.environment, 10s);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.complaint(), c.complaint);
  }
}

TEST(EngineCommandTest, AProgramPastItsTimeIsEndedWithItsChildren) {
  const auto before = std::chrono::steady_clock::now();
  // The child sleep keeps the output open: only ending the whole group ends the read.
  const CommandResult result = run_command({"sh", "-c", "sleep 30 & sleep 30"}, {}, 300ms);
  // Well under the sleeps' 30 s, so the 300 ms limit ended both processes.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // A run past its limit reports -1 and an error naming the program and the limit in milliseconds.
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.error, "sh did not finish in 300 ms");
}

// Builds a work repository with branches main and next and tags on next, then a bare clone of it
// that serves as the remote.
class GitCheckoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    const std::string work = scratch_.path() + "/work";
    std::filesystem::create_directories(work);
    std::ofstream(work + "/docker-compose.yml") << "main\n";
    // A fixed identity and no signing let the commits succeed whatever the machine's git
    // configuration.
    auto git = [&](std::vector<std::string> args) {
      std::vector<std::string> argv{"git",
                                    "-C",
                                    work,
                                    "-c",
                                    "user.name=t",
                                    "-c",
                                    "user.email=t@t",
                                    "-c",
                                    "commit.gpgsign=false"};
      argv.insert(argv.end(), args.begin(), args.end());
      const CommandResult result = run_command(argv, {}, 30s);
      ASSERT_TRUE(result.ok()) << result.output;
    };
    git({"init", "-q", "-b", "main"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "main"});
    // next changes the file to "next"; v2 (lightweight) and v3 (annotated) both tag next's commit,
    // while main keeps "main".
    git({"checkout", "-q", "-b", "next"});
    std::ofstream(work + "/docker-compose.yml") << "next\n";
    git({"commit", "-q", "-am", "next"});
    git({"tag", "v2"});
    git({"tag", "-a", "-m", "v3", "v3"});  // an annotated tag: ls-remote also lists its commit
    // Back on main so the bare clone's default branch is main, which the empty reference clones.
    git({"checkout", "-q", "main"});
    bare_ = scratch_.path() + "/bare.git";
    ASSERT_TRUE(run_command({"git", "clone", "-q", "--bare", work, bare_}, {}, 30s).ok());
  }

  // The compose file's first line tells which branch's commit a clone holds.
  std::string cloned_file(const std::string& folder) {
    std::ifstream in(folder + "/docker-compose.yml");
    std::string line;
    std::getline(in, line);
    return line;
  }

  ScratchFolder scratch_{"portainer-sim-git-test"};
  std::string bare_;
};

TEST_F(GitCheckoutTest, ClonesTheReferenceGivenInAnyOfPortainersFormsAtTheCommitItNames) {
  const struct {
    const char* reference;
    const char* content;
  } cases[] = {{"", "main"},
               {"next", "next"},
               {"refs/heads/next", "next"},
               {"refs/tags/v2", "next"},
               {"v3", "next"}};
  // Gives each clone its own folder inside the scratch folder.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::string folder = scratch_.path() + "/clone" + std::to_string(n++);
    const GitCheckout checkout = clone_repository(bare_, c.reference, folder);
    ASSERT_TRUE(checkout.ok()) << checkout.error;
    EXPECT_EQ(cloned_file(folder), c.content);
    // The repository's latest commit for the reference is the one the clone has.
    std::string error;
    // latest_commit asks the repository for the reference's commit without cloning; it must match
    // what the clone checked out.
    EXPECT_EQ(latest_commit(bare_, c.reference, error), checkout.commit) << error;
    EXPECT_EQ(checkout.commit.size(), 40u);
  }
}

TEST_F(GitCheckoutTest, FailuresCarryGitsComplaint) {
  const GitCheckout missing =
      clone_repository(scratch_.path() + "/missing.git", "", scratch_.path() + "/a");
  EXPECT_EQ(missing.error,
            "'" + scratch_.path() + "/missing.git' does not appear to be a git repository");
  const GitCheckout no_branch = clone_repository(bare_, "nowhere", scratch_.path() + "/b");
  EXPECT_EQ(no_branch.error, "Remote branch nowhere not found in upstream origin");
  // A failed clone leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() + "/b"));
  std::string error;
  // An unknown reference gives "" with the reason in error.
  EXPECT_EQ(latest_commit(bare_, "nowhere", error), "");
  EXPECT_EQ(error, "reference not found: nowhere");
  EXPECT_EQ(latest_commit(scratch_.path() + "/missing.git", "", error), "");
  EXPECT_EQ(error, "'" + scratch_.path() + "/missing.git' does not appear to be a git repository");
}

}  // namespace
}  // namespace pctl::sim
