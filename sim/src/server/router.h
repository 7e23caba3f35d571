#pragma once

#include <httplib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "go/query.h"
#include "server/faults.h"
#include "server/journal.h"
#include "server/listener_kind.h"
#include "server/request_body.h"
#include "server/stop_signal.h"

namespace pctl::sim {

/// One request as a route handler sees it.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  const RequestBody& body;
  std::vector<std::string> params;  // the route pattern's groups, in order
  Query query;                      // the target's query, read the way Go reads it
};

using RouteHandler = std::function<void(Call&)>;

/// The steps every request of one listener goes through around its route handler: the journal
/// entry (opened when the head is read, closed when the answer is written), the body capture and
/// the injected faults (delay, drop, canned answer, trickled body). Control API requests
/// (/_sim/...) are neither journalled nor faulted.
class RequestPipeline {
 public:
  RequestPipeline(ListenerKind listener, Journal& journal, FaultTable& faults,
                  const StopSignal& stop);

  /// Hooks the journal into |server| (pre-routing and logger).
  void install(httplib::Server& server);
  /// Runs |handler| for |call| with whatever fault applies.
  void serve(Call& call, const RouteHandler& handler) const;

 private:
  ListenerKind listener_;
  Journal& journal_;
  FaultTable& faults_;
  const StopSignal& stop_;
};

/// True for the paths of the control API.
bool is_control_path(const std::string& path);

/// Routes of one listener, matched in the order they were added against the decoded path (like
/// gorilla/mux). A path no route takes goes to the fallback, told whether some route would have
/// taken it with another method.
class Router {
 public:
  using Fallback = std::function<void(Call&, bool method_mismatch)>;

  Router(RequestPipeline& pipeline, Fallback fallback);

  void add(std::string method, const std::string& pattern, RouteHandler handler);
  /// A route that skips the journal and the faults (the control API).
  void add_internal(std::string method, const std::string& pattern, RouteHandler handler);
  /// Registers the dispatcher with |server| for every method.
  void install(httplib::Server& server);
  /// Serves the routes under |prefix| ("/portainer": /portainer/api/...), as a reverse proxy
  /// that publishes the server below a path does; a path outside it goes to the fallback. The
  /// control API stays where it is.
  void set_path_prefix(std::string prefix) { path_prefix_ = std::move(prefix); }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    RouteHandler handler;
    bool internal = false;
  };

  void dispatch(const httplib::Request& req, httplib::Response& res, const RequestBody& body) const;

  RequestPipeline& pipeline_;
  Fallback fallback_;
  std::vector<Route> routes_;
  std::string path_prefix_;
};

}  // namespace pctl::sim
