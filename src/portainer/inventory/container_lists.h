#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "platform/os/ordered_fetch.h"
#include "portainer/client/container_list.h"
#include "portainer/client/id.h"

namespace pctl {

class PortainerApi;
struct Platform;

/// The Docker container lists the inventory asks for (of each endpoint that is up, of each stack),
/// through |api|: asked for, taken in order with a failed one said, and why the list of an
/// endpoint could not be had at the inventory load.
class ContainerLists {
 public:
  ContainerLists(const PortainerApi& api, Platform& platform);
  ContainerLists(const ContainerLists&) = delete;
  ContainerLists& operator=(const ContainerLists&) = delete;

  /// GET of a Docker container list, read for the fields the inventory keeps (see ContainerList).
  /// The failures of PortainerApi::_api_get. Safe from several threads at once.
  ContainerList get(const std::string& path) const;
  /// The answer to request |index| of |fetch|, the container list of |path|, logged; a transport
  /// or data failure is printed as the failed line of |path| (on standard error) and gives
  /// nullopt. |selected|: the list is one of an item the user asked for, which then failed.
  std::optional<ContainerList> take(OrderedFetch<ContainerList>& fetch, std::size_t index,
                                    const std::string& path, bool selected) const;
  /// The line for a container list of |path| that came but is no usable list: the request, then
  /// the status and the server's message.
  std::string unusable(const std::string& path, const ContainerList& list) const;

  /// Why the container list of an endpoint (by id) could not be had at the last inventory load:
  /// the request and the failure, or the status and the server's message. Empty when every list
  /// came. The load fills it.
  std::map<Id, std::string> failures;

 private:
  const PortainerApi& api_;
  Platform& platform_;
};

}  // namespace pctl
