#pragma once

#include <string>

namespace pctl {

/// One row of a dialog: the value it stands for and the label shown.
struct Choice {
  std::string value;
  std::string label;
};

}  // namespace pctl
