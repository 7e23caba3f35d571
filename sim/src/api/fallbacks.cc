#include "api/routes.h"
#include "server/reply.h"

namespace pctl::sim {

void portainer_fallback(Call& call, bool method_mismatch) {
  if (method_mismatch) {
    reply_empty(call.res, 405);
  } else {
    reply_go_not_found(call.res);
  }
}

void vault_fallback(Call& call, bool) { reply_go_not_found(call.res); }

void gotify_fallback(Call& call, bool) {
  // Gin's 404: text without a line feed, also for a known path with another method.
  call.res.status = 404;
  call.res.set_content("404 page not found", "text/plain");
}

}  // namespace pctl::sim
