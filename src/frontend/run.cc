#include "frontend/run.h"

#include "frontend/actions.h"
#include "frontend/interrupt.h"
#include "frontend/options.h"
#include "frontend/startup.h"
#include "frontend/update_check.h"
#include "frontend/version.h"
#include "platform/platform.h"
#include "portainer/api.h"
#include "run/exit.h"
#include "run/settings.h"
#include "util/text.h"

namespace pctl {
namespace {

/// The site the client is built for: PORTAINER_SITE of the configuration (which holds --site when
/// it was given). A hand-edited file may spell the key in another case or lack it.
std::string configured_site(const Config& config) {
  return config.text_any_case("PORTAINER_SITE").value_or("portainer");
}

int run_action(Session& session, Platform& platform) {
  Args& args = session.args;
  if (!args.action) {
    set_interrupt_frame("the action menu");
    choose_action_from_menu(args, platform);
    refuse_check_outside_update_actions(args);
    refuse_wait_outside_watched_actions(args);
  }
  set_interrupt_frame("building the client");
  PortainerApi client(configured_site(session.config), args, platform, session.settings);
  if (args.debug) client._debug = true;
  set_interrupt_frame("running the action");
  ActionContext context{args, session.config, session.settings.paths.config, client, platform};
  int code = dispatch_action(args.action.value_or(""), context);
  // An item that could not be done outweighs what the rest found.
  if (client.item_failed() && (code == kExitOk || code == kExitOutdated)) code = kExitFailure;
  return code;
}

/// Records in the log why the run ends with |code|; a log not opened yet drops the record.
void log_outcome(Platform& platform, int code, const std::string& why) {
  if (code == kExitOk || code == kExitOutdated) return;
  platform.log.error("The run ended with status " + std::to_string(code) + ": " + why);
}

}  // namespace

int run_main(const std::vector<std::string>& words, Platform& platform) {
  const ConsoleSettings shown = read_console_settings(platform.env);
  platform.console.set_colours(shown.colours);
  platform.console.set_dumb_terminal(shown.dumb_terminal);
  if (names_long_flag(words, "--version")) {
    // Before anything else of the start-up: no file is written, no secret store contacted.
    platform.console.out(std::string("portainerctl ") + kVersion + "\n");
    return kExitOk;
  }
  try {
    Session session = run_startup(words, platform);
    const int code = run_action(session, platform);
    log_outcome(platform, code, "an item could not be done (see above)");
    return code;
  } catch (const ExitRequest& request) {
    log_outcome(platform, request.code, "ended early; the line printed before says why");
    return request.code;
  } catch (const FatalError& error) {
    // Messages may quote server text (names, reason phrases, decoder excerpts).
    const std::string line = printable_text(error.what());
    platform.console.err(line + "\n");
    log_outcome(platform, error.code(), line);
    return error.code();
  } catch (const std::exception& error) {
    const std::string line = "Error: " + printable_text(error.what());
    platform.console.err(line + "\n");
    log_outcome(platform, kExitFailure, line);
    return kExitFailure;
  }
}

}  // namespace pctl
