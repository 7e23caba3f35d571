/*
 * Decides from a setting's name how its value may be shown: a name holding a credential word gets
 * the fixed mask, a name ending in an address suffix goes through shown_address, any other value
 * passes unchanged. Both tests read an ASCII lower-cased copy of the name.
 */
#include "util/secret_names.h"

#include <algorithm>
#include <cctype>

#include "util/shown_address.h"

namespace pctl {

namespace {

std::string lower_case(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

}  // namespace

bool names_a_secret(std::string_view name) {
  const std::string folded = lower_case(name);
  for (const char* word : {"password", "token", "secret", "key"}) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

bool names_an_address(std::string_view name) {
  const std::string folded = lower_case(name);
  return folded.ends_with("url") || folded.ends_with("addr");
}

std::string shown_setting_value(std::string_view name, const std::string& value) {
  // The credential test runs first, so a name such as TOKEN_URL is masked whole, not shown as an
  // address.
  if (names_a_secret(name)) return std::string(kSecretMask);
  return names_an_address(name) ? shown_address(value) : value;
}

}  // namespace pctl
