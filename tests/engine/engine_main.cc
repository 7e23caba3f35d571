// The real-engine suite's main: the engine comes up once for all tests. When PCTL_SKIP_ENGINE=1
// skipped them, the exit status is 77, which ctest reports as a skip.
#include <gtest/gtest.h>

#include "engine_environment.h"
#include "engine_leftovers.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest owns the environment once it is added, and deletes it at exit.
  ::testing::AddGlobalTestEnvironment(&pctl::testing::engine_environment());
  // The listeners own what is appended to them.
  ::testing::UnitTest::GetInstance()->listeners().Append(new pctl::testing::EngineLeftoverCheck);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && pctl::testing::engine_environment().skipped()) return 77;
  return status;
}
