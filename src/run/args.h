#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/secrets/secret_store.h"

namespace pctl {

/// The parsed command line: one field per option. An option with a value that was not given holds
/// its default; where there is no default the field is empty (nullopt), which differs from "".
/// One record per run, shared by reference with the client and the prompting.
struct Args {
  std::optional<std::string> base;
  std::optional<std::string> site;
  std::optional<std::string> endpoint_id;
  std::optional<std::string> service_id;
  std::optional<std::vector<std::string>> stack;
  std::optional<std::string> action;
  bool autostart = false;
  bool update = false;
  bool debug = false;
  bool launcher = false;
  bool gpu = false;
  int timeout = 10;
  std::string deploy_mode = "git";
  std::optional<std::string> stack_mode;
  std::vector<std::string> excluded{"portainer", "nginx"};
  bool version = false;
  bool json = false;      // listings as JSON on standard output, start-up lines on standard error
  bool yes = false;       // the delete confirmation counts as given
  bool dry_run = false;   // changing requests are printed, not sent
  bool check = false;     // the update actions only report; the exit status tells the outcome
  bool wait = false;      // each update, redeploy, start or stop is watched until it took effect
  bool rollback = false;  // what fails its watch is put back (implies wait)

  /// The secret store connection made at start-up; owned by the start-up code.
  SecretStore* client = nullptr;
};

/// True when the stack selection |selection| holds the element "all" (every stack of the
/// endpoint); what an absent selection means is each caller's own rule.
inline bool selects_all_stacks(const std::vector<std::string>& selection) {
  return std::find(selection.begin(), selection.end(), "all") != selection.end();
}

}  // namespace pctl
