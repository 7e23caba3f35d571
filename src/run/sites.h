#pragma once

#include <optional>
#include <string>

namespace pctl {

inline constexpr const char* kPrimaryApiAddress = "https://127.0.0.1:9443/api";
inline constexpr const char* kSecondApiAddress = "https://127.0.0.1:9444/api";

/// Where a site's API lives and where its key comes from.
struct SiteSettings {
  std::string base_url;
  /// Secret store path of the key ("portainer/token", "port/token"); unset: the key is the
  /// PORTAINER_TOKEN environment variable.
  std::optional<std::string> key_path;
};

/// The settings of |site| ("portainer", "port" or any other name, compared exactly).
/// |portainer_url| (PORTAINER_URL), when set, replaces the address of every site (as api_address
/// gives it).
SiteSettings site_settings(const std::string& site,
                           const std::optional<std::string>& portainer_url);

/// |address| with the path "/api" when it has no path or only "/" (what a browser shows of a
/// Portainer server has no API: it lives under /api); any other address is kept as it is.
std::string api_address(const std::string& address);

/// Where the API key of |settings| comes from, as messages name it: "Vault secret
/// secret/portainer/token (field value)" or "PORTAINER_TOKEN".
std::string key_source(const SiteSettings& settings);

}  // namespace pctl
