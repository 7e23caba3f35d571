#pragma once

#include <optional>
#include <string_view>

namespace pctl::sim {

/// Which Portainer the simulator plays: Business (image status routes, stack webhooks of stacks
/// that are not git-based, webhooks that pull as the stack's settings say) or Community (none of
/// these; a webhook redeploys a git stack only for a new commit).
enum class Edition { kBusiness, kCommunity };

/// "be" or "ce", as the command line and the fixture write it.
std::optional<Edition> parse_edition(std::string_view text);
/// What Portainer calls it in /api/system/version: "EE" or "CE".
const char* edition_label(Edition edition);

}  // namespace pctl::sim
