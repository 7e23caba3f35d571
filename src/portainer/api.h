#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors.h"
#include "platform/os/ordered_fetch.h"
#include "platform/platform.h"
#include "portainer/client/json.h"
#include "portainer/inventory/snapshot.h"
#include "portainer/inventory/stack_records.h"
#include "portainer/maintenance/gotify.h"
#include "portainer/maintenance/image_check.h"
#include "portainer/maintenance/update_tally.h"
#include "portainer/maintenance/update_watch.h"
#include "portainer/stacks/watch_loop.h"
#include "run/args.h"
#include "run/exit.h"
#include "run/settings.h"

namespace pctl {

class ContainerLists;
class StackCreation;

/// How long the endpoint list and the stack list may keep Portainer waiting.
inline constexpr int kEndpointListTimeoutSeconds = 120;
inline constexpr int kStackListTimeoutSeconds = 20;

/// The changing requests that go out together (container stops and starts, stack deletions,
/// webhook redeploys): this many at a time, whatever PORTAINERCTL_JOBS says.
inline constexpr std::size_t kCommandWorkers = 10;

/// The result of a GET: the decoded body on status 200, otherwise the status code.
using ApiGetResult = std::variant<Json, int>;

/// A file sent as one part of a multipart form.
struct UploadFile {
  std::string part_name;  // e.g. "file"
  std::string file_name;  // e.g. "docker-compose.yml"
  std::string content;
};

/// The matching stack record, the collected stack ids (for the reference "all"), or the
/// not-found marker 1.
using StackLookup = std::variant<Json, std::vector<Id>, int>;

/// A stack reference resolved to an id, or "all".
using ResolvedStack = std::variant<std::string, Id>;

/// The stacks a deletion deletes, as its confirmation names them: once each, in the order of the
/// selection (of the endpoint's stack list for "all").
struct DeletionPlan {
  struct Entry {
    std::string reference;  // as given; the stack's name for "all"
    std::optional<Id> id;   // none: the reference names no stack of the endpoint
    std::string name;
  };
  Id endpoint = 0;
  std::string endpoint_name;
  bool every_stack = false;
  std::vector<Entry> entries;
};

/// An endpoint reference that names no known endpoint, or is not a whole number.
class UnknownEndpoint : public FatalError {
 public:
  using FatalError::FatalError;
};

/// The one client of a Portainer site. It keeps the site's address and API key, and reads the
/// shared command-line record |args| throughout its operations.
///
/// Failures of the request operations: TransportError (no response), MalformedRequest (nothing
/// could be sent), DecodeError (a body that had to be decoded is not JSON), HttpStatusError (only
/// where an operation says so). None of them is retried.
class PortainerApi {
 public:
  /// Selects |site| and loads the inventory: endpoints and stacks (as a site selection), then the
  /// containers of every endpoint that is up.
  /// |settings| are the run's settings, read and checked at start-up.
  PortainerApi(const std::string& site, Args& args, Platform& platform, const Settings& settings);
  ~PortainerApi();
  PortainerApi(const PortainerApi&) = delete;
  PortainerApi& operator=(const PortainerApi&) = delete;

  /// Selects the site: its address (PORTAINER_URL, else the site's built-in address) and its API
  /// key (from the secret store for "portainer" and "port", from PORTAINER_TOKEN otherwise); then
  /// loads its endpoints and stacks. Throws FatalError when the key cannot be had.
  void get_site(const std::string& site);

  // Inventory loads. The endpoint and stack loads throw FatalError (naming the address and the
  // status or error) when Portainer does not answer with a list.

  /// Reloads the endpoint index, the endpoint names and the status map.
  const EndpointIndex& get_endpoints(int timeout = 10);
  /// Rebuilds the stack index, the webhook index and `stacks`; returns the non-skipped stacks of
  /// every endpoint for "all", else those of the current endpoint (resolved from the command line).
  /// The stack list is asked for only when the one loaded before may no longer be the answer (see
  /// stack_list_may_have_changed).
  StackRecords get_stacks(const std::optional<Key>& endpoint_id = Key(std::string("all")),
                          int timeout = kStackListTimeoutSeconds);
  /// Loads the containers of every endpoint that is up as triples; returns them all.
  std::vector<ContainerTriple> refresh_in_containers();
  /// refresh_in_containers without the returned copy: the snapshot's triple view only.
  void load_container_triples();
  /// Loads the containers of each stack of the command line's endpoint (or of every endpoint for
  /// "all"), grouped by stack, when the stack selection is absent or holds "all"; returns the
  /// names.
  std::vector<std::string> get_containers();
  /// Reloads endpoints, stacks and the containers grouped by stack.
  bool refresh();
  /// Why the container list of an endpoint (by id) could not be had at the inventory load: the
  /// request and the failure, or the status and the server's message. Empty when every list came.
  const std::map<Id, std::string>& container_list_failures() const;
  /// Makes the next stack load ask Portainer again. Selecting a site, refresh() and every request
  /// sent that may change something (any method but GET) do so themselves; the caller does so
  /// after the run has waited on the user, as the stacks may have changed meanwhile.
  void stack_list_may_have_changed();
  /// The decoded service list of the current endpoint, or the status code; then |refusal|, when
  /// given, receives the request, the status and the server's message.
  ApiGetResult get_services(const std::optional<Key>& endpoint, int timeout = 30,
                            std::string* refusal = nullptr);
  /// The Swarm cluster id of |endpoint|, nullopt when it is not a Swarm manager.
  std::optional<std::string> get_swarm_id(const Key& endpoint);

  // Endpoint and stack resolution.

  /// True for a number, or text of decimal digits only (blanks around them allowed).
  static bool _is_number(const Key& value);
  /// The id of the endpoint |reference| stands for, nullopt when none: decimal digits are an id,
  /// else (or when no endpoint has that id) the name so spelled.
  std::optional<Id> find_endpoint(const std::string& reference) const;
  /// Resolves the command line's endpoint reference; sets the current endpoint; returns its id.
  Id get_endpoint_id();
  /// Resolves |endpoint|; sets the current endpoint; returns its name.
  std::string get_endpoint_name(const Key& endpoint);
  /// Reloads the endpoints, resolves |endpoint_id|, sets the current endpoint; returns its id.
  Id get_endpoint(const std::optional<Key>& endpoint_id = std::nullopt);
  /// Reloads the endpoints, resolves |endpoint_id| and sets the current endpoint.
  void _resolve_endpoint(const std::optional<Key>& endpoint_id);
  /// Finds |stack| (a name, an id, or "all") on |endpoint_id| after reloading the stacks.
  StackLookup get_stack(const std::optional<Key>& stack = std::nullopt,
                        const std::optional<Key>& endpoint_id = std::nullopt);
  /// "all", the number |stack| stands for, or the id of the stack found by name; nullopt when no
  /// stack of that name exists on the endpoint (reported by get_stack).
  std::optional<ResolvedStack> _resolve_stack_id(const Key& stack,
                                                 const std::optional<Key>& endpoint_id);
  /// The loaded stack record that |reference| names on the endpoint |endpoint|, without a
  /// request: the stack with that id when the reference spells one, else the first of that name.
  const Json* loaded_stack(const std::string& reference, Id endpoint) const;
  /// The stack names |references| stand for on the endpoint |endpoint|, each once: decimal
  /// digits that are the id of one of its stacks stand for that stack's name; anything else (a
  /// name, "all", an id of no stack there) stays as it is.
  std::vector<std::string> stack_names_for(const std::vector<std::string>& references,
                                           Id endpoint) const;
  /// The loaded stack record with the id |stack| on the endpoint |endpoint|; null when none.
  const Json* loaded_stack_with_id(Id stack, Id endpoint) const;

  // Stack operations.

  /// Creates stacks on |endpoint| from a fresh clone of the compose repository: "git" deploys
  /// from the repository with an auto-update webhook, "file" and "upload" upload the compose
  /// file. An element "all" stands for the endpoint's stack profile. Throws FatalError before
  /// anything is cloned when a needed setting is missing.
  void create_stack(const std::string& endpoint, const std::vector<std::string>& selection,
                    const std::string& mode = "git", bool autostart = false,
                    const std::string& stack_mode = "swarm");
  /// What create_stack works with (stacks/stack_creation.h): the compose repository's address and
  /// local clone as the settings give them, and the env choices, each open to change before a
  /// creation.
  StackCreation& stack_creation();
  /// Starts the stacks of |stack| (every stack of the endpoint for "all"), one after another.
  /// False when a request could not be formed.
  bool start_stack(const std::optional<std::vector<std::string>>& stack = std::nullopt,
                   const std::optional<Key>& endpoint_id = std::nullopt);
  /// What a deletion of |selection| on |endpoint| deletes, from the stack list as it is now
  /// (asked for again when it may have changed). Throws UnknownEndpoint.
  DeletionPlan plan_deletion(const std::optional<Key>& endpoint,
                             const std::vector<std::string>& selection);
  /// |plan| as its confirmation names it: "gitea (id 1), nginx (id 3) on endpoint m-s", a
  /// reference that names no stack there marked "(not found)", "all: ..." listing every stack.
  std::string deletion_summary(const DeletionPlan& plan) const;
  /// Stops the stacks of |stack| (every stack of the endpoint for "all"), one after another.
  bool stop_stack(const std::optional<std::vector<std::string>>& stack,
                  const std::optional<Key>& endpoint_id);
  /// Deletes the named stacks with their volumes, or every stack of the endpoint for "all",
  /// without asking: delete_stacks(plan_deletion(...)).
  std::string delete_stack(const std::optional<Key>& endpoint_id = std::nullopt,
                           const std::optional<std::vector<std::string>>& stack = std::nullopt);
  /// Deletes with their volumes exactly the stacks of |plan|, each once; one that has left the
  /// endpoint's stack list since (asked for again) gets a line and no request.
  std::string delete_stacks(const DeletionPlan& plan);
  /// Deletes the stacks of |plan| ("all") on 10 workers; each failure gets its own line.
  std::string _delete_all_stacks(const DeletionPlan& plan);
  /// The status of the deletion; nullopt after a reported failure.
  std::optional<int> _delete_single_stack(Id stack_id, Id endpoint_id);
  /// Redeploys stacks of the command line's endpoint through their webhooks, chosen in a
  /// dialog; without autostart, stops their containers two minutes later.
  void update_stack(Args& args_in);
  /// Prints the image status of each stack of |names| (names or ids, each stack once) on
  /// |endpoint|, one line each in order;
  /// the tally (a failed check for a stack that is not there or whose status could not be had).
  /// Up to PORTAINERCTL_JOBS statuses are asked for at a time.
  UpdateTally update_status(const Key& endpoint, const std::vector<std::string>& names);
  /// Asks for a fresh image status of every stack of the endpoint "m-s" (up to PORTAINERCTL_JOBS
  /// at a time); answers are not used.
  void refresh_status(const Args& args_in);

  // Bulk container commands, on 10 workers; they return when every container is done.

  /// Stops |containers| of the endpoint named |endpoint|; says first when it is offline.
  void stop_containers(const std::string& endpoint, const std::vector<std::string>& containers);
  /// Starts |containers| of the endpoint named |endpoint|.
  void start_containers(const std::string& endpoint, const std::vector<std::string>& containers);
  /// Loads the containers of the endpoint named |endpoint| grouped by stack (every stack for a
  /// selection holding "all", else the named ones, by name or id) and returns their names in the
  /// stack order of the inventory. A named stack the endpoint does not have gets the not-found
  /// line. A Swarm stack has no containers of its own, only Swarm tasks, which a command to each
  /// container does not |command| ("stop" or "start") for good: it gets a line saying so, and none
  /// are listed for it.
  std::vector<std::string> stack_container_names(
      const std::string& endpoint, const std::optional<std::vector<std::string>>& selection,
      const std::string& command = "stop");

  // Listing.

  /// Prints the stacks (of the command line's endpoint, or all) as a table sorted by name,
  /// then "Total stacks: {count}"; with --json, the same rows as one JSON array instead.
  void print_stacks(const Args& args_in);

  // Container and service maintenance.

  /// Checks the ticked (or --service-id) containers of the command line's endpoint for newer
  /// images; recreates the outdated ones with a pull, or only reports them; one status line
  /// each, then one Gotify message naming them. With --check nothing is recreated, as with
  /// [Check Only]. The tally's completed is false when the run stopped early.
  UpdateTally update_containers();
  /// Asks Portainer to recreate container |service_id| on the current endpoint, pulling its
  /// image first when |pull|. nullopt when Portainer did it, otherwise why not.
  std::optional<std::string> recreate_container(const std::string& service_id, bool pull = false);
  /// How the watch after an update is paced (PORTAINERCTL_WAIT_SECONDS, _POLL_SECONDS,
  /// _GRACE_SECONDS), and whether it rolls back (--rollback).
  WatchPace watch_pace() const;
  /// Sends |message| to Gotify (GOTIFY_URL, GOTIFY_TOKEN); says so in one line when it cannot.
  void gotify_message(const std::string& message);

  /// Says that an item the user named or selected could not be done: |text| (one line, without
  /// its line break, already printable) goes to standard error and to the log, and the run ends
  /// with status 1 once the action is over. |mark| (a coloured sign) goes before it on the console
  /// only. Safe from several threads at once.
  void report_item_failure(const std::string& text, std::string_view mark = {}) const;
  /// True once an item could not be done.
  bool item_failed() const { return item_failed_; }
  /// The service counterpart of update_containers, with force updates (none with --check). The
  /// tally's completed is false when the endpoint has no services or the run stopped early.
  UpdateTally update_service();
  /// Force-updates service |service_id| on the current endpoint, pulling its image first when
  /// |pool|. nullopt when Portainer did it, otherwise why not.
  std::optional<std::string> restart_srv(const std::string& service_id, bool pool = false);
  /// Restarts one service of a stack chosen in two dialogs. False when the restart was refused.
  bool restart_service(const std::optional<Key>& endpoint_id, const std::string& service_id);
  /// Creates the Docker secret |name| with |value| on the endpoint named |endpoint_id|; the
  /// answer, whatever its status.
  HttpResponse create_secret(const std::string& name, const std::string& value,
                             const std::optional<std::string>& endpoint_id = std::nullopt,
                             std::optional<int> timeout = std::nullopt);

  /// GET; the decoded body on status 200, the status code on any other status.
  ApiGetResult _api_get(const std::string& path, int timeout = 120) const;
  /// GET; the whole response, whatever its status.
  HttpResponse _api_get_response(const std::string& path, int timeout = 120) const;
  /// POST of |json| as a JSON body; the response body whatever the status.
  std::string _api_post(const std::string& path, const Json& json = Json(""),
                        int timeout = 120) const;
  /// PUT of |json| as a JSON body; the response body whatever the status.
  std::string _api_put(const std::string& path, const Json& json = Json(""),
                       int timeout = 120) const;
  /// POST of a multipart form: EndpointId, Name, Env (|envs| as JSON text), then the files.
  /// The decoded body; HttpStatusError for statuses 400 to 599.
  Json _api_post_file(const std::string& path, int endpoint, const std::string& name,
                      const Json& envs, const std::vector<UploadFile>& file,
                      int timeout = 120) const;
  /// POST with an empty body; the response body whatever the status.
  std::string _api_post_no_body(const std::string& path, int timeout = 120) const;
  /// DELETE; the status code; HttpStatusError for statuses 400 to 599.
  int _api_delete(const std::string& path, int timeout = 120) const;
  /// The image checks of one run (see ImageChecks), made the way PORTAINERCTL_IMAGE_CHECK says.
  std::unique_ptr<ImageChecks> new_image_checks() const;
  /// The local image id (ImageID) of a container of the last inventory load, by container id;
  /// "" when its list did not say.
  std::string container_image_id(const std::string& container_id) const;
  /// |method| with |json| as a JSON body; the whole response, whatever its status.
  HttpResponse _api_send_json(const std::string& method, const std::string& path, const Json& json,
                              std::optional<int> timeout) const;
  /// The address a request for |path| goes to as texts show it: the base address of the setting
  /// without its password or query values, then |path| as it is (the tool's own query, such as
  /// ?endpointId=1, stays).
  std::string shown_request_url(const std::string& path) const;

  std::string base_url;
  std::string token;
  Args& args;
  bool _debug = false;
  AllData all_data;
  StackIndex& stacks_all = all_data.stacks;
  std::vector<Id> stack_ids;
  std::optional<std::string> endpoint_name;
  /// The current endpoint: the command line's reference until a resolution stores the id.
  std::optional<Key> endpoint_id;
  EndpointIndex& endpoints = all_data.endpoints;
  std::vector<std::string> endpoints_names;
  /// Every usable stack record of the last stack list (an integer Id and EndpointId, a text
  /// Name), skipped endpoints included.
  StackRecords stacks;

  /// How a change is followed until it took effect (--wait, and a deploy in the background).
  WatchTiming watch_timing;

 private:
  /// The address a request for |path| goes to.
  std::string request_url(const std::string& path) const;
  HttpRequest make_request(const std::string& method, const std::string& path, int timeout) const;
  HttpResponse send(const HttpRequest& request) const;
  /// GET of a list that the run cannot go on without; FatalError otherwise.
  Json get_required_list(const std::string& path, const std::string& what, int timeout) const;
  /// The failure of loading |what| from |path|: "Cannot load the {what} from {url}: {detail}".
  FatalError load_failure(const std::string& what, const std::string& path,
                          const std::string& detail) const;
  /// The body of a GET of |path| on status 200; FatalError otherwise.
  std::string get_required_body(const std::string& path, const std::string& what,
                                int timeout) const;
  /// |body| of that GET decoded as a list; FatalError otherwise.
  Json decode_required_list(std::string_view body, const std::string& path,
                            const std::string& what) const;
  /// What to check after a required list's answer with |status| (a web page when |web_page|):
  /// "; ..." naming the key's source for 401 and 403, the missing /api for a 404 or a web page
  /// from an address whose path does not end in /api; "" otherwise.
  std::string first_contact_hint(int status, bool web_page) const;
  /// The id and name that |reference| stands for. Throws UnknownEndpoint.
  std::pair<Id, std::string> resolve_reference(const std::optional<Key>& reference) const;
  std::string known_endpoint_names() const;
  /// The failure for a name that no endpoint has: No endpoint named "{shown_name}"; known
  /// endpoints: .... |shown_name| is the name as the caller prints it.
  UnknownEndpoint no_endpoint_named(const std::string& shown_name) const;
  /// Prints the line for a stack reference |stack| that names no stack: a red cross, then
  /// "Stack not found: {stack}" (printable).
  void say_stack_not_found(const std::string& stack) const;
  /// Prints the line for a stack of |plan| that has left the endpoint since it was confirmed.
  void say_stack_gone(const DeletionPlan::Entry& entry, const DeletionPlan& plan) const;
  /// Resolves |reference| and makes it the current endpoint.
  std::pair<Id, std::string> make_current(const std::optional<Key>& reference);
  /// Runs start or stop for every stack of the selection.
  bool start_or_stop(bool start, const std::optional<std::vector<std::string>>& stack,
                     const std::optional<Key>& endpoint);
  /// Sends one container command per container on 10 workers.
  void send_container_commands(const std::string& endpoint,
                               const std::vector<std::string>& containers, bool start);

  Platform& platform_;
  mutable std::atomic<bool> item_failed_ = false;
  /// The ImageID of each container of the last inventory load, by container id.
  std::map<std::string, std::string> container_image_ids_;
  /// PORTAINERCTL_IMAGE_CHECK.
  ImageCheckSetting image_check_setting_ = ImageCheckSetting::kAuto;
  /// Requests in flight while container lists load (PORTAINERCTL_JOBS).
  std::size_t jobs_ = 1;
  /// Where the site's API key came from, as a refusal names it (see key_source).
  std::string key_source_;
  /// The last stack list as decoded, and whether Portainer would still give the same answer (see
  /// stack_list_may_have_changed). Atomic: the requests of a pool of workers clear it.
  std::shared_ptr<const StackRecords::List> stack_list_;
  mutable std::atomic<bool> stack_list_current_ = false;
  /// SSL_CERT_FILE when set: the bundle that verifies the Portainer server.
  std::optional<std::string> ca_file_;
  /// PORTAINER_URL when set: the address of every site.
  std::optional<std::string> portainer_url_;
  /// The pins that trust the site's server and Gotify's by their keys (empty: none).
  std::string portainer_pins_;
  /// PORTAINER_TOKEN, GOTIFY_URL and GOTIFY_TOKEN as the settings hold them.
  std::optional<std::string> portainer_token_;
  GotifyPeer gotify_;
  /// The cap on each answer's body (PORTAINERCTL_MAX_RESPONSE_MB).
  std::size_t max_body_bytes_;
  /// PORTAINERCTL_WAIT_SECONDS, PORTAINERCTL_WAIT_POLL_SECONDS, PORTAINERCTL_WAIT_GRACE_SECONDS.
  int wait_window_seconds_;
  int wait_poll_seconds_;
  int wait_grace_seconds_;
  /// PORTAINERCTL_LABELS: whether opt-out labels exclude items from update runs.
  bool opt_out_labels_ = false;
  /// With opt_out_labels_, per endpoint (by id) the ids of the containers of its last loaded
  /// list that opt out by their labels; only those are kept.
  std::map<Id, std::set<std::string>> opted_out_containers_;
  /// The rooms' own parts: the container lists of the inventory (inventory/container_lists.h) and
  /// the creation of stacks with its clone (stacks/stack_creation.h).
  std::unique_ptr<ContainerLists> container_lists_;
  std::unique_ptr<StackCreation> stack_creation_;
};

}  // namespace pctl
