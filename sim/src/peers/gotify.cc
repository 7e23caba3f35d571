// Gotify: an application posts a message with its token.
#include <chrono>
#include <ctime>
#include <map>

#include "go/json.h"
#include "peers/routes.h"
#include "server/reply.h"
#include "util/text.h"

namespace pctl::sim {
namespace {

// Body of every 401 here, sent when no application token matches and for any GET /message.
constexpr const char* kNoToken =
    "you need to provide a valid access token or user credentials to access this api";

// Current UTC time in Go's RFC 3339 nanosecond form. A fraction of 120000000 ns prints
// ".120000000" and is trimmed to ".12". A zero fraction loses the dot too, leaving only seconds
// before the "Z".
std::string now_rfc3339_nanos() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
      1000000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buffer + n, sizeof buffer - n, ".%09lld", static_cast<long long>(nanos));
  // Go's RFC 3339 with nanoseconds drops the fraction's trailing zeros.
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + "Z";
}

/// The application token: the query parameter "token" first, then X-Gotify-Key, then a bearer.
const GotifyApp* application(const Call& call, const Model& model) {
  const httplib::Request& req = call.req;
  std::string token = call.query.value("token");
  if (token.empty()) token = req.get_header_value("X-Gotify-Key");
  const std::string authorization = req.get_header_value("Authorization");
  // The bearer is read only when the query and X-Gotify-Key give nothing; substr(7) drops "Bearer
  // ".
  if (token.empty() && authorization.rfind("Bearer ", 0) == 0) token = authorization.substr(7);
  for (const GotifyApp& app : model.gotify_apps) {
    // An empty token matches no application, even one whose stored token is empty.
    if (!token.empty() && app.token == token) return &app;
  }
  return nullptr;
}

// Fields bound from one message. An unset priority means the application's default priority, and a
// null extras means the reply has no extras key.
struct MessageFields {
  std::string title;
  std::string message;
  std::optional<int> priority;
  Json extras = nullptr;
};

/// Gin's binding by Content-Type: JSON, or form fields (url-encoded or multipart body, then
/// the query string). Returns the binding error text, or "".
std::string bind_message(const Call& call, MessageFields& fields) {
  const std::string type = to_lower(call.req.get_header_value("Content-Type"));
  if (type.rfind("application/json", 0) == 0) {
    // A body that is not valid JSON to the Go decoder returns its error text, which post_message
    // sends with status 400.
    GoDecoded decoded = go_decode(call.body.raw);
    if (!decoded.ok()) return decoded.error;
    GoStruct message(decoded.value, "model.MessageExternal");
    fields.title = message.string("title");
    fields.message = message.string("message");
    const Json* priority = message.find("priority");
    if (priority != nullptr && !priority->is_null()) {
      // Only an integer priority binds. 5.5 or "5" yields Go's unmarshal type error naming the
      // JSON kind.
      if (priority->is_number_integer()) {
        fields.priority = priority->get<int>();
      } else {
        return "json: cannot unmarshal " + std::string(go_json_kind(*priority)) +
               " into Go struct field MessageExternal.priority of type int";
      }
    }
    // Extras of any type other than an object are ignored.
    if (const Json* extras = message.find("extras"); extras != nullptr && extras->is_object()) {
      fields.extras = *extras;
    }
    return message.error();
  }
  // Values are gathered with emplace, which keeps the first value of a name. Body fields therefore
  // win over query fields, and an earlier part or pair wins over a later one with the same name.
  std::map<std::string, std::string> form;
  if (call.body.multipart) {
    for (const BodyPart& part : call.body.parts) form.emplace(part.name, part.data);
  } else if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
    const Query body(call.body.raw);
    for (const auto& [name, value] : body.pairs()) form.emplace(name, value);
  }
  for (const auto& [name, value] : call.query.pairs()) form.emplace(name, value);
  fields.title = form.count("title") ? form["title"] : "";
  fields.message = form.count("message") ? form["message"] : "";
  // An empty priority counts as not given. Text that go_atoi rejects answers with strconv's syntax
  // error.
  if (form.count("priority") && !form["priority"].empty()) {
    int priority = 0;
    std::string error;
    if (!go_atoi(form["priority"], priority, error)) {
      return "strconv.ParseInt: parsing \"" + form["priority"] + "\": invalid syntax";
    }
    fields.priority = priority;
  }
  return "";
}

void post_message(Call& call, Model& model) {
  const GotifyApp* app = application(call, model);
  // The token is checked before the body, so a bad token with a bad body gets 401, not 400.
  if (app == nullptr) {
    reply_gotify_error(call.res, 401, kNoToken);
    return;
  }
  MessageFields fields;
  const std::string error = bind_message(call, fields);
  if (!error.empty()) {
    reply_gotify_error(call.res, 400, error);
    return;
  }
  if (fields.message.empty()) {
    reply_gotify_error(call.res, 400, "Field 'message' is required");
    return;
  }
  // next_gotify_message_id is post-incremented, so each stored message takes the counter's current
  // value. An empty title falls back to the application's name.
  Json message = {{"id", model.next_gotify_message_id++},
                  {"appid", app->id},
                  {"message", fields.message},
                  {"title", fields.title.empty() ? app->name : fields.title},
                  {"priority", fields.priority.value_or(app->default_priority)}};
  if (!fields.extras.is_null()) message["extras"] = fields.extras;
  message["date"] = now_rfc3339_nanos();
  model.gotify_messages.push_back(message);
  std::string text = go_json_text(message);
  text.pop_back();  // gin writes no trailing line feed
  call.res.status = 200;
  call.res.set_content(text, "application/json; charset=utf-8");
}

}  // namespace

void add_gotify_routes(Router& router, SimState& state) {
  router.add("POST", "/message", [&state](Call& call) {
    state.with([&](Model& model) { post_message(call, model); });
  });
  // Reading messages needs a client login, which no route here accepts, so this always answers
  // 401.
  router.add("GET", "/message", [](Call& call) { reply_gotify_error(call.res, 401, kNoToken); });
  router.add("GET", "/version", [](Call& call) {
    reply_json(call.res, 200,
               {{"version", "2.9.1"},
                {"commit", "e3d3e8a9c5f1b2d4a6c8e0f2a4b6c8d0e2f4a6b8"},
                {"buildDate", "2025-01-15-10:00 UTC"}});
  });
  router.add("GET", "/health", [](Call& call) {
    reply_json(call.res, 200, {{"health", "green"}, {"database", "green"}});
  });
}

void gotify_fallback(Call& call, bool) {
  // Gin's 404: text without a line feed, also for a known path with another method.
  call.res.status = 404;
  call.res.set_content("404 page not found", "text/plain");
}

}  // namespace pctl::sim
