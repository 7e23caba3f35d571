#pragma once

// Every test leaves the engine as it found it: a listener compares what the engine holds after
// each test with what it held before, and fails the test that left something behind.

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pctl::testing {

/// What a test may not leave on the engine, one "kind name" each: containers outside the
/// workload stacks the simulator deploys at start (pihole, nginx), services, secrets, and
/// networks other than Docker's own and the workload's.
std::set<std::string> engine_leftovers();

class EngineLeftoverCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;

 private:
  std::set<std::string> before_;
};

}  // namespace pctl::testing
