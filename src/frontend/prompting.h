#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/config.h"
#include "run/args.h"
#include "run/dialog_end.h"

namespace pctl {

class PortainerApi;
struct Platform;

/// A field an action needs, with the label its prompt shows.
struct FieldToAsk {
  std::string field;  // site, endpoint_id, stack, stack_mode, deploy_mode
  std::string label;
};

/// Where the stack dialog puts pihole in the selection it hands back: first, so the stacks that
/// resolve names through it find it running; last for a deletion, which takes it away after them.
enum class PiholePlace { kFirst, kLast };

/// What every action handler gets; the prompting reads and writes it too.
struct ActionContext {
  Args& args;
  Config& config;
  const std::string& config_path;
  PortainerApi& client;
  Platform& platform;
};

/// Settles |fields| in order: a field the command line gave is kept, a missing one is asked for;
/// answers go into args and the configuration. A new site switches the client. The configuration
/// file is rewritten in the prompt form at the end, also when nothing was asked.
Args& prompt_missing_args(ActionContext& context, const std::vector<FieldToAsk>& fields,
                          PiholePlace pihole = PiholePlace::kFirst);

}  // namespace pctl
