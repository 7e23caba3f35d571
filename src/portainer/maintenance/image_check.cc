#include "portainer/maintenance/image_check.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <vector>

#include "portainer/client/container_list.h"
#include "portainer/client/refusal.h"
#include "util/image_reference.h"
#include "util/text.h"

namespace pctl {
namespace {

/// How long one request of a check may keep Portainer (and the registry behind it) waiting.
constexpr int kCheckTimeout = 20;

/// The route's kind of answer for a status text.
ImageCheckAnswer status_answer(std::string_view status) {
  Json answer = Json::object();
  answer["Status"] = std::string(status);
  answer["Message"] = "";
  return {std::move(answer), "", ImageCheckWay::kEngine};
}

/// An engine-side check that cannot tell: the route's 500, with the reason.
ImageCheckAnswer unknown_answer(std::string reason) {
  return {500, std::move(reason), ImageCheckWay::kEngine};
}

/// The status text of an answer; "error" for an error status or an answer without one.
std::string status_of(const ImageCheckAnswer& answer) {
  const Json* json = std::get_if<Json>(&answer.result);
  if (json == nullptr || !json->is_object()) return "error";
  auto status = json->find("Status");
  return status != json->end() && status->is_string() ? status->get<std::string>() : "error";
}

/// The status of a stack from those of its items, by the route's rules: all skipped (or none)
/// skipped, all preparing preparing, any outdated outdated, else any processing, else any error,
/// else updated.
std::string aggregate_status(const std::vector<std::string>& statuses) {
  auto all = [&](std::string_view s) {
    return std::all_of(statuses.begin(), statuses.end(),
                       [s](const std::string& x) { return x == s; });
  };
  auto any = [&](std::string_view s) {
    return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
  };
  if (all("skipped")) return "skipped";
  if (all("preparing")) return "preparing";
  if (any("outdated")) return "outdated";
  if (any("processing")) return "processing";
  for (const std::string& status : statuses) {
    if (status != "updated" && status != "skipped" && status != "preparing") return "error";
  }
  return "updated";
}

/// |text| as one or more path segments: its '/' kept (Portainer's proxy refuses a path whose
/// separators are percent-encoded), ':' and '@' kept as a path allows them, the rest encoded.
std::string path_segments(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    std::string_view segment = text.substr(start, slash - start);
    std::size_t from = 0;
    while (from <= segment.size()) {
      const std::size_t mark = segment.find_first_of(":@", from);
      out += percent_encode(segment.substr(from, mark - from));
      if (mark == std::string_view::npos) break;
      out += segment[mark];
      from = mark + 1;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

/// True for a reference that can go into a path as it is: not empty, and no segment that the
/// path's normalisation would drop or move ("", "." or "..").
bool askable_reference(std::string_view reference) {
  if (reference.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = reference.find('/', start);
    std::string_view segment = reference.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

/// A registry answer that says it is over its limit: 429, or Docker's "toomanyrequests" relayed
/// in an error.
bool rate_limited(const HttpResponse& answer) {
  if (answer.status == 429) return true;
  if (answer.status < 400) return false;
  std::string body = answer.body;
  std::transform(body.begin(), body.end(), body.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return body.find("toomanyrequests") != std::string::npos;
}

/// A string member of |object| reached through |path|; nullopt when any step is missing.
std::optional<std::string> string_at(const Json& object, std::initializer_list<const char*> path) {
  const Json* level = &object;
  for (const char* member : path) {
    if (!level->is_object()) return std::nullopt;
    auto found = level->find(member);
    if (found == level->end()) return std::nullopt;
    level = &*found;
  }
  if (!level->is_string()) return std::nullopt;
  return level->get<std::string>();
}

std::string endpoint_docker(Id endpoint) {
  return "/endpoints/" + std::to_string(endpoint) + "/docker";
}

}  // namespace

std::string_view image_check_way_name(ImageCheckWay way) {
  return way == ImageCheckWay::kEngine ? "engine" : "portainer";
}

ImageChecks::ImageChecks(ImageCheckSetting setting, RouteGet route_get, RawGet raw_get,
                         Clock& clock, Log& log)
    : setting_(setting),
      route_get_(std::move(route_get)),
      raw_get_(std::move(raw_get)),
      clock_(clock),
      log_(log) {}

template <typename Key, typename Value, typename Compute>
Value ImageChecks::once(std::map<Key, std::shared_future<Value>>& table, const Key& key,
                        Compute compute) {
  std::promise<Value> promise;
  std::shared_future<Value> future;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    auto found = table.find(key);
    if (found == table.end()) {
      future = promise.get_future().share();
      table.emplace(key, future);
      first = true;
    } else {
      future = found->second;
    }
  }
  if (first) {
    try {
      promise.set_value(compute());
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }
  return future.get();
}

bool ImageChecks::asks_route() {
  if (setting_ == ImageCheckSetting::kEngine) return false;
  if (setting_ == ImageCheckSetting::kPortainer) return true;
  std::lock_guard lock(mutex_);
  return !route_missing_;
}

std::optional<ImageCheckAnswer> ImageChecks::ask_route(const std::string& path, int timeout) {
  std::variant<Json, int> result = route_get_(path, timeout);
  const int* status = std::get_if<int>(&result);
  // A missing route is told by its status alone: Community Edition's router answers 404 with a
  // text body, and no image-status answer is ever a 404.
  if (status == nullptr || *status != 404 || setting_ != ImageCheckSetting::kAuto) {
    return ImageCheckAnswer{std::move(result), "", ImageCheckWay::kPortainer};
  }
  std::lock_guard lock(mutex_);
  route_missing_ = true;
  return std::nullopt;
}

ImageCheckAnswer ImageChecks::check(Id endpoint, const ImageCheckItem& item) {
  if (asks_route()) {
    const std::string path = "/docker/" + std::to_string(endpoint) + "/" + item.collection + "/" +
                             percent_encode(item.id) + "/image_status?refresh=true";
    // The route answers a container from its image reference and its local image alone, so
    // containers that share both share one answer. A service's answer also depends on its tasks
    // (one without any is "preparing" whatever its image), so each service asks for its own.
    const bool shared = item.collection == "containers" && !item.image_id.empty() &&
                        !item.reference.empty() && !is_image_id_text(item.reference);
    std::optional<ImageCheckAnswer> answer =
        shared ? once(route_answers_,
                      std::tuple{endpoint, item.collection, item.reference, item.image_id},
                      [&] { return ask_route(path, kCheckTimeout); })
               : ask_route(path, kCheckTimeout);
    if (answer) return *answer;
  }
  ImageCheckAnswer answer = item.collection == "services" ? engine_service(endpoint, item)
                                                          : engine_container(endpoint, item);
  answer.notes.insert(answer.notes.begin(), engine_note());
  return answer;
}

std::string ImageChecks::engine_note() const {
  return setting_ == ImageCheckSetting::kEngine
             ? "The image checks of this run are made through Portainer's Docker proxy "
               "(PORTAINERCTL_IMAGE_CHECK=engine)"
             : "Portainer has no image-status route (it answered 404, as Community Edition "
               "does): the image checks of this run are made through its Docker proxy";
}

void ImageChecks::log_answer(const std::string& what, const ImageCheckAnswer& answer) {
  for (const std::string& note : answer.notes) {
    if (notes_logged_.insert(note).second) log_.info(note);
  }
  if (answer.way != ImageCheckWay::kEngine) return;
  log_.debug("Image check of " + what + " through the Docker proxy: " + status_of(answer) +
             (answer.reason.empty() ? "" : " (" + answer.reason + ")"));
}

ImageCheckAnswer ImageChecks::engine_container(Id endpoint, const ImageCheckItem& item) {
  std::string reference = item.reference;
  std::string image_id = item.image_id;
  if (reference.empty() || image_id.empty() || is_image_id_text(reference)) {
    // The list does not say which reference and image the container runs (its tag has moved
    // on, say): its inspect does.
    HttpResponse answer =
        raw_get_(endpoint_docker(endpoint) + "/containers/" + percent_encode(item.id) + "/json",
                 kCheckTimeout);
    if (answer.status != 200) {
      return unknown_answer("the container could not be inspected: " + answer_reason(answer));
    }
    Json inspect = Json::parse(answer.body, nullptr, false);
    std::optional<std::string> config_image = string_at(inspect, {"Config", "Image"});
    std::optional<std::string> local_image = string_at(inspect, {"Image"});
    if (!config_image || !local_image) {
      return unknown_answer("the container's inspect was not understood");
    }
    reference = *config_image;
    image_id = *local_image;
  }
  return once(engine_answers_, std::tuple{endpoint, reference, image_id},
              [&] { return engine_image(endpoint, reference, image_id); });
}

ImageCheckAnswer ImageChecks::engine_service(Id endpoint, const ImageCheckItem& item) {
  ImageCheckAnswer answer =
      once(engine_answers_, std::tuple{endpoint, item.reference, std::string()},
           [&] { return engine_image(endpoint, item.reference, ""); });
  // The service route folds a registry that cannot tell into its answer as "error" (and answers
  // 500 only when Docker cannot be reached): so does this check, keeping the reason.
  if (std::holds_alternative<int>(answer.result) && !answer.unreachable) {
    ImageCheckAnswer folded = status_answer("error");
    folded.reason = std::move(answer.reason);
    folded.notes = std::move(answer.notes);
    return folded;
  }
  return answer;
}

ImageCheckAnswer ImageChecks::engine_image(Id endpoint, const std::string& reference,
                                           const std::string& image_id) {
  const ImageReference parsed = parse_image_reference(reference);
  std::vector<std::string> local;
  if (!parsed.digest.empty()) {
    // A digest names one image for good: without a tag there is nothing newer to look for;
    // with one, the pinned digest is what runs (a Swarm service's tasks, their containers).
    if (parsed.tag.empty()) return status_answer("updated");
    local.push_back(parsed.digest);
  } else if (image_id.empty()) {
    // A service whose image carries no digest: what its tasks run cannot be told.
    return status_answer("skipped");
  } else {
    HttpResponse answer = raw_get_(
        endpoint_docker(endpoint) + "/images/" + path_segments(image_id) + "/json", kCheckTimeout);
    if (answer.status == 404) return unknown_answer("the local image is not on the endpoint");
    if (answer.status != 200) {
      ImageCheckAnswer failed =
          unknown_answer("the local image could not be inspected: " + answer_reason(answer));
      failed.unreachable = answer.status == 502;
      return failed;
    }
    Json inspect = Json::parse(answer.body, nullptr, false);
    auto digests = inspect.is_object() ? inspect.find("RepoDigests") : inspect.end();
    if (!inspect.is_object() ||
        (digests != inspect.end() && !digests->is_array() && !digests->is_null())) {
      return unknown_answer("the local image's inspect was not understood");
    }
    // An image built or imported here was never pulled: no registry has it to compare.
    if (digests == inspect.end() || digests->is_null() || digests->empty()) {
      return status_answer("skipped");
    }
    for (const Json& entry : *digests) {
      if (!entry.is_string()) continue;
      std::string digest = repo_digest_of(entry.get<std::string>(), parsed.repository);
      if (!digest.empty()) local.push_back(std::move(digest));
    }
  }
  const RegistryDigest remote = registry_digest(
      endpoint, parsed.repository + ":" + (parsed.tag.empty() ? "latest" : parsed.tag));
  ImageCheckAnswer answer =
      remote.digest.empty()
          ? unknown_answer(remote.reason)
          : status_answer(std::find(local.begin(), local.end(), remote.digest) != local.end()
                              ? "updated"
                              : "outdated");
  answer.notes = remote.notes;
  answer.unreachable = remote.unreachable;
  return answer;
}

ImageChecks::RegistryDigest ImageChecks::registry_digest(Id endpoint,
                                                         const std::string& reference) {
  return once(registry_digests_, std::tuple{endpoint, reference},
              [&] { return ask_registry(endpoint, reference); });
}

ImageChecks::RegistryDigest ImageChecks::ask_registry(Id endpoint, const std::string& reference) {
  if (!askable_reference(reference)) {
    return {"", "the reference \"" + printable_text(reference) + "\" cannot be asked for"};
  }
  const std::string path =
      endpoint_docker(endpoint) + "/distribution/" + path_segments(reference) + "/json";
  std::vector<std::string> notes;
  for (int attempt = 0;; ++attempt) {
    HttpResponse answer = raw_get_(path, kCheckTimeout);
    if (rate_limited(answer)) {
      if (attempt == 0 && wait_for_rate_limit(answer, reference, notes)) continue;
      notes.push_back("The registry of " + printable_text(reference) +
                      " still limits requests: not asked again in this run");
      return {"", std::string(kRateLimitedReason), notes};
    }
    if (answer.status == 200) {
      Json info = Json::parse(answer.body, nullptr, false);
      std::optional<std::string> digest = string_at(info, {"Descriptor", "digest"});
      if (digest && digest->starts_with("sha256:")) return {*digest, "", notes};
      return {"", "the registry's answer was not understood", notes};
    }
    if (answer.status == 401 || answer.status == 403) {
      return {"", std::string(kCredentialsReason), notes};
    }
    if (answer.status == 404) {
      return {"", "the registry does not know " + printable_text(reference), notes};
    }
    if (answer.status == 502) {
      return {"", "the endpoint cannot be reached: " + answer_reason(answer), notes, true};
    }
    return {"", "the registry cannot be asked: " + answer_reason(answer), notes};
  }
}

bool ImageChecks::wait_for_rate_limit(const HttpResponse& answer, const std::string& reference,
                                      std::vector<std::string>& notes) {
  std::chrono::milliseconds wait = kDefaultRateLimitWait;
  if (std::optional<std::string> after = answer.header("Retry-After")) {
    if (std::optional<std::int64_t> seconds =
            is_decimal_id_text(*after) ? whole_number(*after) : std::nullopt) {
      wait = std::chrono::seconds(std::min<std::int64_t>(*seconds, kRateLimitWaitBudget.count()));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (wait_left_.count() <= 0) return false;
    wait = std::min(wait, wait_left_);
    wait_left_ -= wait;
  }
  notes.push_back("The registry of " + printable_text(reference) + " limits requests (status " +
                  std::to_string(answer.status) + "): asked again after " +
                  std::to_string(wait.count()) + " ms");
  clock_.sleep_for(wait);
  return true;
}

std::variant<Json, int> ImageChecks::services_of(Id endpoint) {
  return once(service_lists_, endpoint, [&]() -> std::variant<Json, int> {
    HttpResponse answer = raw_get_(endpoint_docker(endpoint) + "/services", kCheckTimeout);
    if (answer.status != 200) return answer.status;
    Json list = Json::parse(answer.body, nullptr, false);
    if (!list.is_array()) return 500;
    return list;
  });
}

ImageCheckAnswer ImageChecks::check_stack(Id endpoint, Id stack_id, const std::string& name,
                                          bool swarm, bool active, int timeout) {
  if (asks_route()) {
    std::optional<ImageCheckAnswer> answer =
        ask_route("/stacks/" + std::to_string(stack_id) + "/images_status?refresh=true", timeout);
    if (answer) return *answer;
  }
  ImageCheckAnswer answer = engine_stack(endpoint, name, swarm, active);
  answer.notes.insert(answer.notes.begin(), engine_note());
  return answer;
}

ImageCheckAnswer ImageChecks::engine_stack(Id endpoint, const std::string& name, bool swarm,
                                           bool active) {
  // An inactive stack has nothing running to check.
  if (!active) return status_answer("skipped");
  std::vector<std::string> statuses;
  std::vector<std::string> notes;
  auto take = [&](const ImageCheckAnswer& answer) {
    statuses.push_back(status_of(answer));
    notes.insert(notes.end(), answer.notes.begin(), answer.notes.end());
  };
  auto aggregate = [&] {
    ImageCheckAnswer answer = status_answer(aggregate_status(statuses));
    answer.notes = std::move(notes);
    return answer;
  };
  if (swarm) {
    std::variant<Json, int> services = services_of(endpoint);
    // Docker cannot be reached or asked: the route folds that into "error" too.
    if (std::holds_alternative<int>(services)) return status_answer("error");
    for (const Json& service : std::get<Json>(services)) {
      if (string_at(service, {"Spec", "Labels", "com.docker.stack.namespace"}) != name) continue;
      std::optional<std::string> id = string_at(service, {"ID"});
      std::optional<std::string> image =
          string_at(service, {"Spec", "TaskTemplate", "ContainerSpec", "Image"});
      if (!id || !image) {
        statuses.emplace_back("error");
        continue;
      }
      take(engine_service(endpoint, {"services", *id, *image, ""}));
    }
    // An active Swarm stack without services: the route's aggregate of nothing running.
    if (statuses.empty()) return status_answer("updated");
    return aggregate();
  }
  HttpResponse answer = raw_get_(stack_container_list_path(endpoint, name), kCheckTimeout);
  Json list = answer.status == 200 ? Json::parse(answer.body, nullptr, false) : Json();
  if (!list.is_array()) return status_answer("error");
  // Nothing left running in an active compose stack: the route says it is being prepared.
  const bool none_running = std::all_of(list.begin(), list.end(), [](const Json& container) {
    const std::optional<std::string> state = string_at(container, {"State"});
    return state == "exited" || state == "stopped";
  });
  if (none_running) return status_answer("preparing");
  for (const Json& container : list) {
    std::optional<std::string> id = string_at(container, {"Id"});
    if (!id) {
      statuses.emplace_back("error");
      continue;
    }
    ImageCheckItem item{"containers", *id, string_at(container, {"Image"}).value_or(""),
                        string_at(container, {"ImageID"}).value_or("")};
    take(engine_container(endpoint, item));
  }
  return aggregate();
}

}  // namespace pctl
