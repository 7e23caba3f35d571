#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/os/ordered_fetch.h"
#include "platform/os/worker_pool.h"
#include "portainer/api.h"
#include "portainer/stacks/deploy_state.h"
#include "portainer/stacks/stack_watch.h"
#include "run/dialog_end.h"
#include "run/exit.h"
#include "ui/choice.h"
#include "util/text.h"

namespace pctl {
namespace {

constexpr std::chrono::seconds kPauseBeforeStop{120};

/// The stack's webhook: AutoUpdate.Webhook, else its own Webhook member.
std::optional<std::string> webhook_of(const Json& record) {
  auto auto_update = record.find("AutoUpdate");
  if (auto_update != record.end() && auto_update->is_object()) {
    auto webhook = auto_update->find("Webhook");
    if (webhook != auto_update->end() && webhook->is_string()) return webhook->get<std::string>();
  }
  auto webhook = record.find("Webhook");
  if (webhook != record.end() && webhook->is_string()) return webhook->get<std::string>();
  return std::nullopt;
}

/// The failure a webhook answer tells of; nullopt for a 2xx answer.
constexpr int kWebhookTimeout = 120;

std::optional<std::string> webhook_failure(const HttpResponse& response) {
  const std::string& body = response.body;
  // Portainer answers a redeploy it took with 204, and a refusal with an error status: a 2xx
  // answer is taken whatever its body says (the body is logged).
  if (response.status >= 200 && response.status <= 299) return std::nullopt;
  // An error status is a failure even when the server said nothing more.
  if (body.empty() && response.status >= 400) {
    return "status " + std::to_string(response.status);
  }
  if (body.empty()) return std::nullopt;
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_object() && answer.contains("message") && answer["message"].is_string()) {
    return answer["message"].get<std::string>();
  }
  return std::string(trim(body.substr(0, 200)));
}

/// What the image check of a stack needs of its record: whether it is a Swarm stack (Type 1)
/// and active (Status 1, or none given).
struct StackKind {
  bool swarm = false;
  bool active = true;
};

StackKind stack_kind(const StackRecords& records, Id stack_id) {
  for (const Json& record : records) {
    auto id = record.find("Id");
    if (id == record.end() || !id->is_number_integer() || id->get<Id>() != stack_id) continue;
    StackKind kind;
    auto type = record.find("Type");
    kind.swarm = type != record.end() && type->is_number_integer() && type->get<int>() == 1;
    auto status = record.find("Status");
    kind.active = status == record.end() || !status->is_number_integer() || status->get<int>() == 1;
    return kind;
  }
  return {};
}

std::string render_args(const Args& args) {
  return "action=" + args.action.value_or("") + " site=" + args.site.value_or("") +
         " endpoint_id=" + args.endpoint_id.value_or("") +
         " stack=" + (args.stack ? join(*args.stack, ",") : "") +
         " service_id=" + args.service_id.value_or("") +
         " autostart=" + (args.autostart ? "true" : "false") +
         " timeout=" + std::to_string(args.timeout);
}

}  // namespace

void PortainerApi::update_stack(Args& args_in) {
  std::optional<Key> reference;
  if (args_in.endpoint_id) reference = Key(*args_in.endpoint_id);
  StackRecords records = get_stacks(reference);

  std::vector<std::pair<std::string, std::string>> pairs;  // webhook, stack name
  std::map<std::string, const Json*> record_of;            // by webhook
  for (const Json& record : records) {
    const std::string name = record.value("Name", "");
    std::optional<std::string> webhook = webhook_of(record);
    if (!webhook) {
      platform_.console.out(" >> Stack " + printable_text(name) +
                            " has no webhook and cannot be redeployed.\n");
      continue;
    }
    pairs.emplace_back(*webhook, name);
    record_of.emplace(*webhook, &record);
  }
  if (args_in.debug) platform_.terminal.read_line(render_args(args_in) + "\nPress ENTER...");
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  OrderedMap<std::string, std::string> by_webhook;
  for (const auto& [webhook, name] : pairs) by_webhook.set(webhook, name);

  const bool every_stack = args_in.stack && selects_all_stacks(*args_in.stack);
  std::vector<std::string> chosen;
  if (!args_in.service_id) {
    if (!platform_.terminal.is_interactive()) {
      if (!every_stack) {
        throw FatalError(
            "update_stack needs a terminal to choose the stacks: use --stack all to redeploy "
            "every stack of the endpoint.",
            kExitUsage);
      }
    } else {
      std::vector<Choice> choices{select_all_row()};
      for (const auto& [webhook, name] : pairs) choices.push_back({webhook, printable_text(name)});
      CheckboxAnswer answer = platform_.terminal.checkbox_list("Select one stack to update",
                                                               "Choose a service:", choices);
      // Ctrl-C always ends the run before anything is sent; Esc does so only when the dialog
      // chooses the stacks (with --stack all it chooses nothing).
      if (answer.end == DialogEnd::kInterrupted || !every_stack) {
        end_run_unless_accepted(answer.end, platform_.console);
      }
      chosen = answer.values;
    }
  }
  const bool chose_all = selects_all(chosen);
  std::vector<std::pair<std::string, std::string>> redeploy;
  for (const auto& [webhook, name] : by_webhook) {
    bool wanted = every_stack || chose_all;
    if (!wanted && args_in.service_id) {
      // Without the dialog, the stacks named with --stack are redeployed.
      wanted = args_in.stack && std::find(args_in.stack->begin(), args_in.stack->end(), name) !=
                                    args_in.stack->end();
    } else if (!wanted) {
      wanted = std::find(chosen.begin(), chosen.end(), webhook) != chosen.end();
    }
    if (wanted) redeploy.emplace_back(webhook, name);
  }

  // With --wait each stack is looked at before its webhook, and the redeploys that Portainer
  // took are watched together afterwards.
  const bool watch = args_in.wait && !args_in.dry_run;
  std::vector<std::optional<RedeployWatch>> watches(redeploy.size());
  run_in_pool(kCommandWorkers, redeploy.size(), [&](std::size_t i) {
    const auto& [webhook, name] = redeploy[i];
    // Only an id is sent: "." or ".." would lose its segment on the way (a POST to
    // /api/stacks/ with the API key), and any other text names no webhook.
    if (!is_uuid_text(webhook)) {
      const std::string line = "    > " + printable_text(name) + ": webhook \"" +
                               printable_text(webhook) + "\" is not a webhook id; not called.";
      // An empty webhook is one that was never set, as for a stack without one: no failure.
      if (webhook.empty()) {
        platform_.console.out(line + "\n");
      } else {
        report_item_failure(line);
      }
      return;
    }
    platform_.console.out("    > Updating " + printable_text(name) + " \n");
    std::optional<RedeployWatch> before;
    if (watch) {
      WatchedStack stack = watched_stack_of(*record_of.at(webhook), true);
      before = RedeployWatch{stack, look_at_stack(*this, stack)};
    }
    std::optional<std::string> failure;
    try {
      HttpResponse answer = send(
          make_request("POST", "/stacks/webhooks/" + percent_encode(webhook), kWebhookTimeout));
      platform_.log.debug("Webhook of stack " + name + ": " + answer.body);
      failure = webhook_failure(answer);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure && is_deploying_refusal(*failure)) {
      report_item_failure("    > " + still_deploying_line(name, "the redeploy", *failure));
    } else if (failure) {
      report_item_failure("    > " + printable_text(name) +
                          ": redeploy failed: " + printable_text(*failure));
    } else {
      watches[i] = std::move(before);
    }
  });
  std::vector<RedeployWatch> taken;
  for (std::optional<RedeployWatch>& one : watches) {
    if (one) taken.push_back(std::move(*one));
  }
  // The watch ends once each redeploy is verified, failed, or at the window's end.
  if (watch) watch_redeploys(*this, platform_, watch_timing, taken);

  if (args_in.autostart) return;
  // Nothing was redeployed in a dry run: there is nothing to wait for before the stops are shown.
  // A watched redeploy has been waited for: its stops come now, in place of the pause.
  if (!args_in.dry_run && !watch) platform_.clock.sleep_for(kPauseBeforeStop);
  if (!args_in.stack || !args_in.endpoint_id || *args_in.endpoint_id == "all") return;
  const std::string name = get_endpoint_name(Key(*args_in.endpoint_id));
  stop_containers(name, stack_container_names(name, args_in.stack));
}

UpdateTally PortainerApi::update_status(const Key& endpoint,
                                        const std::vector<std::string>& references) {
  UpdateTally tally;
  if (references.empty()) return tally;
  const std::string endpoint_shown = printable_text(key_text(endpoint));
  const auto [endpoint_key, endpoint_label] = resolve_reference(endpoint);
  const std::vector<std::string> names = stack_names_for(references, endpoint_key);
  const auto* pair = stacks_all.find(endpoint_key);

  // The stacks that are there are asked for their status ahead (see OrderedFetch); each line is
  // printed in the order of |names|.
  std::vector<const Id*> found_ids;
  std::vector<std::pair<Id, std::string>> checked;
  for (const std::string& stack : names) {
    const Id* stack_id = pair ? (*pair)->by_name.find(stack) : nullptr;
    found_ids.push_back(stack_id);
    if (stack_id) checked.emplace_back(*stack_id, stack);
  }
  const std::unique_ptr<ImageChecks> checks = new_image_checks();
  OrderedFetch<ImageCheckAnswer> fetch(jobs_, checked.size(), [&](std::size_t i) {
    const StackKind kind = stack_kind(stacks, checked[i].first);
    return checks->check_stack(endpoint_key, checked[i].first, checked[i].second, kind.swarm,
                               kind.active, 120);
  });
  std::size_t next_request = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& stack = names[i];
    const Id* stack_id = found_ids[i];
    UpdateResult& result = tally.results.emplace_back(
        UpdateResult{endpoint_label, stack, stack_id ? Json(*stack_id) : Json(nullptr),
                     std::nullopt, UpdateStatus::kFailed, ""});
    ++tally.failed_checks;
    if (stack_id == nullptr) {
      result.reason = "stack not found";
      say_stack_not_found(stack);
      continue;
    }
    std::string shown;
    try {
      ImageCheckAnswer checked_answer = fetch.take(next_request++);
      checks->log_answer("stack " + stack, checked_answer);
      result.check = std::string(image_check_way_name(checked_answer.way));
      const ApiGetResult& answer_or_status = checked_answer.result;
      if (const int* status = std::get_if<int>(&answer_or_status)) {
        shown = std::to_string(*status);
        result.reason = "status " + shown;
        // 500: Portainer could not get the stack's status; unknown, but the check was made.
        if (*status == 500) {
          --tally.failed_checks;
          result.status = UpdateStatus::kUnknown;
        }
      } else {
        const Json& answer = std::get<Json>(answer_or_status);
        shown = compact_json(answer);
        if (answer.is_object() && answer.contains("Status") && answer["Status"].is_string()) {
          --tally.failed_checks;
          if (answer["Status"] == "outdated") ++tally.outdated;
          take_image_status(result, answer["Status"].get<std::string>());
        } else {
          take_image_status(result, "");
        }
      }
    } catch (const TransportError& e) {
      shown = e.what();
      result.reason = printable_text(shown);
    } catch (const DataError& e) {
      shown = e.what();
      result.reason = printable_text(shown);
    }
    const std::string line = "Stack " + printable_text(stack) + " on " + endpoint_shown +
                             " image status: " + printable_text(shown);
    if (result.status == UpdateStatus::kFailed) {
      report_item_failure(line);
    } else {
      platform_.console.out(line + "\n");
    }
  }
  return tally;
}

void PortainerApi::refresh_status(const Args& args_in) {
  const auto* pair = stacks_all.find(Key(std::string("m-s")));
  if (pair == nullptr) {
    platform_.console.out("No stacks on an endpoint named m-s: nothing to refresh.\n");
    return;
  }
  // Sent ahead (see OrderedFetch); each is printed and dealt with in the order of the stacks.
  // Where Portainer has no image-status route, the check made through its Docker proxy asks the
  // registries instead; the lines are the same.
  std::vector<std::string> paths;
  std::vector<std::pair<Id, std::string>> checked;
  for (const auto& [id, name] : (*pair)->by_id) {
    paths.push_back("/stacks/" + std::to_string(id) + "/images_status?refresh=true");
    checked.emplace_back(id, name);
  }
  const Id endpoint = resolve_reference(Key(std::string("m-s"))).first;
  const std::unique_ptr<ImageChecks> checks = new_image_checks();
  OrderedFetch<ImageCheckAnswer> fetch(jobs_, paths.size(), [&](std::size_t i) {
    const StackKind kind = stack_kind(stacks, checked[i].first);
    return checks->check_stack(endpoint, checked[i].first, checked[i].second, kind.swarm,
                               kind.active, args_in.timeout);
  });
  std::size_t i = 0;
  for (const auto& [id, name] : (*pair)->by_id) {
    const std::string& path = paths[i];
    platform_.console.out(path + "\n");
    try {
      checks->log_answer("stack " + name, fetch.take(i++));
    } catch (const TransportError& e) {
      // The answers are not used, but a refresh that got none may not have been made.
      report_item_failure("Stack " + printable_text(name) +
                          ": no answer to the refresh: " + printable_text(e.what()));
      platform_.log.debug("Image status of stack " + name + ": " + e.what());
    } catch (const std::exception& e) {
      platform_.log.debug("Image status of stack " + name + ": " + e.what());
    }
  }
}

}  // namespace pctl
