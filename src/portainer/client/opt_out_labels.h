#pragma once

#include <string_view>

namespace pctl {

/// This tool's own label that keeps a container or service out of its update runs
/// (`portainerctl.update=false`).
inline constexpr std::string_view kOwnOptOutLabel = "portainerctl.update";

/// True when the label |name| is one by which an image updater is told to leave a container or
/// service alone: Watchtower's `com.centurylinklabs.watchtower.enable`, What's up Docker's
/// `wud.watch`, Diun's `diun.enable` or this tool's own.
bool is_opt_out_label_name(std::string_view name);

/// True when a label's |value| is "false" in any case, nothing around it.
bool is_false_label_value(std::string_view value);

/// True when the label |name| with |value| opts its container or service out of update runs: an
/// opt-out label (is_opt_out_label_name) whose value is false (is_false_label_value).
bool opts_out(std::string_view name, std::string_view value);

}  // namespace pctl
