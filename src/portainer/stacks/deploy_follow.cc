/*
 * Follows a stack's deploy after its create answer. It reads the deploy state from the answer and,
 * if the stack is deploying and has an Id, polls its record until it leaves that state or the
 * watch window ends. It then prints success, or reports a failed deploy or one still running. The
 * stack is shown on the watch board only while it is being polled.
 */
#include "portainer/stacks/deploy_follow.h"

#include "platform/os/watch_board.h"
#include "portainer/api.h"
#include "portainer/stacks/deploy_state.h"
#include "util/text.h"

namespace pctl {
namespace {

// The time limit passed to each GET of the stack record.
constexpr int kRecordTimeout = 30;

}  // namespace

std::string still_deploying_at_deadline(const PortainerApi& api, const std::string& name,
                                        long long endpoint, const WatchTiming& timing) {
  // The endpoint's listed name is preferred, then the current endpoint name, then the bare id
  // number.
  const std::string* endpoint_name = api.endpoints.by_id.find(static_cast<Id>(endpoint));
  return "Stack " + printable_text(name) + ": still deploying after " +
         std::to_string(timing.window.count()) +
         " s; Portainer goes on with it in the background: look again with portainerctl -a "
         "list_stacks -t " +
         printable_text(api.args.site.value_or("portainer")) + " -e " +
         printable_text(endpoint_name ? *endpoint_name
                                      : api.endpoint_name.value_or(std::to_string(endpoint))) +
         ", which names it \"" + printable_text(name) + " (deploying)\" until it has ended and \"" +
         printable_text(name) + " (error)\" if it failed";
}

DeployOutcome follow_created_deploy(const PortainerApi& api, Platform& platform,
                                    const WatchTiming& timing, const Json& answer,
                                    const std::string& name) {
  DeployState state = read_deploy_state(answer);
  // A server that answers after the deploy: nothing to follow, nothing to add.
  if (state.phase == DeployPhase::kSettled) return DeployOutcome::kDeployed;
  auto id = answer.find("Id");
  // A missing or non-integer Id counts as 0: a deploying answer without an id is not polled and
  // goes straight to the still-deploying line.
  const long long stack_id =
      id != answer.end() && id->is_number_integer() ? id->get<long long>() : 0;
  const std::string shown = printable_text(name);
  const std::string board = "stack " + shown;
  std::string last_problem;
  if (state.phase == DeployPhase::kDeploying && stack_id != 0) {
    platform.console.out("    > Stack " + shown +
                         " is deploying in the background; following it (up to " +
                         std::to_string(timing.window.count()) + " s)\n");
    note_watched_item(board, "deploying (Status 3)");
    const std::string path = "/stacks/" + std::to_string(stack_id);
    // The check returns true to stop watching; each false keeps polling and, unless the record was
    // read, records why in last_problem.
    watch_until_settled(platform.clock, timing, 1, 1, [&](std::size_t) {
      try {
        ApiGetResult record = api._api_get(path, kRecordTimeout);
        if (const int* status = std::get_if<int>(&record)) {
          // A record gone while deploying: Portainer removed the stack.
          if (*status == 404) {
            // A 404 while deploying is taken as a failed deploy, with this text as its message.
            state = {DeployPhase::kFailed, 0, "the stack's record is gone (status 404)"};
            return true;
          }
          // Any other status keeps polling and is kept as the last problem.
          last_problem = "its record answered status " + std::to_string(*status);
          return false;
        }
        // Polling stops once the record shows any state other than deploying.
        state = read_deploy_state(std::get<Json>(record));
      } catch (const TransportError& e) {
        // Transport and data errors do not end the watch; only the latest one is kept for the
        // report.
        last_problem = e.what();
        return false;
      } catch (const DataError& e) {
        last_problem = e.what();
        return false;
      }
      return state.phase != DeployPhase::kDeploying;
    });
    // The board entry is removed whether the deploy settled or the window ran out.
    forget_watched_item(board);
  }
  switch (state.phase) {
    case DeployPhase::kSettled:
      platform.console.out("\x1b[92m\xE2\x9C\x94\x1b[0m Stack " + shown + " deployed\n");
      platform.log.info("Stack " + shown + " deployed");
      return DeployOutcome::kDeployed;
    case DeployPhase::kFailed:
      api.report_item_failure(
          "Stack " + shown + ": the deploy failed: " +
              printable_text(state.message.empty() ? std::string("no message") : state.message),
          "\x1b[91m\xE2\x9C\x96\x1b[0m ");
      return DeployOutcome::kFailed;
    case DeployPhase::kDeploying:
      break;
  }
  // The endpoint id comes from the answer, and is 0 when absent.
  auto endpoint = answer.find("EndpointId");
  std::string line = still_deploying_at_deadline(
      api, name,
      endpoint != answer.end() && endpoint->is_number_integer() ? endpoint->get<long long>() : 0,
      timing);
  // For example, a last look that got status 500 adds "; the last look: its record answered status
  // 500".
  if (!last_problem.empty()) line += "; the last look: " + printable_text(last_problem);
  api.report_item_failure(line, "\x1b[91m\xE2\x9C\x96\x1b[0m ");
  return DeployOutcome::kStillDeploying;
}

}  // namespace pctl
