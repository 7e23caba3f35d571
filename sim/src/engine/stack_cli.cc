#include "engine/stack_cli.h"

#include <fstream>
#include <optional>
#include <thread>

#include "engine/docker_call.h"
#include "engine/scratch_folder.h"
#include "go/json.h"

namespace pctl::sim {
namespace {

// The CLIs of Debian's packages, which speak the engine's API version.
constexpr const char* kDockerCli = "/usr/bin/docker";
constexpr const char* kComposeCli = "/usr/bin/docker-compose";

constexpr std::chrono::seconds kCliTimeLimit{120};
constexpr std::chrono::seconds kSwarmRemovalWait{30};

/// True when the engine's answer to |target| is a list with something in it; |error| is set when
/// the engine could not give one.
bool lists_something(const EngineClient& engine, const std::string& target, std::string& error) {
  const EngineAnswer answer = engine.send({"GET", target, "", ""});
  if (answer.status != 200) {
    error = answer.status == 0 ? answer.error : answer.body;
    return false;
  }
  GoDecoded listed = go_decode(answer.body);
  if (!listed.ok() || !listed.value.is_array()) {
    error = "the engine's list is not a JSON array";
    return false;
  }
  return !listed.value.empty();
}

/// A variable that the dynamic loader, the CLIs or their configuration read.
bool steers_the_cli(const std::string& name) {
  for (const char* prefix : {"LD_", "DOCKER_", "COMPOSE_", "PYTHON", "GCONV_"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return name == "PATH" || name == "HOME" || name.find('=') != std::string::npos;
}

}  // namespace

CommandResult StackCli::run(std::vector<std::string> argv, const StackFiles& stack) const {
  std::map<std::string, std::string> environment;
  std::optional<ScratchFolder> env_folder;
  if (stack.swarm) {
    // docker stack deploy reads the file's variables from its environment only (so does
    // Portainer's); a stack's Env never replaces what steers the loader or the CLI.
    for (const auto& [name, value] : stack.environment) {
      if (!steers_the_cli(name)) environment[name] = value;
    }
  } else {
    // docker-compose reads them from an env file, as Portainer gives it one.
    env_folder.emplace("portainer-sim-env");
    const std::string env_file = env_folder->path() + "/stack.env";
    std::ofstream out(env_file, std::ios::binary);
    for (const auto& [name, value] : stack.environment) {
      // docker-compose also takes its own settings (DOCKER_HOST, COMPOSE_...) from this file.
      if (!steers_the_cli(name) && name.find('\n') == std::string::npos &&
          value.find('\n') == std::string::npos) {
        out << name << "=" << value << "\n";
      }
    }
    argv.insert(argv.begin() + 1, {"--env-file", env_file});
  }
  environment["DOCKER_HOST"] = "unix://" + engine_.socket_path();
  return run_command(argv, environment, kCliTimeLimit);
}

CommandResult StackCli::deploy(const StackFiles& stack, bool pull) const {
  if (stack.swarm) {
    std::vector<std::string> argv{kDockerCli, "stack", "deploy", "--compose-file",
                                  stack.compose_file};
    if (pull) {
      argv.push_back("--resolve-image");
      argv.push_back("always");
    }
    argv.push_back("--");
    argv.push_back(stack.name);
    return run(argv, stack);
  }
  const std::vector<std::string> project{kComposeCli, "--project-name", stack.name, "--file",
                                         stack.compose_file};
  if (pull) {
    std::vector<std::string> argv = project;
    argv.push_back("pull");
    CommandResult pulled = run(argv, stack);
    if (!pulled.ok()) return pulled;
  }
  std::vector<std::string> argv = project;
  argv.insert(argv.end(), {"up", "--detach", "--remove-orphans"});
  return run(argv, stack);
}

CommandResult StackCli::remove(const StackFiles& stack) const {
  if (!stack.swarm) {
    std::vector<std::string> argv{kComposeCli,        "--project-name", stack.name,        "--file",
                                  stack.compose_file, "down",           "--remove-orphans"};
    return run(argv, stack);
  }
  CommandResult removed = run({kDockerCli, "stack", "rm", "--", stack.name}, stack);
  if (!removed.ok()) return removed;
  const auto deadline = std::chrono::steady_clock::now() + kSwarmRemovalWait;
  while (swarm_leftovers(stack.name)) {
    if (std::chrono::steady_clock::now() > deadline) {
      removed.exit_code = -1;
      removed.error = "the services of " + stack.name + " were still going after " +
                      std::to_string(kSwarmRemovalWait.count()) + " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return removed;
}

bool StackCli::swarm_leftovers(const std::string& name) const {
  const std::string filter = "filters=" + label_filter("com.docker.stack.namespace", name);
  std::string error;
  return lists_something(engine_, "/containers/json?all=1&" + filter, error) ||
         lists_something(engine_, "/networks?" + filter, error);
}

bool StackCli::knows(const std::string& name, bool swarm, std::string& error) const {
  if (lists_something(
          engine_,
          "/containers/json?all=1&filters=" + label_filter("com.docker.compose.project", name),
          error)) {
    return true;
  }
  return swarm && error.empty() &&
         lists_something(engine_,
                         "/services?filters=" + label_filter("com.docker.stack.namespace", name),
                         error);
}

}  // namespace pctl::sim
