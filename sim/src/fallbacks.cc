/*
 * An unmatched Portainer route answers 405 with an empty body on a wrong method, or Go's not-found
 * otherwise; Vault always answers not-found.
 */
#include "http_reply.h"
#include "routes.h"

namespace pctl::sim {

void portainer_fallback(Call& call, bool method_mismatch) {
  if (method_mismatch) {
    reply_empty(call.res, 405);
  } else {
    reply_go_not_found(call.res);
  }
}

void vault_fallback(Call& call, bool) { reply_go_not_found(call.res); }

}  // namespace pctl::sim
