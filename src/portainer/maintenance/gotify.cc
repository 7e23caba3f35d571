#include "portainer/maintenance/gotify.h"

#include "portainer/client/dry_run.h"
#include "portainer/client/refusal.h"
#include "util/text.h"

namespace pctl {
namespace {

/// Gotify is a peer outside Portainer: a silent one must not hold the run.
constexpr int kGotifyTimeoutSeconds = 30;

}  // namespace

void send_gotify_message(Platform& platform, const GotifyPeer& peer, bool dry_run,
                         const std::string& message) {
  const std::optional<std::string>& url = peer.url;
  const std::optional<std::string>& key = peer.token;
  for (const auto& [setting, value] : {std::pair{"GOTIFY_URL", &url}, {"GOTIFY_TOKEN", &key}}) {
    if (!*value || (*value)->empty()) {
      platform.console.out(std::string("No notification sent: ") + setting + " is not set.\n");
      return;
    }
  }
  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers.emplace_back("X-Gotify-Key", *key);
  request.body =
      FormBody{{{"title", "Updates in Portainer"}, {"message", message}, {"priority", "5"}}};
  request.timeout_seconds = kGotifyTimeoutSeconds;
  request.ca_file = peer.ca_file;
  request.pinned_keys = peer.pins;
  request.trust_settings = {kGotifyPinSetting, "SSL_CERT_FILE", ""};
  if (dry_run) {
    platform.console.out(dry_run_line(request));
    return;
  }
  HttpResponse response;
  try {
    response = platform.http.send(request);
  } catch (const TransportError& e) {
    platform.console.out("No notification sent: " + printable_text(e.what()) + "\n");
    return;
  } catch (const MalformedRequest& e) {
    platform.console.out("No notification sent: " + printable_text(e.what()) + "\n");
    return;
  }
  platform.log.debug(response.body);
  // Only a 2xx answer means the message was taken; a redirect (http:// to https://, say) was not
  // followed, so nothing was delivered.
  if (response.status < 200 || response.status > 299) {
    platform.console.out("No notification sent: Gotify answered " + answer_reason(response) + "\n");
  }
}

}  // namespace pctl
