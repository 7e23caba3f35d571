#pragma once

// A client over the fake platform, against the small site of support/small_site.h.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "portainer/api.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "support/small_site.h"

namespace pctl::testing {

inline constexpr const char* kStackBase = "http://pt.test/api";

class StackOpsTest : public ::testing::Test {
 protected:
  StackOpsTest() {
    fake_.env.set("PORTAINER_URL", kStackBase);
    fake_.env.set("PORTAINERCTL_REPO_DIR", "/clone");
    args_.client = &store_;
  }
  static std::string url(const std::string& path) { return kStackBase + path; }
  /// The client, built on first use; the small site is registered then unless |own_site_|.
  PortainerApi& client() {
    if (!client_) {
      if (!own_site_) register_small_site(fake_.http, kStackBase);
      client_ = std::make_unique<PortainerApi>("portainer", args_, fake_.platform,
                                               read_settings(fake_.platform.env));
      built_after_ = fake_.http.requests().size();
      fake_.out_stream.str("");
    }
    return *client_;
  }
  /// "METHOD URL" of the requests sent after construction.
  std::vector<std::string> sent() const {
    auto lines = fake_.http.request_lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(built_after_), lines.end()};
  }
  static std::string label_filter(int endpoint, const std::string& stack) {
    return url("/endpoints/" + std::to_string(endpoint) +
               "/docker/containers/json?all=1&filters=%7B%22label%22%3A%20%5B%22"
               "com.docker.compose.project%3D" +
               stack + "%22%5D%7D");
  }

  FakePlatform fake_;
  FakeSecretStore store_;
  Args args_;
  bool own_site_ = false;
  std::unique_ptr<PortainerApi> client_;
  std::size_t built_after_ = 0;
};

}  // namespace pctl::testing
