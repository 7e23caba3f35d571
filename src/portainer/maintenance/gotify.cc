#include "portainer/api.h"
#include "portainer/client/dry_run.h"
#include "portainer/client/refusal.h"
#include "portainer/maintenance/update_notice.h"
#include "util/text.h"

namespace pctl {
namespace {

/// Gotify is a peer outside Portainer: a silent one must not hold the run.
constexpr int kGotifyTimeoutSeconds = 30;

}  // namespace

void PortainerApi::gotify_message(const std::string& message) {
  const std::optional<std::string>& url = gotify_url_;
  const std::optional<std::string>& key = gotify_token_;
  for (const auto& [setting, value] : {std::pair{"GOTIFY_URL", &url}, {"GOTIFY_TOKEN", &key}}) {
    if (!*value || (*value)->empty()) {
      platform_.console.out(std::string("No notification sent: ") + setting + " is not set.\n");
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
  request.ca_file = ca_file_;
  request.pinned_keys = gotify_pins_;
  request.trust_settings = {kGotifyPinSetting, "SSL_CERT_FILE", ""};
  if (args.dry_run) {
    platform_.console.out(dry_run_line(request));
    return;
  }
  HttpResponse response;
  try {
    response = platform_.http.send(request);
  } catch (const TransportError& e) {
    platform_.console.out("No notification sent: " + printable_text(e.what()) + "\n");
    return;
  } catch (const MalformedRequest& e) {
    platform_.console.out("No notification sent: " + printable_text(e.what()) + "\n");
    return;
  }
  platform_.log.debug(response.body);
  // Only a 2xx answer means the message was taken; a redirect (http:// to https://, say) was not
  // followed, so nothing was delivered.
  if (response.status < 200 || response.status > 299) {
    platform_.console.out("No notification sent: Gotify answered " + answer_reason(response) +
                          "\n");
  }
}

}  // namespace pctl
