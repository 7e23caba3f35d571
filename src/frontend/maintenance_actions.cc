/*
 * Runs the container and service maintenance actions, each turning what the client answers into
 * console lines and an exit status. secrets_action reads the secret values from the environment
 * and asks the client to create each named secret on the endpoint. It goes on past any failure and
 * reports it only in the final status. The update actions hand the client's result to
 * finish_update_action, and the restart action passes an endpoint only when one was given.
 */
#include "frontend/maintenance_actions.h"

#include "frontend/update_check.h"
#include "platform/platform.h"
#include "portainer/api.h"
#include "portainer/client/refusal.h"
#include "run/exit.h"
#include "run/settings.h"
#include "util/text.h"

namespace pctl {
namespace {

/// A server's answer as one printable line.
std::string answer_line(std::string answer) {
  // Drops one trailing line feed, so the printed line ends with exactly the one added below.
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return printable_text(answer) + "\n";
}

/// Docker's 409 to a secret's creation: a secret of that name exists already, as asked.
constexpr int kSecretExists = 409;

}  // namespace

int secrets_action(ActionContext& context) {
  Console& console = context.platform.console;
  // With no endpoint id, an empty key is looked up; every creation below is sent to the name found
  // here.
  std::string endpoint =
      context.client.get_endpoint_name(Key(context.args.endpoint_id.value_or("")));
  bool failed = false;
  // values[i] belongs to kSecretNames[i]; the loop depends on that pairing.
  const SecretValues values = read_secret_values(context.platform.env);
  for (std::size_t i = 0; i < kSecretNames.size(); ++i) {
    const char* name = kSecretNames[i];
    const std::optional<std::string>& value = values[i];
    if (!value) {
      // Docker refuses empty secret data; leave this one out and say why.
      console.out(std::string("Secret ") + name + " skipped: the environment variable " + name +
                  " is not set.\n");
      continue;
    }
    try {
      HttpResponse answer =
          context.client.create_secret(name, *value, endpoint, context.args.timeout);
      // A blank body counts as a failure whatever the status, so this is checked before the
      // status.
      if (trim(answer.body).empty()) {
        // Portainer's proxy answers without a body when the endpoint's agent cannot be reached.
        console.err(std::string("Secret ") + name + " not created: no answer from endpoint " +
                    printable_text(endpoint) + " (status " + std::to_string(answer.status) +
                    ").\n");
        failed = true;
      } else if (answer.status >= 400 && answer.status != kSecretExists) {
        console.err(std::string("Secret ") + name + " not created: " + answer_reason(answer) +
                    "\n");
        failed = true;
      } else {
        console.out(answer_line(answer.body));
      }
    } catch (const TransportError& e) {
      console.err(std::string("Secret ") + name + " not created: " + printable_text(e.what()) +
                  "\n");
      failed = true;
    }
  }
  // One failed secret is enough for the failure status; skipped secrets do not count.
  return failed ? kExitFailure : kExitOk;
}

int update_containers_action(ActionContext& context) {
  return finish_update_action(context.args, context.client.update_containers(), "container",
                              context.platform.console);
}

int update_service_action(ActionContext& context) {
  return finish_update_action(context.args, context.client.update_service(), "service",
                              context.platform.console);
}

int restart_service_action(ActionContext& context) {
  std::optional<Key> endpoint;
  // Without -e/--endpoint-id the endpoint stays unset rather than becoming an empty key.
  if (context.args.endpoint_id) endpoint = Key(*context.args.endpoint_id);
  return context.client.restart_service(endpoint, "service_id") ? kExitOk : kExitFailure;
}

}  // namespace pctl
