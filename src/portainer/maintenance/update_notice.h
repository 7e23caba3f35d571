#pragma once

#include <string>
#include <vector>

namespace pctl {

/// The notification text: |prefix| and the |updated| names, then the names whose update
/// Portainer refused. With no refusals this is |prefix| and the names, even when there are none.
std::string update_notice(const std::string& prefix, const std::vector<std::string>& updated,
                          const std::vector<std::string>& failed);

/// The same with the items that failed their watch after the update (--wait), each "name (what
/// happened)": "...; failed after the update: web (unhealthy, rolled back)". Without any it is
/// the text above.
std::string update_notice(const std::string& prefix, const std::vector<std::string>& updated,
                          const std::vector<std::string>& failed,
                          const std::vector<std::string>& failed_after);

}  // namespace pctl
