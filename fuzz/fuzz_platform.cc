/*
 * Gives the fuzz targets' platform its behaviour without touching the system: HTTP answers are
 * picked by URL from bodies set on the object, the environment lives in a map, and file,
 * clone-folder and process calls throw the platform's own error types. Every dialog ends cancelled
 * and no secret store connects, so a run that reaches them takes its refusal path. Only the
 * container-list answer keeps state between calls: a counter that walks the list in turn.
 */
#include "fuzz_platform.h"

#include "platform/errors.h"

namespace pctl::fuzz {

HttpResponse ScriptedHttp::send(const HttpRequest& request) {
  if (request.method != "GET") return {405, "Method Not Allowed", ""};
  std::optional<std::string> body;
  // The endpoint and stack lists are matched by URL suffix, so a query string after them finds no
  // body and falls to 404; the container list is matched anywhere in the URL, so its query string
  // does not matter.
  if (request.url.ends_with("/endpoints")) {
    body = endpoints;
  } else if (request.url.ends_with("/stacks")) {
    body = stacks;
  } else if (request.url.find("/docker/containers/json") != std::string::npos &&
             !container_lists.empty()) {
    // The modulo wraps the counter: with three lists, the fourth request gets the first again. The
    // empty check above keeps it from dividing by zero.
    body = container_lists[next_container_list_ % container_lists.size()];
    ++next_container_list_;
  }
  if (!body) return {404, "Not Found", ""};
  // The whole body is compared with the cap at once: a body of exactly max_body_bytes is answered,
  // one byte more throws.
  if (body->size() > request.max_body_bytes) {
    throw ResponseTooLarge(request.max_body_bytes, "response larger than the cap");
  }
  return {200, "OK", *body};
}

std::optional<std::string> FixedEnv::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string NoFiles::read(const std::string& path) const {
  throw FileError("cannot read " + path + ": No such file or directory");
}

WriteOutcome NoFiles::write_atomic(const std::string& path, const std::string&) {
  throw FileError("cannot write " + path + ": Read-only file system");
}

void NoFiles::create_directories(const std::string& path) {
  throw FileError("cannot create directory " + path + ": Read-only file system");
}

std::string NoCloneFolders::stage(const std::string& path, bool) {
  throw FileError("cannot make a folder for the clone beside " + path + ": Read-only file system");
}

/// A turn is never needed: no clone is ever made.
std::unique_ptr<CloneTurn> NoCloneFolders::take_turn(const std::string&,
                                                     std::chrono::milliseconds) {
  return std::make_unique<CloneTurn>();
}

std::unique_ptr<OpenClone> NoCloneFolders::open(const std::string& staged, const std::string&) {
  throw FileError("cannot open the clone " + staged + ": Read-only file system");
}

void NoCloneFolders::install(const std::string& staged, const std::string&) {
  throw FileError("cannot move the new clone " + staged + ": Read-only file system");
}

int NoProcesses::run(const std::vector<std::string>& argv) {
  // An empty argv has no program to name, so the message ends after "cannot start ".
  throw ProcessError("cannot start " + (argv.empty() ? std::string() : argv.front()));
}

ProcessResult NoProcesses::run_collecting_errors(const std::vector<std::string>& argv,
                                                 const ProcessOptions&) {
  // run always throws here, so the empty error text of this result is never returned.
  return {run(argv), ""};
}

TextAnswer NoTerminal::prompt_text(const std::string&, const std::string&,
                                   const std::vector<std::string>&) {
  // Each dialog ends cancelled with no value, as if the user backed out.
  return {DialogEnd::kCancelled, ""};
}

RadioAnswer NoTerminal::radio_list(const std::string&, const std::string&,
                                   const std::vector<Choice>&, std::size_t) {
  return {DialogEnd::kCancelled, ""};
}

CheckboxAnswer NoTerminal::checkbox_list(const std::string&, const std::string&,
                                         const std::vector<Choice>&) {
  return {DialogEnd::kCancelled, {}};
}

std::unique_ptr<SecretStore> NoSecretStores::connect(const std::string&, const std::string&,
                                                     const SecretStoreOptions&) {
  // The null pointer is the whole answer: no store is ever connected.
  return nullptr;
}

}  // namespace pctl::fuzz
