#pragma once

#include <string>

#include "platform/http/http.h"
#include "portainer/client/json.h"

namespace pctl {

/// What a dry run prints for |request| instead of sending it: "DRY RUN: {method} {path}" with the
/// path and query of its shown address (shown_url_of), then the body with every secret masked.
/// One line, printable.
std::string dry_run_line(const HttpRequest& request);

/// |body| with the value of every secret masked: object members whose name says password, token,
/// secret or key, the "Data" of a Docker secret, and the value of {"name", "value"} pairs (stack
/// environments) whose name says so. A text member whose name says address (repositoryURL, see
/// names_an_address) is shown without its password and query values.
Json masked_body(const Json& body);

/// The answer a dry run hands its caller in place of the server's: the success answer of the
/// request's route, so the caller reads it as accepted. 204 without a body for a webhook, a stack
/// deletion and a container start or stop; 200 with {"Warnings":null} for a service force
/// update, {"ID":""} for a Docker secret, and a record {"Id":0} for every other change (stack
/// creation, start and stop, container recreation).
HttpResponse dry_run_response(const HttpRequest& request);

}  // namespace pctl
