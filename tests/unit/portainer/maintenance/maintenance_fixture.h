#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "portainer/api.h"
#include "support/fake_platform.h"

namespace pctl::testing {

inline constexpr const char* kMaintenanceBase = "http://pt.test/api";
inline constexpr const char* kGotifyUrl = "http://gotify.test/message";
inline const std::string kOk = "\x1b[92m\xE2\x9C\x94\x1b[0m";
inline const std::string kErr = "\x1b[91m\xE2\x9C\x96\x1b[0m";
inline const std::string kHide = "\x1b[?25l";
inline const std::string kShow = "\x1b[?25h";

/// A client of a site with the endpoints m-s (1, up) and rpi5 (3, down), the stacks web,
/// gitea and vault on m-s, and on m-s the containers Alpha, nginx, portainer, web, web-db,
/// web_worker (offered), a Swarm task container app.1.x and runner-7 (not offered). Gotify is
/// configured.
class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest();
  static std::string url(const std::string& path) { return kMaintenanceBase + path; }
  PortainerApi& client();
  /// Expects the image-status request of container or service |id| and answers it.
  FakeHttp::Expectation& expect_image_status(const std::string& kind, const std::string& id);
  /// The requests sent after the inventory was loaded, as "METHOD URL".
  std::vector<std::string> requests_after_load() const;
  /// The bodies of the Gotify messages sent.
  std::vector<std::string> gotify_messages() const;

  FakePlatform fake_;
  FakeSecretStore store_;
  Args args_;
  std::unique_ptr<PortainerApi> client_;
  std::size_t load_requests_ = 0;
};

}  // namespace pctl::testing
