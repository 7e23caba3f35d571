/*
 * Lists the stack names offered for creation, in ascending byte order, so "home-assistant" comes
 * before "homebox" because '-' sorts below 'b'.
 */
#include "frontend/stack_catalogue.h"

namespace pctl {

std::vector<std::string> stack_catalogue() {
  // Returned by value, so each caller gets its own vector to filter; the stack dialog erases the
  // stacks the endpoint already has.
  return {"authentik",    "bitwarden",  "bookstack",     "dockermon",
          "duplicati",    "fail2ban",   "gitea",         "gitlab",
          "grafana",      "grocy",      "hashicorp",     "home-assistant",
          "homebox",      "homepage",   "immich",        "influxdb",
          "jupyter",      "kestra",     "kopia",         "linkding",
          "linkwarden",   "mailu3",     "mealie",        "mediacenter",
          "mosquitto",    "motioneye",  "n8n",           "nebula",
          "nextcloud",    "nginx",      "node-red",      "octoprint",
          "ollama",       "onlyoffice", "paperless-ngx", "pihole",
          "portainer-ce", "rancher",    "registry",      "regsync",
          "repo_mirror",  "searxng",    "semaphore",     "unifibrowser",
          "uptime-kuma",  "watchtower", "wazuh",         "webhub",
          "wordpress",    "wud",        "zabbix-server"};
}

}  // namespace pctl
