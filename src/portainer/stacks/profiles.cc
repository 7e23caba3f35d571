/*
 * Holds fixed lists of stack names for a few endpoint names and builds each profile by appending
 * an endpoint's own list to the basic one. stack_profile and profiled_endpoints name the same
 * endpoints and must change together, with "nas" dropped from both in upload mode.
 */
#include "portainer/stacks/profiles.h"

namespace pctl {
namespace {

const std::vector<std::string> kBasicStacks = {"pihole", "nginx",          "mosquitto",
                                               "webhub", "authentik",      "bitwarden",
                                               "mailu3", "home-assistant", "homepage"};

const std::vector<std::string> kNasAdditions = {"gitlab",  "bookstack", "dockermon",
                                                "gitea",   "grafana",   "immich",
                                                "jupyter", "kestra",    "mealie"};

const std::vector<std::string> kRpi5Additions = {"gitlab", "bookstack", "gitea"};

const std::vector<std::string> kMServerAdditions = {
    "immich",      "zabbix-server", "gitea",     "unifibrowser", "mediacenter", "watchtower",
    "wazuh",       "octoprint",     "motioneye", "kestra",       "bookstack",   "wud",
    "uptime-kuma", "registry",      "regsync",   "dockermon",    "grafana",     "nextcloud",
    "semaphore",   "node-red",      "test",      "jupyter",      "paperless",   "mealie",
    "n8n",         "ollama",        "rancher"};

// Copies the basic list, leaving the constants unchanged; a name in both lists would appear twice,
// as nothing removes duplicates.
std::vector<std::string> basic_plus(const std::vector<std::string>& additions) {
  std::vector<std::string> stacks = kBasicStacks;
  stacks.insert(stacks.end(), additions.begin(), additions.end());
  return stacks;
}

}  // namespace

std::optional<std::vector<std::string>> stack_profile(const std::string& endpoint_name,
                                                      bool upload_mode) {
  if (endpoint_name == "rack") return basic_plus(kNasAdditions);
  if (endpoint_name == "m-server") return basic_plus(kMServerAdditions);
  if (endpoint_name == "rpi5") return basic_plus(kRpi5Additions);
  // "nas" shares the list of "rack", but only outside upload mode; in upload mode it falls through
  // to nullopt.
  if (endpoint_name == "nas" && !upload_mode) return basic_plus(kNasAdditions);
  return std::nullopt;
}

std::vector<std::string> profiled_endpoints(bool upload_mode) {
  if (upload_mode) return {"rack", "m-server", "rpi5"};
  return {"rack", "m-server", "rpi5", "nas"};
}

}  // namespace pctl
