/*
 * Builds a site's settings: PORTAINER_URL from the environment overrides the built-in address, and
 * only the sites "portainer" and "port" get a key path, such as "port/token".
 */
#include "portainer/inventory/sites.h"

#include "platform/os/env.h"

namespace pctl {

SiteSettings site_settings(const std::string& site, const Env& env) {
  SiteSettings settings;
  const char* built_in = site == "port" ? kSecondApiAddress : kPrimaryApiAddress;
  settings.base_url = env.get("PORTAINER_URL").value_or(built_in);
  if (site == "portainer" || site == "port") settings.key_path = site + "/token";
  return settings;
}

}  // namespace pctl
