// The client of a site as its rooms make it up: the constructor builds each room's own parts
// before the site is selected and its inventory loaded.

#include "portainer/api.h"

#include "portainer/inventory/container_lists.h"
#include "portainer/stacks/stack_creation.h"

namespace pctl {

PortainerApi::PortainerApi(const std::string& site, Args& args_in, Platform& platform,
                           const Settings& settings)
    : args(args_in),
      platform_(platform),
      jobs_(settings.request_jobs),
      ca_file_(settings.ca_file),
      portainer_url_(settings.portainer_url),
      portainer_pins_(settings.portainer_pins),
      gotify_pins_(settings.gotify_pins),
      portainer_token_(settings.portainer_token),
      gotify_url_(settings.gotify_url),
      gotify_token_(settings.gotify_token),
      max_body_bytes_(settings.max_response_bytes),
      opt_out_labels_(settings.opt_out_labels),
      container_lists_(std::make_unique<ContainerLists>(*this, platform)),
      stack_creation_(std::make_unique<StackCreation>(*this, platform, settings)) {
  if (args.endpoint_id) endpoint_id = *args.endpoint_id;
  get_site(site);
  load_container_triples();
}

PortainerApi::~PortainerApi() = default;

}  // namespace pctl
