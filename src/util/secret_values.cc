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

/// A value this short is masked only where it stands alone (no letter or digit right before or
/// after it): a password "pa" must not turn every "password" of a message into "***ssword".
constexpr std::size_t kShortValue = 6;

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool stands_alone(const std::string& text, std::size_t at, std::size_t length) {
  const bool open_before = at == 0 || !is_word_character(text[at - 1]);
  const bool open_after = at + length >= text.size() || !is_word_character(text[at + length]);
  return open_before && open_after;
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
    const bool short_value = value.size() < kShortValue;
    for (std::size_t at = text.find(value); at != std::string::npos;) {
      if (short_value && !stands_alone(text, at, value.size())) {
        at = text.find(value, at + 1);
        continue;
      }
      text.replace(at, value.size(), mask);
      at = text.find(value, at + mask.size());
    }
  }
  return text;
}

void forget_secret_values() {
  std::lock_guard lock(values_mutex);
  values().clear();
}

}  // namespace pctl
