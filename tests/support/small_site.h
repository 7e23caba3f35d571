#pragma once

#include <string>

#include "support/fake_http.h"

namespace pctl::testing {

/// Where the small site's API answers in the unit tests.
inline constexpr const char* kSmallSiteBase = "http://pt.test/api";

/// A small site behind |base|: endpoints m-s (1) and vm01 (2) up, rpi5 (3) down, lab (39) up;
/// stacks nginx and pihole on m-s, "12" and authentik on vm01, gitea on lab, orphan on an unknown
/// endpoint 77. Endpoint and stack lists answer any number of times; the container lists of the
/// endpoints that are up too.
void register_small_site(FakeHttp& http, const std::string& base);

}  // namespace pctl::testing
