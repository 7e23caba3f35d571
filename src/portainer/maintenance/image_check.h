#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/http/http.h"
#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "portainer/client/id.h"
#include "portainer/client/json.h"
#include "run/settings.h"

namespace pctl {

// The image checks of one run: whether an item's image is the one its registry serves under the
// same reference. Portainer's image-status routes (a Business Edition feature) answer it; where
// they are missing, or PORTAINERCTL_IMAGE_CHECK says so, the check is made through Portainer's
// Docker proxy: the local image's RepoDigests against the digest the engine gets from the
// registry. Items that share a reference and a local image share one check, and each registry is
// asked at most once per reference on an endpoint. Thread-safe: the update runs check ahead on
// several workers.

/// Which way an item's image was checked.
enum class ImageCheckWay { kPortainer, kEngine };

/// "portainer" or "engine", as the --json document and the log name it.
std::string_view image_check_way_name(ImageCheckWay way);

/// One check's answer in the image-status route's terms: its JSON answer ({"Status","Message"})
/// or its error status. A check made through the Docker proxy that cannot tell answers 500, as
/// the route does when it cannot ask the registry, with the reason why.
struct ImageCheckAnswer {
  std::variant<Json, int> result;
  /// Why there is no status (an engine-side check answering 500); empty otherwise.
  std::string reason;
  ImageCheckWay way = ImageCheckWay::kPortainer;
  /// What the log is to tell about how the answer was had (the way of the checks, a registry's
  /// rate limit), logged by log_answer in the order of the items.
  std::vector<std::string> notes = {};
  /// The endpoint's Docker could not be reached (Portainer's proxy answered 502).
  bool unreachable = false;
};

/// What one container's or service's check is about.
struct ImageCheckItem {
  /// "containers" or "services": the collection of the image-status route.
  std::string collection;
  /// The container's or service's id.
  std::string id;
  /// The image reference: a container list's Image, a service's
  /// Spec.TaskTemplate.ContainerSpec.Image.
  std::string reference;
  /// The container's local image id (its list's ImageID), "" when unknown or for a service.
  std::string image_id;
};

/// The reasons an engine-side check gives for "unknown".
inline constexpr std::string_view kRateLimitedReason = "rate limited";
inline constexpr std::string_view kCredentialsReason =
    "the registry asks for credentials, which Portainer does not give to this check";

/// The longest all the waits for a registry's Retry-After may take in one run, and the wait when
/// a registry gives none.
inline constexpr std::chrono::seconds kRateLimitWaitBudget{60};
inline constexpr std::chrono::seconds kDefaultRateLimitWait{2};

class ImageChecks {
 public:
  /// The route's GET: its decoded answer, or its status other than 200 (throws as _api_get).
  using RouteGet = std::function<std::variant<Json, int>(const std::string& path, int timeout)>;
  /// A GET whose whole answer is wanted (throws TransportError when none came).
  using RawGet = std::function<HttpResponse(const std::string& path, int timeout)>;

  ImageChecks(ImageCheckSetting setting, RouteGet route_get, RawGet raw_get, Clock& clock,
              Log& log);

  /// The check of a container's or a service's image on endpoint |endpoint|.
  ImageCheckAnswer check(Id endpoint, const ImageCheckItem& item);

  /// The check of stack |stack_id| (named |name|, Swarm when |swarm|, active when |active|): the
  /// route's stack status, or engine-side from its containers (compose) or services (Swarm):
  /// outdated when any is.
  ImageCheckAnswer check_stack(Id endpoint, Id stack_id, const std::string& name, bool swarm,
                               bool active, int timeout);

  /// Logs what |answer| (the check of |what|) has to tell, each note once per run. Called by
  /// the one thread that deals with the answers, in the order of the items, so that the log is
  /// the same whatever PORTAINERCTL_JOBS says.
  void log_answer(const std::string& what, const ImageCheckAnswer& answer);

 private:
  /// The registry's digest of a reference, or why there is none.
  struct RegistryDigest {
    std::string digest;
    std::string reason;
    std::vector<std::string> notes = {};
    bool unreachable = false;
  };

  /// Whether the route is still to be asked (auto until its first 404; portainer always).
  bool asks_route();
  /// The route's answer for |path|; with auto, nullopt after a 404 (the engine-side check
  /// follows).
  std::optional<ImageCheckAnswer> ask_route(const std::string& path, int timeout);
  /// The note that says why the checks are made through the Docker proxy.
  std::string engine_note() const;
  ImageCheckAnswer engine_container(Id endpoint, const ImageCheckItem& item);
  ImageCheckAnswer engine_service(Id endpoint, const ImageCheckItem& item);
  /// The engine-side status of |reference| whose local image is |image_id| ("" for a service,
  /// whose pinned digest is the local one).
  ImageCheckAnswer engine_image(Id endpoint, const std::string& reference,
                                const std::string& image_id);
  ImageCheckAnswer engine_stack(Id endpoint, const std::string& name, bool swarm, bool active);
  RegistryDigest registry_digest(Id endpoint, const std::string& reference);
  RegistryDigest ask_registry(Id endpoint, const std::string& reference);
  /// Waits for a rate-limited registry as |answer|'s Retry-After says, within the run's budget;
  /// false when the budget is spent (no retry).
  bool wait_for_rate_limit(const HttpResponse& answer, const std::string& reference,
                           std::vector<std::string>& notes);
  /// The endpoint's service list (asked once per run), or the status that refused it.
  std::variant<Json, int> services_of(Id endpoint);

  /// |compute|'s answer for |key|, computed once: callers of the same key wait for the first.
  template <typename Key, typename Value, typename Compute>
  Value once(std::map<Key, std::shared_future<Value>>& table, const Key& key, Compute compute);

  ImageCheckSetting setting_;
  RouteGet route_get_;
  RawGet raw_get_;
  Clock& clock_;
  Log& log_;
  std::mutex mutex_;
  bool route_missing_ = false;
  /// The notes logged so far (only the answers' thread uses it).
  std::set<std::string> notes_logged_;
  std::chrono::milliseconds wait_left_ = kRateLimitWaitBudget;
  std::map<std::tuple<Id, std::string, std::string, std::string>,
           std::shared_future<std::optional<ImageCheckAnswer>>>
      route_answers_;
  std::map<std::tuple<Id, std::string, std::string>, std::shared_future<ImageCheckAnswer>>
      engine_answers_;
  std::map<std::tuple<Id, std::string>, std::shared_future<RegistryDigest>> registry_digests_;
  std::map<Id, std::shared_future<std::variant<Json, int>>> service_lists_;
};

}  // namespace pctl
