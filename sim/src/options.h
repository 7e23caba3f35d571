#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fixture/generator.h"
#include "simulator.h"
#include "world/model.h"

namespace pctl::sim {

/// The command line of portainer-sim.
struct ProgramOptions {
  std::string fixture;
  SimulatorOptions simulator;
  std::vector<std::string> api_keys;           // extra admin keys
  std::vector<std::string> vault_tokens;       // extra root tokens
  std::vector<std::string> gotify_tokens;      // extra application tokens
  std::optional<double> async_deploy_seconds;  // --async-deploy[=SECONDS]
  bool check_only = false;
  bool generate = false;
  GeneratorOptions generator;
};

/// Parses |args| (without the program name). Returns nullopt with |exit_code| set when the run
/// ends here: 0 after --help (text in |message|), 2 on a usage error (text in |message|).
std::optional<ProgramOptions> parse_options(const std::vector<std::string>& args,
                                            std::string& message, int& exit_code);

/// The first endpoint name given to --engine that |model| does not have, "" when all are known.
std::string unknown_engine_endpoint(const ProgramOptions& options, const Model& model);

/// Adds the credentials given on the command line to a fixture, and --async-deploy's switch.
void add_command_line_credentials(const ProgramOptions& options, Json& fixture);

}  // namespace pctl::sim
