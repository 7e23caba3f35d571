/*
 * Maps each ListenerKind to its lower-case name and back; parsing is an exact, case-sensitive
 * match against every kind's name.
 */
#include "server/listener_kind.h"

namespace pctl::sim {

std::string_view listener_name(ListenerKind kind) {
  switch (kind) {
    case ListenerKind::kPortainer:
      return "portainer";
    case ListenerKind::kVault:
      return "vault";
    case ListenerKind::kGotify:
      return "gotify";
  }
  // Only a value outside the three enumerators gets here.
  return "portainer";
}

std::optional<ListenerKind> parse_listener(std::string_view name) {
  for (ListenerKind kind : kAllListeners) {
    if (listener_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace pctl::sim
