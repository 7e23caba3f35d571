#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pctl {

/// What stands in an address where a credential was.
inline constexpr std::string_view kAddressMask = "***";

/// |address| as it may be printed or logged: the password of its user information shows as
/// "***" (the user name stays; a user part holding "/", "?" or "#" is masked too), each query value
/// as "***" (the names stay; an item without a name is masked whole), and a fragment is left out.
/// Takes URLs (scheme://[user[:password]@]host[/path][?query][#fragment], where everything between
/// "://" and the last "@" is user information, also when the address is otherwise malformed) and
/// scp-like addresses
/// ([user[:password]@]host:path). Anything else comes back as it is. Control characters are
/// kept: text that reaches a terminal still goes through printable_text.
std::string shown_address(std::string_view address);

/// |text| (a program's complaint, say) with every occurrence of |address| replaced by its shown
/// form, and every occurrence of its "user:password@" by "user:***@".
std::string with_address_masked(std::string text, std::string_view address);

/// The password of |address|'s user information as written (still percent-encoded); none when it
/// has none.
std::optional<std::string> address_password(std::string_view address);

/// |text| (a program's complaint, say) as it may be shown: every URL in it (from its scheme to the
/// next white space or quote) in its shown form, |address| masked as with_address_masked does,
/// and every secret value the run was given masked (with_secret_values_masked).
std::string with_addresses_masked(std::string text, std::string_view address);

}  // namespace pctl
