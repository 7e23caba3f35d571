#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// What is shown in place of a credential.
inline constexpr std::string_view kSecretMask = "********";

/// Whether a setting or field called |name| holds a credential: its name says password, token,
/// secret or key, in any case.
bool names_a_secret(std::string_view name);

/// Whether a setting called |name| holds an address: its name ends in URL or ADDR, in any case
/// (PORTAINER_URL, GOTIFY_URL, VAULT_ADDR, PORTAINER_GIT_URL).
bool names_an_address(std::string_view name);

/// |value| as it may be shown for the setting |name|: the mask when the name says credential,
/// the address without its password and query values (shown_address) when it says address.
std::string shown_setting_value(std::string_view name, const std::string& value);

}  // namespace pctl
