#include "util/secret_values.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/shown_address.h"
#include "util/text.h"

namespace pctl {
namespace {

std::mutex values_mutex;
std::vector<std::string>& values() {
  static std::vector<std::string> kept;
  return kept;
}

void keep(std::string value) {
  std::vector<std::string>& kept = values();
  if (value.empty() || std::find(kept.begin(), kept.end(), value) != kept.end()) return;
  kept.push_back(std::move(value));
  // A value that holds another is replaced first, whole.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

}  // namespace

void mask_secret_value(std::string_view value) {
  std::lock_guard lock(values_mutex);
  keep(std::string(value));
  keep(percent_encode(value));
}

std::string with_secret_values_masked(std::string text) {
  std::lock_guard lock(values_mutex);
  const std::string mask(kAddressMask);
  for (const std::string& value : values()) {
    if (value == mask) continue;
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + mask.size())) {
      text.replace(at, value.size(), mask);
    }
  }
  return text;
}

void forget_secret_values() {
  std::lock_guard lock(values_mutex);
  values().clear();
}

}  // namespace pctl
