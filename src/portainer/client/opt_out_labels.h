#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pctl {

/// This tool's own label that keeps a container or service out of its update runs
/// (`portainerctl.update=false`).
inline constexpr std::string_view kOwnOptOutLabel = "portainerctl.update";

/// How many label names opt out (see opt_out_label_index).
inline constexpr std::size_t kOptOutLabelCount = 4;

/// Which of the labels by which an image updater is told to leave a container or service alone
/// |name| is (0 to kOptOutLabelCount - 1): Watchtower's `com.centurylinklabs.watchtower.enable`,
/// What's up Docker's `wud.watch`, Diun's `diun.enable` or this tool's own; nullopt for any other.
std::optional<std::size_t> opt_out_label_index(std::string_view name);

/// True when a label's |value| is "false" in any case, nothing around it.
bool is_false_label_value(std::string_view value);

/// True when the label |name| with |value| opts its container or service out of update runs: an
/// opt-out label (opt_out_label_index) whose value is false (is_false_label_value).
bool opts_out(std::string_view name, std::string_view value);

/// The labels of one container or service as they are read one after another; as in a decoded
/// object, the last value of a name that repeats is the one that counts.
class OptOutLabels {
 public:
  /// The label |name| with the text |value| (nullopt: a value that is no string).
  void read(std::string_view name, std::optional<std::string_view> value);
  /// Whether the labels read so far opt out.
  bool opted_out() const { return false_labels_ != 0; }

 private:
  /// One bit per opt-out label whose last value read is false.
  unsigned false_labels_ = 0;
};

}  // namespace pctl
