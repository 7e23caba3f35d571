/*
 * Registers canned answers on a FakeHttp for one site's API, so unit tests can run actions against
 * it without a network. Each expect, reply and repeatedly chain answers the same request any
 * number of times. The data carries edge cases on purpose: a stack on endpoint 77, which is not in
 * the endpoint list; webhooks inside AutoUpdate, at top level, empty or absent; a container
 * without Names; and a name with a non-ASCII character.
 */
#include "support/small_site.h"

namespace pctl::testing {

void register_small_site(FakeHttp& http, const std::string& base) {
  http.expect("GET", base + "/endpoints")
      .reply(200, R"([
        {"Id": 1, "Name": "m-s", "Status": 1},
        {"Id": 2, "Name": "vm01", "Status": 1},
        {"Id": 3, "Name": "rpi5", "Status": 2},
        {"Id": 39, "Name": "lab", "Status": 1}])")
      .repeatedly();
  http.expect("GET", base + "/stacks")
      .reply(200, R"([
        {"Id": 5, "Name": "nginx", "EndpointId": 1, "AutoUpdate": {"Webhook": "wh-nginx"}},
        {"Id": 6, "Name": "pihole", "EndpointId": 1, "AutoUpdate": null, "Webhook": "top"},
        {"Id": 7, "Name": "12", "EndpointId": 2, "AutoUpdate": {"Webhook": ""}},
        {"Id": 8, "Name": "gitea", "EndpointId": 39, "AutoUpdate": {"Webhook": "wh-gitea"}},
        {"Id": 9, "Name": "orphan", "EndpointId": 77},
        {"Id": 10, "Name": "authentik", "EndpointId": 2, "AutoUpdate": {}, "Webhook": "top2"}])")
      .repeatedly();
  http.expect("GET", base + "/endpoints/1/docker/containers/json?all=1")
      .reply(200, R"([{"Names": ["/web/db"], "Id": "c1", "Image": "nginx:1"},
                      {"Id": "c2", "Image": "broken"},
                      {"Names": ["/pihole"], "Id": "c3", "Image": "pihole:2"}])")
      .repeatedly();
  // Endpoint 2 is listed but its container list fails with 502 and an empty body; no container
  // list is registered for endpoint 3.
  http.expect("GET", base + "/endpoints/2/docker/containers/json?all=1")
      .reply(502, "")
      .repeatedly();
  http.expect("GET", base + "/endpoints/39/docker/containers/json?all=1")
      .reply(200, R"([{"Names": ["/x\u00e9"], "Id": "c9", "Image": "img"}])")
      .repeatedly();
}

}  // namespace pctl::testing
