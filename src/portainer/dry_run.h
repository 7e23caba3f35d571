#pragma once

#include <string>

#include "platform/http/http.h"
#include "portainer/json.h"

namespace pctl {

/// What a dry run prints for |request| instead of sending it: "DRY RUN: {method} {path}" with the
/// path and query of the address, then the body with every secret masked. One line, printable.
std::string dry_run_line(const HttpRequest& request);

/// |body| with the value of every secret masked: object members whose name says password, token,
/// secret or key, the "Data" of a Docker secret, and the value of {"name", "value"} pairs (stack
/// environments) whose name says so.
Json masked_body(const Json& body);

/// The answer a dry run hands its caller in place of the server's: 200 with {"Id":0}, which every
/// changing call reads as accepted.
HttpResponse dry_run_response();

}  // namespace pctl
