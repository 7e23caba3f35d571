/*
 * Sets up the shared state of maintenance tests: environment variables for Portainer and Gotify,
 * args pointing at the fake secret store and endpoint m-s, and repeating answers for the endpoint,
 * stack and container inventory. client() builds the PortainerApi on first use from settings read
 * from the fake environment at that moment. A test that changes the environment must therefore
 * reset client_ before calling it again. client() also notes how many requests the load made and
 * empties the captured output, which the helpers below rely on.
 */
#include "maintenance_fixture.h"

#include <gtest/gtest.h>

#include "run/settings.h"

namespace pctl::testing {

MaintenanceTest::MaintenanceTest() {
  fake_.env.set("PORTAINER_URL", kMaintenanceBase);
  fake_.env.set("GOTIFY_URL", kGotifyUrl);
  fake_.env.set("GOTIFY_TOKEN", "AbCdEf-123456_7");
  args_.client = &store_;
  args_.endpoint_id = "m-s";
  // repeatedly() keeps these answers for every client built after a reset, each of which loads the
  // inventory again.
  fake_.http.expect("GET", url("/endpoints"))
      .reply(200,
             R"([{"Id": 1, "Name": "m-s", "Status": 1}, {"Id": 3, "Name": "rpi5", "Status": 2}])")
      .repeatedly();
  fake_.http.expect("GET", url("/stacks"))
      .reply(200, R"([{"Id": 6, "Name": "web", "EndpointId": 1},
                      {"Id": 5, "Name": "gitea", "EndpointId": 1},
                      {"Id": 7, "Name": "vault", "EndpointId": 1}])")
      .repeatedly();
  fake_.http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
      .reply(200, R"([{"Names": ["/web"], "Id": "w1", "Image": "web:1"},
                      {"Names": ["/portainer"], "Id": "p1", "Image": "portainer-ee:2.21"},
                      {"Names": ["/app.1.x"], "Id": "t1", "Image": "app:1"},
                      {"Names": ["/web-db"], "Id": "w2", "Image": "postgres:16"},
                      {"Names": ["/nginx"], "Id": "n1", "Image": "nginx:1"},
                      {"Names": ["/runner-7"], "Id": "r1", "Image": "runner:1"},
                      {"Names": ["/web_worker"], "Id": "w3", "Image": "worker:2"},
                      {"Names": ["/Alpha"], "Id": "a1", "Image": "alpha:3"}])")
      .repeatedly();
}

PortainerApi& MaintenanceTest::client() {
  if (!client_) {
    client_ = std::make_unique<PortainerApi>("portainer", args_, fake_.platform,
                                             read_settings(fake_.platform.env));
    // Requests up to here belong to the load; requests_after_load cuts them off by this count.
    load_requests_ = fake_.http.requests().size();
    fake_.out_stream.str("");
  }
  return *client_;
}

FakeHttp::Expectation& MaintenanceTest::expect_image_status(const std::string& kind,
                                                            const std::string& id) {
  return fake_.http.expect("GET",
                           url("/docker/1/" + kind + "/" + id + "/image_status?refresh=true"));
}

std::vector<std::string> MaintenanceTest::requests_after_load() const {
  std::vector<std::string> lines = fake_.http.request_lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(load_requests_));
  return lines;
}

std::vector<std::string> MaintenanceTest::gotify_messages() const {
  std::vector<std::string> messages;
  for (const HttpRequest& request : fake_.http.requests()) {
    if (request.url != kGotifyUrl) continue;
    const auto& form = std::get<FormBody>(request.body);
    // The message is the second form field, after the title; std::get and at throw if a Gotify
    // request carries another kind of body or fewer fields.
    messages.push_back(form.fields.at(1).second);
  }
  return messages;
}

}  // namespace pctl::testing
