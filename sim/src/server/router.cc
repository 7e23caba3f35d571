#include "server/router.h"

#include <algorithm>
#include <memory>

#include "server/connection.h"
#include "server/socket_ops.h"

namespace pctl::sim {
namespace {

std::size_t response_bytes(const httplib::Response& res) {
  return res.content_length_ != 0 ? res.content_length_ : res.body.size();
}

/// Replaces the written body by one that goes out |chunk_bytes| at a time, |interval_ms| apart.
/// The journal entry |seq| is closed as the last piece goes out.
void trickle_body(httplib::Response& res, const Trickle& trickle, const StopSignal& stop,
                  Journal& journal, std::uint64_t seq) {
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string content_type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  const StopSignal* stop_signal = &stop;
  Journal* log = &journal;
  const int status = res.status;
  res.set_content_provider(
      body->size(), content_type,
      [body, trickle, stop_signal, log, seq, status](std::size_t offset, std::size_t length,
                                                     httplib::DataSink& sink) {
        if (stop_signal->wait_for(std::chrono::milliseconds(trickle.interval_ms))) return false;
        const std::size_t piece = std::min(trickle.chunk_bytes, length);
        if (piece == length && seq != 0) log->finish(seq, Outcome::kAnswered, status, body->size());
        return sink.write(body->data() + offset, piece);
      });
}

/// Replaces the written body by one that announces its full length but ends the connection after
/// |kept| bytes, as a server that dies mid-answer does.
void cut_body(httplib::Response& res, std::size_t kept, Journal& journal, std::uint64_t seq) {
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string content_type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  Journal* log = &journal;
  res.set_content_provider(
      body->size(), content_type,
      [body, kept, log, seq](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < kept) {
          return sink.write(body->data() + offset, std::min(kept, body->size()) - offset);
        }
        if (seq != 0) log->finish(seq, Outcome::kDropped, 0, offset);
        return false;  // closes the connection short of the length
      });
}

}  // namespace

bool is_control_path(const std::string& path) { return path.rfind("/_sim/", 0) == 0; }

RequestPipeline::RequestPipeline(ListenerKind listener, Journal& journal, FaultTable& faults,
                                 const StopSignal& stop)
    : listener_(listener), journal_(journal), faults_(faults), stop_(stop) {}

void RequestPipeline::install(httplib::Server& server) {
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    ConnectionContext* connection = current_connection();
    const bool control = is_control_path(req.path);
    if (connection != nullptr) {
      if (!connection->classified) {
        connection->classified = true;
        connection->control = control;
        if (control && connection->stats) {
          ++connection->stats->control_connections;
          if (connection->tls_handshake_done) ++connection->stats->control_tls_handshakes;
          if (connection->tls_resumed) ++connection->stats->control_tls_resumed;
        }
      }
      if (connection->open_record != 0) journal_.abandon(connection->open_record);
      connection->open_record = 0;
      if (!control) {
        if (connection->stats) ++connection->stats->requests;
        connection->open_record = journal_.begin(listener_, connection->id, req);
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([this](const httplib::Request&, const httplib::Response& res) {
    ConnectionContext* connection = current_connection();
    if (connection == nullptr || connection->open_record == 0) return;
    journal_.finish(connection->open_record, Outcome::kAnswered, res.status, response_bytes(res));
    connection->open_record = 0;
  });
}

void RequestPipeline::serve(Call& call, const RouteHandler& handler) const {
  ConnectionContext* connection = current_connection();
  const std::uint64_t seq = connection != nullptr ? connection->open_record : 0;
  // The entry is closed as soon as the answer is complete, before it is written: a client that
  // reads the journal right after its answer must find the entry finished.
  auto complete = [&] {
    if (seq == 0) return;
    journal_.finish(seq, Outcome::kAnswered, call.res.status, response_bytes(call.res));
    connection->open_record = 0;
  };
  if (seq != 0) journal_.set_body(seq, call.body);
  std::optional<Fault> fault = faults_.take(listener_, call.req.method, call.req.path);
  if (!fault) {
    handler(call);
    complete();
    return;
  }
  if (seq != 0) journal_.set_fault(seq, fault->id);
  const bool stopped =
      fault->delay_ms > 0 && stop_.wait_for(std::chrono::milliseconds(fault->delay_ms));
  if (fault->drop || stopped) {
    // Journal first: the client may look at the journal as soon as it sees the connection go.
    if (seq != 0) {
      journal_.finish(seq, Outcome::kDropped, 0, 0);
      connection->open_record = 0;
    }
    drop_connection(call.req.local_port, call.req.remote_addr, call.req.remote_port);
    call.res.status = 500;  // never reaches the client: the connection is gone
    return;
  }
  if (fault->status) {
    call.res.status = *fault->status;
    for (const auto& [name, value] : fault->headers) call.res.set_header(name, value);
    if (!fault->body.empty()) call.res.set_content(fault->body, fault->content_type);
  } else {
    handler(call);
  }
  if (fault->cut_after_bytes && call.res.body.size() > *fault->cut_after_bytes) {
    cut_body(call.res, *fault->cut_after_bytes, journal_, seq);
  } else if (fault->trickle && !call.res.body.empty()) {
    // Left open until the last piece goes; a client that leaves earlier makes it aborted.
    trickle_body(call.res, *fault->trickle, stop_, journal_, seq);
  } else {
    complete();
  }
}

Router::Router(RequestPipeline& pipeline, Fallback fallback)
    : pipeline_(pipeline), fallback_(std::move(fallback)) {}

void Router::add(std::string method, const std::string& pattern, RouteHandler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), false});
}

void Router::add_internal(std::string method, const std::string& pattern, RouteHandler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), true});
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res,
                      const RequestBody& body) const {
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  // The path as the routes see it: without the prefix; outside it, a path no route takes.
  std::string path = req.path;
  if (!path_prefix_.empty() && !is_control_path(path)) {
    path = path.starts_with(path_prefix_ + "/") ? path.substr(path_prefix_.size()) : "";
  }
  bool method_mismatch = false;
  for (const Route& route : routes_) {
    std::smatch match;
    if (!std::regex_match(path, match, route.pattern)) continue;
    if (route.method != method) {
      method_mismatch = true;
      continue;
    }
    Call call{req, res, body, {}, Query::of_target(req.target)};
    for (std::size_t i = 1; i < match.size(); ++i) call.params.push_back(match[i].str());
    if (route.internal) {
      route.handler(call);
    } else {
      pipeline_.serve(call, route.handler);
    }
    return;
  }
  Call call{req, res, body, {}, Query::of_target(req.target)};
  pipeline_.serve(call, [this, method_mismatch](Call& c) { fallback_(c, method_mismatch); });
}

void Router::install(httplib::Server& server) {
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res, body_of(req));
  };
  auto reading = [this](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    // Go reads a request with neither Content-Length nor chunked encoding as empty; cpp-httplib
    // would wait for the connection to close (a curl -X POST without data would hang).
    const bool sized =
        req.has_header("Content-Length") ||
        req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    dispatch(req, res, sized ? read_body(req, reader) : RequestBody{});
  };
  const std::string any = ".*";
  server.Get(any, plain);
  server.Options(any, plain);
  server.Post(any, plain);
  server.Post(any, reading);
  server.Put(any, plain);
  server.Put(any, reading);
  server.Patch(any, plain);
  server.Patch(any, reading);
  server.Delete(any, plain);
  server.Delete(any, reading);
}

}  // namespace pctl::sim
