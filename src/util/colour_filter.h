#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// Takes colour and underline out of text bound for a terminal (https://no-color.org): select-
/// graphic-rendition sequences lose their colour parameters (30-49, 90-107, 38/48/58 with their
/// arguments, 59) and their underline ones (4, 4:n, 24); a sequence left with nothing is dropped.
/// Other attributes (reverse, dim, bold) stay, and so does the reset that ends them; a reset that
/// would only end a colour or an underline is dropped too. Keeps that state across calls, so one
/// filter serves one stream.
class ColourFilter {
 public:
  std::string filter(std::string_view text);

 private:
  bool attributes_open_ = false;  // an underline or similar is on and needs its reset
};

}  // namespace pctl
