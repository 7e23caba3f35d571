#include "portainer/stacks/git_clone_command.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pctl {
namespace {

TEST(GitAddressTest, HttpCredentialsLeaveTheAddressSshLoginsStay) {
  struct Case {
    std::string address;
    std::string given;
    std::optional<std::string> username;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"http://alice:S3cretGitPw@host/gx.git", "http://host/gx.git", "alice", "S3cretGitPw"},
      {"HTTPS://bot:p%40ss%3Aw%2F@git.example:8443/x.git?t=1", "HTTPS://git.example:8443/x.git?t=1",
       "bot", "p@ss:w/"},
      {"https://a%20b@host/x.git", "https://host/x.git", "a b", std::nullopt},
      {"https://:tok@host/x.git", "https://host/x.git", "", "tok"},
      // Unencoded "/", "#" or "@" in a password: the last "@" ends the user information.
      {"http://alice:pa#ss@host/x.git", "http://host/x.git", "alice", "pa#ss"},
      {"http://alice:pa/s@s@host/x.git", "http://host/x.git", "alice", "pa/s@s"},
      // An "@" in the path after a port is no user information.
      {"http://host:8080/x@y.git", "http://host:8080/x@y.git", std::nullopt, std::nullopt},
      {"https://host/x.git", "https://host/x.git", std::nullopt, std::nullopt},
      {"ssh://git@host:2222/x.git", "ssh://git@host:2222/x.git", std::nullopt, std::nullopt},
      {"ssh://git:pw@host/x.git", "ssh://git@host/x.git", std::nullopt, "pw"},
      {"git@host:x.git", "git@host:x.git", std::nullopt, std::nullopt},
      {"git:pw@host:x.git", "git@host:x.git", std::nullopt, "pw"},
      {"/srv/git/x.git", "/srv/git/x.git", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const GitAddress split = git_address(c.address);
    EXPECT_EQ(split.address, c.given);
    EXPECT_EQ(split.username, c.username);
    EXPECT_EQ(split.password, c.password);
  }
}

TEST(GitCloneCommandTest, CredentialsTravelInTheEnvironmentOnly) {
  const GitCloneCommand command =
      git_clone_command("https://alice:S3cret%2FPw@host/gx.git", "/tmp/new", 7);
  for (const std::string& word : command.argv) {
    EXPECT_EQ(word.find("S3cret"), std::string::npos) << word;
    EXPECT_EQ(word.find("alice"), std::string::npos) << word;
  }
  const std::vector<std::string> tail(command.argv.end() - 5, command.argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"clone", "--quiet", "--", "https://host/gx.git",
                                            "/tmp/new"}));
  // The user's credential programs are cleared before the one that reads the environment.
  const auto cleared = std::find(command.argv.begin(), command.argv.end(), "credential.helper=");
  ASSERT_NE(cleared, command.argv.end());
  EXPECT_TRUE(cleared[2].starts_with("credential.helper=!")) << cleared[2];
  EXPECT_NE(std::find(command.argv.begin(), command.argv.end(), "http.lowSpeedTime=7"),
            command.argv.end());
  EXPECT_EQ(command.options.environment, (std::vector<std::pair<std::string, std::string>>{
                                             {"GIT_TERMINAL_PROMPT", "0"},
                                             {kGitUsernameVariable, "alice"},
                                             {kGitPasswordVariable, "S3cret/Pw"}}));
  EXPECT_EQ(command.options.deadline, std::chrono::seconds(14));
}

TEST(GitCloneCommandTest, AUserNameAloneIsLeftToTheUsersCredentialPrograms) {
  const GitCloneCommand command = git_clone_command("https://al%20ice@host/gx.git", "/tmp/new", 7);
  for (const std::string& word : command.argv) {
    EXPECT_EQ(word.find("al ice"), std::string::npos) << word;
    EXPECT_EQ(word.find("al%20ice"), std::string::npos) << word;
    EXPECT_EQ(word.find("credential"), std::string::npos) << word;
  }
  EXPECT_EQ(command.argv.end()[-2], "https://host/gx.git");
  EXPECT_EQ(command.options.environment, (std::vector<std::pair<std::string, std::string>>{
                                             {"GIT_TERMINAL_PROMPT", "0"},
                                             {"GIT_CONFIG_COUNT", "1"},
                                             {"GIT_CONFIG_KEY_0", "credential.username"},
                                             {"GIT_CONFIG_VALUE_0", "al ice"}}));
}

}  // namespace
}  // namespace pctl
