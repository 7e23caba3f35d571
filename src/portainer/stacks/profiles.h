#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pctl {

/// The stacks that the element "all" creates on the endpoint |endpoint_name|: "rack", "m-server",
/// "rpi5" and, except for uploads, "nas" have a profile (the basic stacks first, then the
/// endpoint's own). nullopt for any other endpoint.
std::optional<std::vector<std::string>> stack_profile(const std::string& endpoint_name,
                                                      bool upload_mode);

/// The endpoint names that have a profile in that mode, for messages.
std::vector<std::string> profiled_endpoints(bool upload_mode);

}  // namespace pctl
