#include "portainer/client/opt_out_labels.h"

#include <algorithm>
#include <array>

namespace pctl {

bool is_opt_out_label_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {
      "com.centurylinklabs.watchtower.enable", "wud.watch", "diun.enable", kOwnOptOutLabel};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool is_false_label_value(std::string_view value) {
  constexpr std::string_view kFalse = "false";
  return std::equal(value.begin(), value.end(), kFalse.begin(), kFalse.end(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

bool opts_out(std::string_view name, std::string_view value) {
  return is_false_label_value(value) && is_opt_out_label_name(name);
}

}  // namespace pctl
