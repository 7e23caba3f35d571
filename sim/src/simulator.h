#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bridge/engine_stacks.h"
#include "engine/engine_client.h"
#include "server/faults.h"
#include "server/journal.h"
#include "server/listener.h"
#include "server/router.h"
#include "server/stop_signal.h"
#include "world/state.h"

namespace pctl::sim {

struct SimulatorOptions {
  std::string host = "127.0.0.1";
  int portainer_port = 0;  // 0: a free port
  int vault_port = 0;
  int gotify_port = 0;
  std::optional<TlsFiles> tls;  // certificate and key for the HTTPS listeners
  std::set<ListenerKind> tls_listeners = {ListenerKind::kPortainer, ListenerKind::kVault,
                                          ListenerKind::kGotify};
  std::size_t journal_limit = 100000;
  /// The path Portainer is published under ("/portainer"; "" at the root), as behind a reverse
  /// proxy: its API is then at {prefix}/api.
  std::string portainer_prefix;
  /// Real Docker Engines behind endpoints: endpoint name to the engine's socket path.
  std::map<std::string, std::string> engines;
  /// Repository URL to the local repository that engine-backed stacks clone in its place.
  std::map<std::string, std::string> git_mirrors;
  /// When set, start() first deploys the fixture's stacks of the engine-backed endpoints on their
  /// engines, every service running this image.
  std::string engine_image;
  /// The edition to play, over the fixture's "edition" (Business when neither says).
  std::optional<Edition> edition;
};

/// The three simulated servers with their shared state, journal and faults.
class Simulator {
 public:
  /// Builds the state from |fixture|; throws FixtureError, or std::runtime_error for a TLS
  /// certificate that cannot be loaded.
  Simulator(Json fixture, SimulatorOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// Deploys the fixture's workload on the engines (with engine_image), binds the three ports
  /// and starts serving. Throws std::runtime_error naming a port that cannot be bound or a stack
  /// that could not be deployed.
  void start();
  /// Stops all listeners (idempotent); pending fault delays are cut short.
  void stop();

  /// "http://127.0.0.1:PORT/api": what PORTAINER_URL takes.
  std::string portainer_url() const;
  /// "http://127.0.0.1:PORT": what VAULT_ADDR takes.
  std::string vault_url() const;
  /// "http://127.0.0.1:PORT/message": what GOTIFY_URL takes.
  std::string gotify_url() const;
  /// "http://127.0.0.1:PORT/_sim": the control API, on the Portainer listener.
  std::string control_url() const;
  Listener& listener(ListenerKind kind);

  SimState& state() { return state_; }
  Journal& journal() { return journal_; }
  FaultTable& faults() { return faults_; }
  /// Connection and request counts of every listener, as the control API shows them.
  Json stats();
  void clear_stats();

 private:
  struct Server {
    std::unique_ptr<Listener> listener;
    std::unique_ptr<RequestPipeline> pipeline;
    std::unique_ptr<Router> router;
  };

  Server& server(ListenerKind kind);

  SimulatorOptions options_;
  SimState state_;
  Journal journal_;
  FaultTable faults_;
  EnginesByEndpoint engines_;
  EngineStacks engine_stacks_;  // after the state: its background redeploys end first
  StopSignal stop_;
  Server portainer_;
  Server vault_;
  Server gotify_;
  bool started_ = false;
  bool started_once_ = false;  // the fixture's workload is deployed on the engines once
};

}  // namespace pctl::sim
