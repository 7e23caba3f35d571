#include "portainer/inventory/json_listing.h"

namespace pctl {

std::string listing_json(const Json& document) {
  std::string text = document.dump(-1, ' ', true, Json::error_handler_t::replace);
  // The one control character the ASCII escaping keeps raw; it can only stand inside a string.
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    if (c == '\x7f') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out + "\n";
}

}  // namespace pctl
