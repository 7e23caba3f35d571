#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// What stands in an address where a credential was.
inline constexpr std::string_view kAddressMask = "***";

/// |address| as it may be printed or logged: the password of its user information shows as
/// "***" (the user name stays), each query value as "***" (the names stay; an item without a
/// name is masked whole), and a fragment is left out. Takes URLs
/// (scheme://[user[:password]@]host[/path][?query][#fragment]) and scp-like addresses
/// ([user[:password]@]host:path). Anything else comes back as it is. Control characters are
/// kept: text that reaches a terminal still goes through printable_text.
std::string shown_address(std::string_view address);

/// |text| (a program's complaint, say) with every occurrence of |address| replaced by its shown
/// form, and every occurrence of its "user:password@" by "user:***@".
std::string with_address_masked(std::string text, std::string_view address);

}  // namespace pctl
