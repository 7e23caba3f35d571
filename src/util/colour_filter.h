#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// Takes the colour out of text bound for a terminal (https://no-color.org): select-graphic-
/// rendition sequences lose their colour parameters (30-49, 90-107, 38/48 with their arguments);
/// a sequence left with nothing is dropped. Other attributes (underline, reverse) stay, and so does
/// the reset that ends them; a reset that would only end a colour is dropped too. Keeps that state
/// across calls, so one filter serves one stream.
class ColourFilter {
 public:
  std::string filter(std::string_view text);

 private:
  bool attributes_open_ = false;  // an underline or similar is on and needs its reset
};

}  // namespace pctl
