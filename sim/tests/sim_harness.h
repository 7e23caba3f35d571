#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "simulator.h"

namespace pctl::sim::testing {

/// True once |condition| holds, polled until a deadline of 5 seconds: for what the simulator
/// changes after its answer.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

/// Credentials and fixed ids of the test fixture.
inline constexpr const char* kAdminKey = "ptr_aW50ZWdyYXRpb24tdGVzdC1rZXktcG9ydGFpbmVyLTE=";
inline constexpr const char* kLimitedKey = "ptr_bGltaXRlZC10ZXN0LWtleS1wb3J0YWluZXItMDAwMDI=";
inline constexpr const char* kDeletedUserKey = "ptr_ZGVsZXRlZC11c2VyLWtleS1wb3J0YWluZXItMDAwMDM=";
inline constexpr const char* kVaultToken = "root-token";
inline constexpr const char* kGotifyToken = "Atest-token-001";
inline constexpr const char* kWebWebhook = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kBlogWebhook = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kWebAppService = "svcwebapp0000000000000001";
inline constexpr const char* kBlogAppContainer =
    "b10ca0000000000000000000000000000000000000000000000000000000001a";

/// The fixture most tests use: endpoints 1 "manager" (Swarm manager), 2 "plain" (compose),
/// 3 "down" (status 2), 4 "worker" (Swarm worker); stacks 1 web (Swarm, endpoint 1), 2 blog
/// (compose, endpoint 2), 3 notes (compose, inactive), 4 private (compose, image behind a
/// failing registry), 5 old (on the down endpoint).
std::string test_fixture_text();

/// An answer, or status -1 when no answer came (|error| says why).
struct Reply {
  int status = -1;
  std::string body;
  httplib::Headers headers;
  std::string error;

  nlohmann::ordered_json json() const;
  std::string header(const std::string& name) const;
};

/// A simulator started on free loopback ports for one test, and plain clients for it.
class SimHarness {
 public:
  explicit SimHarness(const std::string& fixture_text = test_fixture_text(),
                      SimulatorOptions options = {});

  Simulator& sim() { return *sim_; }
  /// Makes request() verify HTTPS listeners against this authority.
  void trust(const std::string& ca_file) { ca_file_ = ca_file; }

  /// A request to one listener; |path| includes any query. The Portainer API key header is
  /// added when |key| is not empty.
  Reply request(ListenerKind listener, const std::string& method, const std::string& path,
                const std::string& body = "", const std::string& content_type = "",
                const httplib::Headers& headers = {});
  /// Portainer with the admin key.
  Reply get(const std::string& path, const std::string& key = kAdminKey);
  Reply post(const std::string& path, const std::string& body = "",
             const std::string& content_type = "application/json",
             const std::string& key = kAdminKey);
  Reply put(const std::string& path, const std::string& body, const std::string& key = kAdminKey);
  Reply del(const std::string& path, const std::string& key = kAdminKey);

  /// A client for |listener| (HTTPS ones trust |ca_file|).
  std::unique_ptr<httplib::Client> client(ListenerKind listener, const std::string& ca_file = "");

  /// The containers of an endpoint as Docker lists them (all, no filter).
  nlohmann::ordered_json containers(int endpoint);

 private:
  std::unique_ptr<Simulator> sim_;
  std::string ca_file_;
};

}  // namespace pctl::sim::testing
