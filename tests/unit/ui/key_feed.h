#pragma once

// Feeding terminal bytes to the widgets in their tests.

#include <chrono>
#include <string_view>
#include <vector>

#include "ui/keys.h"

namespace pctl::ui {

/// Feeds |bytes| as a terminal would send them, then lets the escape delay pass, so a trailing
/// ESC counts as the Escape key.
inline std::vector<Key> decode(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys = decoder.feed(bytes);
  for (const Key& key : decoder.elapse(std::chrono::milliseconds(25))) keys.push_back(key);
  return keys;
}

}  // namespace pctl::ui
