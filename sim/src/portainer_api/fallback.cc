/*
 * Picks between the two replies for a path no route takes, using only the router's method_mismatch
 * flag.
 */
#include "portainer_api/routes.h"
#include "server/reply.h"

namespace pctl::sim {

void portainer_fallback(Call& call, bool method_mismatch) {
  if (method_mismatch) {
    reply_empty(call.res, 405);
  } else {
    reply_go_not_found(call.res);
  }
}

}  // namespace pctl::sim
