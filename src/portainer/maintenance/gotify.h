#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace pctl {

/// Where update notices go and what they are sent with (GOTIFY_URL, GOTIFY_TOKEN, a secret, the
/// pins of PORTAINERCTL_GOTIFY_PIN and the bundle of SSL_CERT_FILE).
struct GotifyPeer {
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::string pins;
  std::optional<std::string> ca_file;
};

/// Sends |message| to |peer|, or prints the request instead on a |dry_run|; says so in one line
/// when it cannot (a setting missing, no answer, an answer other than 2xx).
void send_gotify_message(Platform& platform, const GotifyPeer& peer, bool dry_run,
                         const std::string& message);

}  // namespace pctl
