// The client of a site as its rooms make it up: the constructor builds each room's own parts
// before the site is selected and its inventory loaded.

#include "portainer/api.h"

#include "portainer/inventory/container_lists.h"
#include "portainer/stacks/stack_creation.h"

namespace pctl {

PortainerApi::PortainerApi(const std::string& site, Args& args_in, Platform& platform,
                           const Settings& settings)
    : args(args_in),
      watch_timing(pctl::watch_timing(settings)),
      platform_(platform),
      jobs_(settings.request_jobs),
      ca_file_(settings.ca_file),
      portainer_url_(settings.portainer_url),
      portainer_pins_(settings.portainer_pins),
      portainer_token_(settings.portainer_token),
      gotify_{settings.gotify_url, settings.gotify_token, settings.gotify_pins, settings.ca_file},
      max_body_bytes_(settings.max_response_bytes),
      wait_window_seconds_(settings.wait_window_seconds),
      wait_poll_seconds_(settings.wait_poll_seconds),
      wait_grace_seconds_(settings.wait_grace_seconds),
      opt_out_labels_(settings.opt_out_labels),
      container_lists_(std::make_unique<ContainerLists>(*this, platform)),
      stack_creation_(std::make_unique<StackCreation>(*this, platform, settings)) {
  image_check_setting_ = settings.image_check;
  if (args.endpoint_id) endpoint_id = *args.endpoint_id;
  get_site(site);
  load_container_triples();
}

PortainerApi::~PortainerApi() = default;

void PortainerApi::gotify_message(const std::string& message) {
  send_gotify_message(platform_, gotify_, args.dry_run, message);
}

}  // namespace pctl
