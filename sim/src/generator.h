#pragma once

#include <cstdint>

#include "model.h"

namespace pctl::sim {

struct GeneratorOptions {
  int endpoints = 200;
  int stacks = 2000;
  int containers = 20000;
  std::uint64_t seed = 1;
};

/// A large, plausible fixture for benchmarks: |endpoints| hosts ("host-001"...; every tenth a
/// Swarm manager, every twenty-fifth down), |stacks| stacks spread over them (Swarm stacks on
/// the managers, compose elsewhere), and |containers| containers in all, about one in ten with an
/// outdated image and one in a hundred behind a failing registry. Credentials: API key
/// kBenchApiKey, Vault token "bench-root-token" holding it at portainer/token and port/token,
/// Gotify token "Abench-token-01".
Json generate_fixture(const GeneratorOptions& options);

inline constexpr const char* kBenchApiKey = "ptr_YmVuY2htYXJrLWtleS1wb3J0YWluZXItc2ltLTAwMDE=";

}  // namespace pctl::sim
