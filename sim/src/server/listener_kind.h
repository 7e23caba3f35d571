#pragma once

#include <optional>
#include <string_view>

namespace pctl::sim {

/// The three servers the simulator plays, one loopback listener each.
enum class ListenerKind { kPortainer, kVault, kGotify };

inline constexpr ListenerKind kAllListeners[] = {ListenerKind::kPortainer, ListenerKind::kVault,
                                                 ListenerKind::kGotify};

/// "portainer", "vault", "gotify".
std::string_view listener_name(ListenerKind kind);
std::optional<ListenerKind> parse_listener(std::string_view name);

}  // namespace pctl::sim
