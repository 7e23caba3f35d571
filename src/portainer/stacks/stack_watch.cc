/*
 * Watches stacks after a start, stop or redeploy and reports how each one ended. watch_stacks
 * looks at every stack with look_at_stack, passes the sight to a judge from stack_sight, and shows
 * each pending stack on the watch board until it settles or the window ends. Each stack keeps its
 * own sight, RunningSince map and judgement in an Item at the same index as the stack, which is
 * also the index the judge is given. Finally each judgement becomes a console and log line through
 * say_outcome, or a failure through report_item_failure.
 */
#include "portainer/stacks/stack_watch.h"

#include <functional>
#include <utility>

#include "platform/os/watch_board.h"
#include "portainer/api.h"
#include "portainer/client/container_list.h"
#include "portainer/stacks/deploy_follow.h"
#include "util/text.h"

namespace pctl {
namespace {

constexpr int kLookTimeout = 30;
constexpr std::string_view kDoneMark = "\x1b[92m\xE2\x9C\x94\x1b[0m";     // green ✔
constexpr std::string_view kFailedMark = "\x1b[91m\xE2\x9C\x96\x1b[0m ";  // red ✖
constexpr std::string_view kUnknownMark = "\x1b[93m?\x1b[0m";             // yellow ?

// The label filter is a JSON string dumped by Json, so the name is quoted and escaped, and the
// whole filter is then percent-encoded. status=true asks Docker for each service's ServiceStatus,
// whose task counts read_service_sights reads.
std::string service_list_path(const WatchedStack& stack) {
  const std::string label = Json("com.docker.stack.namespace=" + stack.name).dump();
  return "/endpoints/" + std::to_string(stack.endpoint) +
         "/docker/services?filters=" + percent_encode("{\"label\": [" + label + "]}") +
         "&status=true";
}

/// The decoded answer to a GET of |path|; nullopt after |sight|'s problem is set.
std::optional<Json> look_get(const PortainerApi& api, const std::string& path, const char* what,
                             StackSight& sight) {
  // A status answer and transport or data errors all become |sight|'s problem; any other exception
  // propagates to the caller.
  try {
    ApiGetResult answer = api._api_get(path, kLookTimeout);
    if (const int* status = std::get_if<int>(&answer)) {
      sight.problem = std::string(what) + " answered status " + std::to_string(*status);
      return std::nullopt;
    }
    return std::get<Json>(std::move(answer));
  } catch (const TransportError& e) {
    sight.problem = std::string(what) + ": " + e.what();
  } catch (const DataError& e) {
    sight.problem = std::string(what) + ": " + e.what();
  }
  return std::nullopt;
}

// Serves as the board key both to note and to forget an entry, so both calls must build it the
// same way.
std::string board_name(const WatchedStack& stack) { return "stack " + printable_text(stack.name); }

std::string window_text(const WatchTiming& timing) {
  return "up to " + std::to_string(timing.window.count()) + " s, a look every " +
         std::to_string(timing.poll.count()) + " s";
}

/// An outcome that is no failure: its line with |mark| on the console, and in the log.
void say_outcome(Platform& platform, std::string_view mark, const std::string& line) {
  platform.console.out(std::string(mark) + " " + line + "\n");
  platform.log.info(line);
}

using Judge = std::function<Judgement(std::size_t, const StackSight&, RunningSince&,
                                      std::chrono::system_clock::time_point, bool)>;

/// Looks at |stacks| together until |judge| settles each, or at the window's end; the final
/// judgement of each, the last one made with |last| at the end for those still pending.
std::vector<Judgement> watch_stacks(const PortainerApi& api, Platform& platform,
                                    const WatchTiming& timing,
                                    const std::vector<const WatchedStack*>& stacks,
                                    const Judge& judge) {
  struct Item {
    StackSight sight;
    RunningSince since;
    Judgement judgement;
  };
  // One Item per stack, in the order of |stacks|; each look touches only its own item and board
  // entry.
  std::vector<Item> items(stacks.size());
  for (const WatchedStack* stack : stacks)
    note_watched_item(board_name(*stack), "not looked at yet");
  const std::vector<bool> settled = watch_until_settled(
      platform.clock, timing, stacks.size(), kCommandWorkers, [&](std::size_t i) {
        Item& item = items[i];
        item.sight = look_at_stack(api, *stacks[i]);
        item.judgement = judge(i, item.sight, item.since, platform.clock.now(), false);
        if (item.judgement.verdict == Verdict::kPending) {
          note_watched_item(board_name(*stacks[i]), printable_text(item.judgement.detail));
          // Returning false asks watch_until_settled to look again later; true settles the stack
          // with the judgement just made.
          return false;
        }
        return true;
      });
  std::vector<Judgement> judgements;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    // An unsettled stack is judged once more on its last sight with |last| set, without another
    // look, and with the current time. A container within the grace at its last look may therefore
    // be past it now.
    if (!settled[i]) {
      item.judgement = judge(i, item.sight, item.since, platform.clock.now(), true);
    }
    forget_watched_item(board_name(*stacks[i]));
    judgements.push_back(std::move(item.judgement));
  }
  return judgements;
}

}  // namespace

// A non-object record gives a default stack; a missing or non-integer Id or EndpointId reads as 0
// and a missing Name as "".
WatchedStack watched_stack_of(const Json& record, bool with_record) {
  WatchedStack stack;
  if (!record.is_object()) return stack;
  auto number = [&](const char* name) -> Id {
    auto found = record.find(name);
    return found != record.end() && found->is_number_integer() ? found->get<Id>() : Id(0);
  };
  stack.id = number("Id");
  stack.endpoint = number("EndpointId");
  auto name = record.find("Name");
  if (name != record.end() && name->is_string()) stack.name = name->get<std::string>();
  // A Type of 1 marks a Swarm stack; any other value is treated as compose.
  stack.swarm = number("Type") == 1;
  stack.with_record = with_record;
  return stack;
}

std::vector<std::string> stack_look_paths(const WatchedStack& stack) {
  // look_at_stack depends on this order: the list path comes first and the record path second,
  // present only when with_record is set.
  std::vector<std::string> paths{stack.swarm
                                     ? service_list_path(stack)
                                     : stack_container_list_path(stack.endpoint, stack.name)};
  if (stack.with_record) paths.push_back("/stacks/" + std::to_string(stack.id));
  return paths;
}

StackSight look_at_stack(const PortainerApi& api, const WatchedStack& stack) {
  StackSight sight;
  sight.swarm = stack.swarm;
  const std::vector<std::string> paths = stack_look_paths(stack);
  std::optional<Json> list =
      look_get(api, paths[0], stack.swarm ? "the service list" : "the container list", sight);
  if (!list) return sight;
  if (stack.swarm) {
    sight.services = read_service_sights(*list, stack.name);
  } else {
    sight.containers = read_container_sights(*list, stack.name);
  }
  if (stack.with_record) {
    std::optional<Json> record = look_get(api, paths[1], "the stack record", sight);
    // When the record cannot be read, the lists are cleared so that a sight with a problem holds
    // nothing else.
    if (!record) {
      sight.containers.clear();
      sight.services.clear();
      return sight;
    }
    read_record_sight(*record, sight);
  }
  return sight;
}

std::string still_deploying_line(const std::string& name, const std::string& what,
                                 const std::string& message) {
  return "Stack " + printable_text(name) + " : still deploying; Portainer refused " + what +
         " until its deploy has ended (" + printable_text(message) + ")";
}

void watch_started_or_stopped(const PortainerApi& api, Platform& platform,
                              const WatchTiming& timing, const std::vector<WatchedStack>& stacks,
                              bool start) {
  if (stacks.empty()) return;
  platform.console.out(std::string("Watching until ") +
                       (start ? "every container runs" : "nothing is left running") + " (" +
                       window_text(timing) + ")\n");
  // The pointers refer into |stacks|, which is not changed while the watch runs.
  std::vector<const WatchedStack*> watched;
  for (const WatchedStack& stack : stacks) watched.push_back(&stack);
  const std::chrono::seconds grace = timing.grace;
  const std::vector<Judgement> judgements = watch_stacks(
      api, platform, timing, watched,
      [&](std::size_t, const StackSight& sight, RunningSince& since, auto now, bool last) {
        return start ? judge_running(sight, since, now, grace, last) : judge_stopped(sight, last);
      });
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    const Judgement& judgement = judgements[i];
    const std::string name = printable_text(stacks[i].name);
    const std::string detail = printable_text(judgement.detail);
    switch (judgement.verdict) {
      case Verdict::kDone:
        say_outcome(
            platform, kDoneMark,
            "Stack " + name + " : " + (start ? "running" : "stopped") + " (" + detail + ")");
        break;
      case Verdict::kUnknown:
        say_outcome(platform, kUnknownMark,
                    "Stack " + name + " : started, health not known yet (" + detail + ")");
        break;
      case Verdict::kStillDeploying:
        api.report_item_failure(
            still_deploying_at_deadline(api, stacks[i].name, stacks[i].endpoint, timing),
            kFailedMark);
        break;
      // Failed verdicts, and any other verdict, are reported as failures with the last detail
      // seen.
      default:
        api.report_item_failure(
            "Stack " + name + " : " +
                (start ? "not running after the start: " : "not stopped after the stop: ") + detail,
            kFailedMark);
    }
  }
}

void watch_redeploys(const PortainerApi& api, Platform& platform, const WatchTiming& timing,
                     const std::vector<RedeployWatch>& redeploys) {
  if (redeploys.empty()) return;
  platform.console.out("Watching the redeploys (" + window_text(timing) + ")\n");
  std::vector<const WatchedStack*> watched;
  // Built in the order of |redeploys|, so the judge's index i selects the matching |before|.
  for (const RedeployWatch& redeploy : redeploys) watched.push_back(&redeploy.stack);
  const std::chrono::seconds grace = timing.grace;
  const std::vector<Judgement> judgements = watch_stacks(
      api, platform, timing, watched,
      [&](std::size_t i, const StackSight& sight, RunningSince& since, auto now, bool last) {
        return judge_redeployed(redeploys[i].before, sight, since, now, grace, last);
      });
  for (std::size_t i = 0; i < redeploys.size(); ++i) {
    const Judgement& judgement = judgements[i];
    const std::string name = printable_text(redeploys[i].stack.name);
    const std::string detail = printable_text(judgement.detail);
    switch (judgement.verdict) {
      case Verdict::kDone:
        say_outcome(platform, kDoneMark, name + ": redeployed (" + detail + ")");
        break;
      // A redeploy that changed nothing is not a failure; it is shown with the done mark and the
      // reason.
      case Verdict::kUnchanged:
        say_outcome(platform, kDoneMark, name + ": unchanged: " + detail);
        break;
      case Verdict::kUnknown:
        say_outcome(platform, kUnknownMark,
                    name + ": redeployed, health not known yet (" + detail + ")");
        break;
      case Verdict::kStillDeploying:
        api.report_item_failure(still_deploying_at_deadline(api, redeploys[i].stack.name,
                                                            redeploys[i].stack.endpoint, timing),
                                kFailedMark);
        break;
      default:
        api.report_item_failure(name + ": redeploy failed: " + detail, kFailedMark);
    }
  }
}

}  // namespace pctl
