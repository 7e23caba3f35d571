#include "util/secret_names.h"

#include <algorithm>
#include <cctype>

namespace pctl {

bool names_a_secret(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"password", "token", "secret", "key"}) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string shown_setting_value(std::string_view name, const std::string& value) {
  return names_a_secret(name) ? std::string(kSecretMask) : value;
}

}  // namespace pctl
