#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_client.h"
#include "engine/scratch_folder.h"
#include "world/model.h"

namespace pctl::sim {

/// What an engine-backed stack operation came to: "" in |error| when it went through, else the
/// text Portainer answers with; |clone_failed| when the repository could not be cloned; |commit|
/// the commit a repository stack was cloned at.
struct EngineOutcome {
  std::string error;
  bool clone_failed = false;
  std::string commit = "";
  bool ok() const { return error.empty(); }
};

/// The stacks of the endpoints that have a real Docker Engine behind them: Portainer's own stack
/// routes deploy, stop, start, redeploy and remove them on that engine with the compose CLIs, as
/// Portainer does, while their records stay in the model. Each stack's compose file is kept in a
/// folder of its own (Portainer's project path) under a scratch folder removed with this object.
/// Stack operations on the engines run one at a time, as behind Portainer's deployer lock.
class EngineStacks {
 public:
  /// |git_mirrors|: repository URL to the local repository that stands for it.
  EngineStacks(const EnginesByEndpoint& engines, std::map<std::string, std::string> git_mirrors);
  /// Waits for the redeploys still running.
  ~EngineStacks();
  EngineStacks(const EngineStacks&) = delete;
  EngineStacks& operator=(const EngineStacks&) = delete;

  /// The engine behind |endpoint|, nullptr for a modelled endpoint.
  const EngineClient* engine_of(const Endpoint& endpoint) const;

  /// Portainer's look at Docker before a creation or a start (see docker_knows_stack); |error|
  /// is set when the engine could not be asked.
  bool knows(const EngineClient& engine, const std::string& name, bool swarm,
             std::string& error) const;

  /// Deploys a new stack: |compose_text| for an upload, else a clone of the stack's repository
  /// (GitConfig) at its reference, whose ComposeFile is deployed.
  EngineOutcome create(const EngineClient& engine, const Stack& stack,
                       const std::string& compose_text);
  /// Deploys the stack's kept compose file again (a start).
  EngineOutcome start(const EngineClient& engine, const Stack& stack);
  /// Takes the stack's workload down (a stop); |forget| also drops its kept files (a deletion).
  EngineOutcome remove(const EngineClient& engine, const Stack& stack, bool forget);
  /// Drops the kept files of a stack that has nothing on the engine (a deletion of a stopped one).
  EngineOutcome forget(const Stack& stack);
  /// A redeploy, with a pull or without: a repository stack is cloned afresh first.
  EngineOutcome redeploy(const EngineClient& engine, const Stack& stack, bool pull);
  /// The newest commit of a repository stack's branch in its --git-mirror; "" with |error| set
  /// when there is no mirror or git cannot read it.
  std::string latest_commit(const Stack& stack, std::string& error) const;

  /// Runs |work| on a thread of its own, after the answer, as Portainer's background deploys do.
  void in_background(std::function<void()> work);

 private:
  /// The kept compose file of |stack|, "" when its entry point would leave the stack's folder.
  std::string project_file(const Stack& stack) const;
  EngineOutcome put_compose_file(const Stack& stack, const std::string& compose_text);
  EngineOutcome clone_compose_file(const Stack& stack);
  EngineOutcome deploy(const EngineClient& engine, const Stack& stack, bool pull);

  const EnginesByEndpoint& engines_;
  std::map<std::string, std::string> git_mirrors_;
  std::optional<ScratchFolder> projects_;  // made with the first stack
  std::mutex deployer_;
  /// A background job's thread, and whether its work is done (then it is joined at once).
  struct Background {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::list<Background> threads_;
};

}  // namespace pctl::sim
