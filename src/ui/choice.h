#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace pctl {

/// One row of a dialog: the value it stands for and the label shown.
struct Choice {
  std::string value;
  std::string label;
};

/// The value of the "[Select ALL]" row, which stands for every other row of a checkbox dialog.
inline constexpr std::string_view kSelectAllValue = "__ALL__";

/// The "[Select ALL]" row.
inline Choice select_all_row() { return {std::string(kSelectAllValue), "[Select ALL]"}; }

/// Whether the ticked |values| of a checkbox dialog hold the "[Select ALL]" row.
inline bool selects_all(const std::vector<std::string>& values) {
  return std::find(values.begin(), values.end(), kSelectAllValue) != values.end();
}

}  // namespace pctl
