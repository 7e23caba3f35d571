/*
 * Recognises the labels by which image updaters, and this tool, are told to skip a container or
 * service, and folds a stream of label readings into a bitmask. Each known label has a fixed index
 * that serves as its bit, so a later value for the same name overwrites an earlier one.
 */
#include "portainer/client/opt_out_labels.h"

#include <algorithm>
#include <array>

namespace pctl {

std::optional<std::size_t> opt_out_label_index(std::string_view name) {
  static constexpr std::array<std::string_view, kOptOutLabelCount> kNames = {
      "com.centurylinklabs.watchtower.enable", "wud.watch", "diun.enable", kOwnOptOutLabel};
  const auto found = std::find(kNames.begin(), kNames.end(), name);
  if (found == kNames.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kNames.begin());
}

bool is_false_label_value(std::string_view value) {
  constexpr std::string_view kFalse = "false";
  // Lengths must match, and each input char is compared with bit 0x20 set, so "FALSE" and "False"
  // both match "false".
  return std::equal(value.begin(), value.end(), kFalse.begin(), kFalse.end(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

bool opts_out(std::string_view name, std::string_view value) {
  return is_false_label_value(value) && opt_out_label_index(name).has_value();
}

void OptOutLabels::read(std::string_view name, std::optional<std::string_view> value) {
  const std::optional<std::size_t> index = opt_out_label_index(name);
  if (!index) return;
  const unsigned bit = 1u << *index;
  // A value that is not false, or no string at all, clears the bit, so a later such reading undoes
  // an earlier false one.
  if (value && is_false_label_value(*value)) {
    false_labels_ |= bit;
  } else {
    false_labels_ &= ~bit;
  }
}

}  // namespace pctl
