/*
 * Maps the edition words to Edition and back to the label the version route reports.
 */
#include "world/edition.h"

namespace pctl::sim {

std::optional<Edition> parse_edition(std::string_view text) {
  if (text == "be") return Edition::kBusiness;
  if (text == "ce") return Edition::kCommunity;
  return std::nullopt;
}

const char* edition_label(Edition edition) { return edition == Edition::kCommunity ? "CE" : "EE"; }

}  // namespace pctl::sim
