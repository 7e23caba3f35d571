/*
 * Loads the inventory: the endpoint list, the stack list with per-endpoint name and id indexes and
 * webhook tokens, and the Docker container lists of endpoints and of stacks. The endpoint and
 * stack lists are required: get_required_body and decode_required_list turn any transport, status
 * or decoding failure into a FatalError that names the address and adds a hint for common
 * first-contact mistakes. Container lists are requested concurrently through OrderedFetch but
 * taken, printed and logged in endpoint or stack order. get_stacks keeps one shared copy of the
 * stack records until stack_list_may_have_changed marks it stale.
 */
#include <cstdint>
#include <limits>

#include "platform/os/ordered_fetch.h"
#include "portainer/api.h"
#include "portainer/client/container_list.h"
#include "portainer/client/decode_answer.h"
#include "portainer/client/refusal.h"
#include "portainer/inventory/container_lists.h"
#include "run/exit.h"
#include "util/shown_address.h"
#include "util/text.h"

namespace pctl {
namespace {

/// Stacks of these endpoints never enter the indexes nor the results of a stack load.
bool is_skipped_endpoint(Id id) { return id == 20 || id == 39 || id == 41; }

/// The integer member |name|; nullopt when it is missing, not an integer, or beyond the range of
/// an id (an unsigned value above the signed 64-bit range would wrap to a negative id).
std::optional<Id> integer_member(const Json& record, const char* name) {
  // A record that is not an object, such as a bare number in the list, gives nullopt, so the
  // caller skips it instead of throwing.
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(name);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  // Example: an unsigned value one above numeric_limits<Id>::max() gives nullopt rather than being
  // converted to an Id.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<Id>::max())) {
    return std::nullopt;
  }
  return it->get<Id>();
}

/// What the log says about a record it skips: its Id and Name when they are plain values, never
/// the whole record (which may be huge or deeply nested).
std::string record_summary(const Json& record) {
  // Each member is shown as compact JSON, made printable and cut to 200 characters. A missing
  // member, an array or an object shows as "-", as does a record that is not an object.
  auto shown = [&](const char* member) -> std::string {
    if (!record.is_object()) return "-";
    auto it = record.find(member);
    if (it == record.end() || it->is_structured()) return "-";
    return printable_text(compact_json(*it)).substr(0, 200);
  };
  return std::string("Id ") + shown("Id") + ", Name " + shown("Name");
}

// Only a JSON string counts: a Name given as the number 12 gives nullopt, and the record is
// skipped.
std::optional<std::string> text_member(const Json& record, const char* name) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

/// The webhook token a stack record carries, if any.
std::optional<Json> stack_webhook(const Json& record) {
  // An AutoUpdate object with a Webhook member wins, whatever that member's type. A null
  // AutoUpdate ends the search without looking at the top-level Webhook. Any other AutoUpdate
  // falls through to a top-level Webhook, which must be a non-empty string.
  auto auto_update = record.find("AutoUpdate");
  if (auto_update == record.end() || auto_update->is_null()) return std::nullopt;
  if (auto_update->is_object() && auto_update->contains("Webhook"))
    return (*auto_update)["Webhook"];
  auto webhook = record.find("Webhook");
  if (webhook != record.end() && webhook->is_string() && !webhook->get<std::string>().empty()) {
    return *webhook;
  }
  return std::nullopt;
}

/// Frees the container lists' decoding buffers when a load ends: declared before the load's
/// OrderedFetch, it runs after the fetch has stopped its threads.
struct ReleaseDecodingBuffersAtEnd {
  ReleaseDecodingBuffersAtEnd() = default;
  ReleaseDecodingBuffersAtEnd(const ReleaseDecodingBuffersAtEnd&) = delete;
  ReleaseDecodingBuffersAtEnd& operator=(const ReleaseDecodingBuffersAtEnd&) = delete;
  ~ReleaseDecodingBuffersAtEnd() { release_container_list_buffers(); }
};

/// True when |body| starts, after blanks, with "<": HTML, never a JSON answer.
bool looks_like_web_page(std::string_view body) {
  // Only space, tab, CR and LF count as blanks. An empty or all-blank body is not a web page.
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '<';
}

}  // namespace

// Only builds the error; each caller throws it.
FatalError PortainerApi::load_failure(const std::string& what, const std::string& path,
                                      const std::string& detail) const {
  return FatalError("Cannot load the " + what + " from " + shown_request_url(path) + ": " + detail);
}

std::string PortainerApi::get_required_body(const std::string& path, const std::string& what,
                                            int timeout) const {
  HttpResponse response;
  try {
    // Only TransportError and DataError become a load failure; any other exception passes through
    // unchanged.
    response = send(make_request("GET", path, timeout));
  } catch (const TransportError& e) {
    throw load_failure(what, path, e.what());
  } catch (const DataError& e) {
    throw load_failure(what, path, e.what());
  }
  // Every status other than 200 fails, other 2xx codes included. The hint is chosen from the
  // status and from whether the body is HTML.
  if (response.status != 200) {
    throw load_failure(what, path,
                       "HTTP status " + std::to_string(response.status) +
                           first_contact_hint(response.status, looks_like_web_page(response.body)));
  }
  return std::move(response.body);
}

// 401 and 403 get hints that name where the API key came from (key_source_). Otherwise, a 404 or
// an HTML answer suggests adding /api, unless the address already ends with it.
std::string PortainerApi::first_contact_hint(int status, bool web_page) const {
  if (status == 401) {
    return "; Portainer refused the API key from " + key_source_ +
           ": check that the key is still listed under My account, Access tokens in Portainer, "
           "and that it was stored whole (ptr_...)";
  }
  if (status == 403) {
    return "; Portainer accepted the API key from " + key_source_ +
           " but denies its user this list: check the user's rights, or use an administrator's "
           "key (it sees every endpoint)";
  }
  std::string base = base_url;
  while (base.ends_with('/')) base.pop_back();
  if ((status == 404 || web_page) && !base.ends_with("/api")) {
    return "; the address may lack /api (Portainer's API is under /api: try PORTAINER_URL=" +
           shown_address(base) + "/api)";
  }
  return "";
}

Json PortainerApi::decode_required_list(std::string_view body, const std::string& path,
                                        const std::string& what) const {
  Json list;
  try {
    // decode_answer gets the shown address so that its error messages name the request.
    list = decode_answer(body, shown_request_url(path));
  } catch (const DataError& e) {
    // Portainer's web interface answers an address without /api with its page.
    if (looks_like_web_page(body)) {
      throw load_failure(what, path,
                         "the answer is a web page, not JSON" + first_contact_hint(200, true));
    }
    throw load_failure(what, path, e.what());
  }
  // A valid JSON object or scalar answer also ends the run here, since every caller needs an
  // array.
  if (!list.is_array()) throw load_failure(what, path, "the answer is not a list");
  return list;
}

Json PortainerApi::get_required_list(const std::string& path, const std::string& what,
                                     int timeout) const {
  return decode_required_list(get_required_body(path, what, timeout), path, what);
}

// The timeout argument is not used; the endpoint list always waits with
// kEndpointListTimeoutSeconds.
const EndpointIndex& PortainerApi::get_endpoints(int /*timeout*/) {
  // The endpoint list waits with the request layer's default time-out.
  Json list = get_required_list("/endpoints", "endpoint list", kEndpointListTimeoutSeconds);
  EndpointIndex index;
  StatusMap statuses;
  // Records without an integer Id or a text Name are logged and skipped. Each kept endpoint is
  // indexed by id and by name, and its Status (null Json when missing) is stored under both keys.
  for (const Json& record : list) {
    auto id = integer_member(record, "Id");
    auto name = text_member(record, "Name");
    if (!id || !name) {
      platform_.log.debug("Skipping an endpoint record without a usable Id or Name (" +
                          record_summary(record) + ")");
      continue;
    }
    Json status = record.contains("Status") ? record["Status"] : Json();
    index.by_id.set(*id, *name);
    index.by_name.set(*name, *id);
    statuses.set(*id, status);
    statuses.set(*name, status);
  }
  endpoints_names.clear();
  // endpoints_names is rebuilt in the iteration order of by_name and is what the UnknownEndpoint
  // messages list.
  for (const auto& [name, id] : index.by_name) endpoints_names.push_back(name);
  all_data.endpoints = std::move(index);
  all_data.endpoints_loaded = true;
  all_data.endpoints_status = std::move(statuses);
  return endpoints;
}

StackRecords PortainerApi::get_stacks(const std::optional<Key>& endpoint_id_in, int timeout) {
  // The argument only decides whether to filter: any key except the text "all" filters. The
  // endpoint filtered on comes from args.endpoint_id through get_endpoint_id, which also makes
  // that endpoint current and throws UnknownEndpoint when it is missing or unknown.
  const auto* text = endpoint_id_in ? std::get_if<std::string>(&*endpoint_id_in) : nullptr;
  std::optional<Id> filter;
  if (text == nullptr || *text != "all") filter = get_endpoint_id();

  // The records are kept whole, once: `stacks` and the result share them.
  if (!stack_list_current_) {
    std::string body = get_required_body("/stacks", "stack list", timeout);
    // The list loaded before goes first (a failed load ends the run), so the client never holds
    // two lists at once.
    stacks = StackRecords();
    stack_list_.reset();
    Json answer = decode_required_list(body, "/stacks", "stack list");
    // The text is dropped once decoded, so the body and the decoded tree are not both held while
    // the list is indexed.
    body = std::string();
    // The decoded array is moved into one shared, const list. stacks and every returned
    // StackRecords point into it, so their record pointers stay valid while any holder lives.
    stack_list_ =
        std::make_shared<const StackRecords::List>(std::move(answer.get_ref<Json::array_t&>()));
    stack_list_current_ = true;
  }
  std::shared_ptr<const StackRecords::List> list = stack_list_;
  StackIndex index;
  WebhookIndex webhooks;
  std::vector<const Json*> result;
  std::vector<const Json*> usable;
  // usable holds every well-formed record for lookups; result holds only those that pass the skip
  // list and the endpoint filter.
  usable.reserve(list->size());
  for (const Json& record : *list) {
    auto endpoint = integer_member(record, "EndpointId");
    auto stack_id = integer_member(record, "Id");
    auto name = text_member(record, "Name");
    if (!endpoint || !stack_id || !name) {
      platform_.log.debug("Skipping a stack record without a usable Id, Name or EndpointId (" +
                          record_summary(record) + ")");
      continue;
    }
    usable.push_back(&record);
    // Records of skipped endpoints stay usable for lookups, but they get no index entry, no
    // webhook entry and no place in the result.
    if (is_skipped_endpoint(*endpoint)) continue;
    const std::string* endpoint_name_found = endpoints.by_id.find(*endpoint);

    // One entry is shared by the id and the name key. Example: endpoint 3 named "prod" makes
    // webhooks[3] and webhooks["prod"] the same object, so a token added through the id is seen
    // under the name.
    if (!webhooks.contains(*endpoint)) {
      auto entry = std::make_shared<Json>(Json{{"webhook", Json::object()}});
      webhooks.set(*endpoint, entry);
      if (endpoint_name_found != nullptr) {
        webhooks.set(*endpoint_name_found, entry);
      } else {
        platform_.log.debug("Exception while getting webhooks for endpoint " +
                            std::to_string(*endpoint) + ": no endpoint with this id");
      }
    }
    if (!index.contains(*endpoint)) {
      auto pair = std::make_shared<StackPair>();
      index.set(*endpoint, pair);
      // A stack of an endpoint that the endpoint list does not hold is indexed by id only.
      if (endpoint_name_found != nullptr) index.set(*endpoint_name_found, pair);
    }
    // The entry was set just above if it was missing, so this find always succeeds.
    StackPair& pair = **index.find(*endpoint);
    pair.by_id.set(*stack_id, *name);
    pair.by_name.set(*name, *stack_id);

    // The token is stored in the endpoint's entry under the stack's name; a later record with the
    // same name on that endpoint replaces it.
    if (auto webhook = stack_webhook(record)) (**webhooks.find(*endpoint))[*name] = *webhook;
    if (!filter || *endpoint == *filter) result.push_back(&record);
  }
  all_data.stacks = std::move(index);
  all_data.webhooks = std::move(webhooks);
  // Lookups by id or name walk every usable record, those of skipped endpoints included.
  stacks = StackRecords(list, std::move(usable));
  return StackRecords(list, std::move(result));
}

// Logs the request, then waits for answer index of the fetch. Only TransportError and DataError
// are caught and reported; other exceptions propagate.
std::optional<ContainerList> ContainerLists::take(OrderedFetch<ContainerList>& fetch,
                                                  std::size_t index, const std::string& path,
                                                  bool selected) const {
  platform_.log.info("request : " + path);
  std::string error;
  try {
    return fetch.take(index);
  } catch (const TransportError& e) {
    error = e.what();
  } catch (const DataError& e) {
    error = e.what();
  }
  const std::string line = "failed to get containers from " + path + ": " + printable_text(error);
  // A failed list of an item the user selected goes through report_item_failure; any other failure
  // is only printed to standard error.
  if (selected) {
    api_.report_item_failure(line);
  } else {
    platform_.console.err(line + "\n");
  }
  return std::nullopt;
}

std::string ContainerLists::unusable(const std::string& path, const ContainerList& list) const {
  // The shown address and the list's problem, for example "GET <address> answered status 500".
  return "GET " + api_.shown_request_url(path) + " answered " + printable_text(list.problem());
}

const std::map<Id, std::string>& PortainerApi::container_list_failures() const {
  return container_lists_->failures;
}

void PortainerApi::load_container_triples() {
  // The lists may arrive in any order; they are dealt with, printed and logged in endpoint order.
  std::vector<std::string> paths;
  // Paths are built in endpoints.by_id order for up endpoints only. The second loop walks the same
  // order with its own counter, so index i matches paths[i] as long as endpoint_is_up gives the
  // same answers in both loops.
  for (const auto& [id, name] : endpoints.by_id) {
    if (endpoint_is_up(all_data, id)) {
      paths.push_back("/endpoints/" + std::to_string(id) + "/docker/containers/json?all=1");
    }
  }
  ReleaseDecodingBuffersAtEnd release;
  // paths is declared before the fetch, so it outlives the worker calls that read it.
  OrderedFetch<ContainerList> fetch(jobs_, paths.size(), [this, &paths](std::size_t i) {
    return container_lists_->get(paths[i]);
  });

  ContainerTripleView view;
  // Failures, opted-out containers and image ids are cleared, so afterwards they describe this
  // load alone.
  container_lists_->failures.clear();
  opted_out_containers_.clear();
  container_image_ids_.clear();
  std::size_t next = 0;
  for (const auto& [id, name] : endpoints.by_id) {
    if (!endpoint_is_up(all_data, id)) {
      // A down endpoint prints a line and uses no request index.
      platform_.console.out("Endpoint down\n");
      continue;
    }
    const std::size_t index = next++;
    platform_.log.info("request : " + paths[index]);
    std::optional<ContainerList> answer;
    std::string error;
    try {
      answer = fetch.take(index);
    } catch (const TransportError& e) {
      error = printable_text(e.what());
    } catch (const DataError& e) {
      error = printable_text(e.what());
    }
    // The failure is printed on standard error and kept, with the shown address, for later
    // commands that need this endpoint's containers.
    if (!answer) {
      platform_.console.err("failed to get containers from " + paths[index] + ": " + error + "\n");
      container_lists_->failures[id] =
          "GET " + shown_request_url(paths[index]) + " failed: " + error;
      continue;
    }
    if (!answer->usable()) {
      // Said where the list is needed (an update of the endpoint's containers, the inventory).
      container_lists_->failures[id] = container_lists_->unusable(paths[index], *answer);
      platform_.log.debug("The containers of endpoint " + name +
                          " could not be listed: " + container_lists_->failures[id]);
      continue;
    }
    auto triples = std::make_shared<std::vector<ContainerTriple>>();
    triples->reserve(answer->rows.size());
    for (ContainerFields& row : answer->rows) {
      // A row missing any of the three fields is announced and dropped; the other rows of the list
      // are kept.
      if (!row.name || !row.id || !row.image) {
        platform_.console.out("Unable to parse container info\n");
        continue;
      }
      // Opt-outs are recorded only when opt_out_labels_ is set; image ids are recorded for every
      // complete row that carries one.
      if (opt_out_labels_ && row.opted_out) opted_out_containers_[id].insert(*row.id);
      if (row.image_id) container_image_ids_[*row.id] = std::move(*row.image_id);
      triples->push_back({std::move(*row.name), std::move(*row.id), std::move(*row.image)});
    }
    // One vector is shared by the name key and the id key.
    view.set(name, triples);
    view.set(id, triples);
  }
  // The container view is replaced whole, so an endpoint whose list failed or was unusable has no
  // entry in it.
  all_data.containers = std::move(view);
}

// Reloads the container triples, then flattens them in endpoint id order; endpoints without a list
// add nothing.
std::vector<ContainerTriple> PortainerApi::refresh_in_containers() {
  load_container_triples();
  const auto& view = std::get<ContainerTripleView>(all_data.containers);
  std::vector<ContainerTriple> flat;
  for (const auto& [id, name] : endpoints.by_id) {
    if (const auto* triples = view.find(id))
      flat.insert(flat.end(), (*triples)->begin(), (*triples)->end());
  }
  return flat;
}

// "all" selects every known endpoint. No endpoint argument returns an empty list and leaves the
// containers untouched. Any other value selects the current endpoint and throws UnknownEndpoint
// when it is unknown.
std::vector<std::string> PortainerApi::get_containers() {
  std::vector<Id> selected;
  if (args.endpoint_id == std::string("all")) {
    for (const auto& [id, name] : endpoints.by_id) selected.push_back(id);
  } else if (!args.endpoint_id) {
    platform_.log.debug("No endpoint given: the containers are not reloaded");
    return {};
  } else {
    selected.push_back(get_endpoint_id());
  }
  // When one stack is named, every endpoint is skipped below, so nothing is requested, an empty
  // list is returned and the container view is kept.
  const bool every_stack = !args.stack || selects_all_stacks(*args.stack);

  // One request per stack of every selected endpoint that is up, made ahead (see OrderedFetch)
  // and dealt with in this order.
  struct StackRequest {
    const std::string* endpoint;
    std::string stack;
    std::string path;
  };
  std::vector<StackRequest> requests;
  for (Id id : selected) {
    if (!every_stack) continue;
    const std::string* name = endpoints.by_id.find(id);
    auto pair = stacks_all.find(id);
    // Endpoints without a stack entry, without a name, or that are down add no requests.
    if (pair == nullptr || name == nullptr || !endpoint_is_up(all_data, id)) continue;
    for (const auto& [stack, stack_id] : (*pair)->by_name) {
      requests.push_back({name, stack, stack_container_list_path(id, stack)});
    }
  }
  ReleaseDecodingBuffersAtEnd release;
  OrderedFetch<ContainerList> fetch(jobs_, requests.size(), [this, &requests](std::size_t i) {
    return container_lists_->get(requests[i].path);
  });

  std::vector<std::string> flat;
  StackContainerView view;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const StackRequest& request = requests[i];
    std::optional<ContainerList> answer = container_lists_->take(fetch, i, request.path, true);
    if (!answer) continue;
    if (!answer->usable()) {
      report_item_failure(
          "The containers of stack " + printable_text(request.stack) + " on endpoint " +
          printable_text(*request.endpoint) +
          " could not be listed: " + container_lists_->unusable(request.path, *answer));
      continue;
    }
    std::vector<std::string> names;
    std::string error;
    // A row without Names stops the stack. Names read before it still go to the flat result, but
    // the stack gets no view entry. Example: rows a, b, then one without Names put a and b in flat
    // and leave the stack out of the view.
    for (std::size_t row = 0; error.empty() && row < answer->rows.size(); ++row) {
      if (!answer->rows[row].name) {
        error = "a container without Names";
        flat.insert(flat.end(), names.begin(), names.end());
        names.clear();
        break;
      }
      names.push_back(std::move(*answer->rows[row].name));
    }
    if (!error.empty()) {
      platform_.log.debug("Exception while getting containers for stack " + request.stack +
                          " on endpoint " + *request.endpoint + ": " + error);
      continue;
    }
    flat.insert(flat.end(), names.begin(), names.end());
    view[*request.endpoint].set(request.stack, std::move(names));
  }
  // The view is stored only when every stack of at least one endpoint was requested, so a partial
  // load never replaces it.
  if (every_stack && !selected.empty()) all_data.containers = std::move(view);
  return flat;
}

// The next get_stacks fetches the stack list again.
void PortainerApi::stack_list_may_have_changed() { stack_list_current_ = false; }

// Reloads endpoints, then stacks, then containers. Failures surface as exceptions, so the result
// is always true.
bool PortainerApi::refresh() {
  stack_list_may_have_changed();
  get_endpoints();
  get_stacks();
  get_containers();
  return true;
}

// The endpoint argument is not used: the services are those of the current endpoint taken from
// args. A 200 answer is decoded; any other status is returned as an int, and the refusal text is
// filled when a pointer is given.
ApiGetResult PortainerApi::get_services(const std::optional<Key>& /*endpoint*/, int timeout,
                                        std::string* refusal) {
  Id id = get_endpoint_id();
  HttpRequest request =
      make_request("GET", "/endpoints/" + std::to_string(id) + "/docker/services", timeout);
  HttpResponse response = send(request);
  if (response.status == 200) return decode_answer(response.body, request.shown_url);
  if (refusal != nullptr)
    *refusal = "GET " + request.shown_url + " answered " + answer_reason(response);
  return response.status;
}

// Gives nullopt for a non-Json result, for an answer that is not an object, or when
// /Swarm/Cluster/ID is missing or is not a string.
std::optional<std::string> PortainerApi::get_swarm_id(const Key& endpoint) {
  Id id = resolve_reference(endpoint).first;
  ApiGetResult result = _api_get("/endpoints/" + std::to_string(id) + "/docker/info");
  const Json* info = std::get_if<Json>(&result);
  if (info == nullptr || !info->is_object()) return std::nullopt;
  const Json::json_pointer pointer("/Swarm/Cluster/ID");
  if (!info->contains(pointer) || !(*info)[pointer].is_string()) return std::nullopt;
  return (*info)[pointer].get<std::string>();
}

}  // namespace pctl
