#include "util/secret_values.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/os/console.h"
#include "run/settings.h"
#include "support/fake_platform.h"

namespace pctl {
namespace {

// The passwords of the settings, in each form a message may quote them, never reach the
// console, whichever of its streams a text goes to.
TEST(SecretValuesTest, PasswordSettingsAreMaskedOnEveryConsoleStream) {
  forget_secret_values();
  testing::MapEnv env;
  env.set("PORTAINER_GIT_URL", "https://alice:p%40ss%2Fw0rd@git.test/x.git");
  env.set("PORTAINER_REPOSITORY_PASSWORD", "pat token");
  read_settings(env);

  std::ostringstream out;
  std::ostringstream err;
  Console console(out, err);
  console.out("as given p%40ss%2Fw0rd, decoded p@ss/w0rd\n");
  console.data(R"({"reason":"refused pat token, pat%20token"})");
  console.set_messages_to_err(true);
  console.err("alice p@ss/w0rd\n");
  EXPECT_EQ(out.str(), "as given ***, decoded ***\n{\"reason\":\"refused ***, ***\"}");
  EXPECT_EQ(err.str(), "alice ***\n");
  forget_secret_values();
}

}  // namespace
}  // namespace pctl
