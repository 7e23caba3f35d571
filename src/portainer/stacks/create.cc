/*
 * Creates Portainer stacks for each selected element, either by having Portainer pull them from
 * the compose repository or by uploading the compose file read from the local clone. create checks
 * every setting and the clone folder first. Then, for each element, it refreshes the clone,
 * expands "all" to the endpoint's stack profile, and for each stack reads its compose and env
 * files, sends the request and follows a background deploy. In repository mode it then confirms
 * the stack and stops its containers unless autostart is set. Problems with one item are reported
 * and that item is skipped, and the clone and its turn are released after each element.
 */
#include <uuid/uuid.h>

#include <chrono>

#include "portainer/api.h"
#include "portainer/client/dry_run.h"
#include "portainer/stacks/create_body.h"
#include "portainer/stacks/deploy_follow.h"
#include "portainer/stacks/env_file.h"
#include "portainer/stacks/name.h"
#include "portainer/stacks/profiles.h"
#include "portainer/stacks/stack_creation.h"
#include "run/settings.h"
#include "util/text.h"

namespace pctl {
namespace {

// After the first miss, confirmation looks again at most 50 more times, pausing 10 s before each:
// 51 misses and 510 s of pauses end in a reported failure.
constexpr int kMaxConfirmRetries = 50;
constexpr std::chrono::seconds kConfirmPause{10};

/// The settings a creation from the repository needs, in the order they are checked.
const struct {
  const char* name;
  // The RepositoryAccess member holding this setting, read in create as repository.*value.
  std::optional<std::string> RepositoryAccess::*value;
} kRepositorySettings[] = {{"PORTAINER_REPOSITORY_URL", &RepositoryAccess::url},
                           {"PORTAINER_REPOSITORY_USERNAME", &RepositoryAccess::username},
                           {"PORTAINER_REPOSITORY_PASSWORD", &RepositoryAccess::password}};

/// A new random version-4 UUID in its canonical lowercase form.
std::string new_webhook_token() {
  uuid_t raw;
  uuid_generate_random(raw);
  // uuid_unparse_lower writes 36 characters plus a terminating NUL, hence 37.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

// Ends the whole run when a required setting is absent or empty, naming the setting and what needs
// it.
void require_setting(const std::optional<std::string>& value, const std::string& name,
                     const std::string& what) {
  if (!value || value->empty()) {
    throw FatalError(name + " is not set: " + what + "; nothing was created.");
  }
}

// Any stack mode other than exactly "swarm" is treated as standalone.
bool is_swarm(const std::string& stack_mode) { return stack_mode == "swarm"; }

}  // namespace

// Takes the clone folder, git address, repository credentials and timeout limit from the run's
// settings.
StackCreation::StackCreation(PortainerApi& api, Platform& platform, const Settings& settings)
    : repo_dir(settings.paths.repo_dir),
      git_url(settings.git_url),
      repository(settings.repository),
      api_(api),
      platform_(platform),
      timeout_limit_(settings.timeout_limit) {}

void PortainerApi::create_stack(const std::string& endpoint,
                                const std::vector<std::string>& selection, const std::string& mode,
                                bool autostart, const std::string& stack_mode) {
  // The work is done by the StackCreation held by the API object.
  stack_creation_->create(endpoint, selection, mode, autostart, stack_mode);
}

StackCreation& PortainerApi::stack_creation() { return *stack_creation_; }

void StackCreation::create(const std::string& endpoint, const std::vector<std::string>& selection,
                           const std::string& mode, bool autostart, const std::string& stack_mode) {
  // A mode other than git, file or upload sets neither flag: settings and the clone are still
  // checked and each element's clone refreshed, but nothing is sent.
  const bool repository_mode = mode == "git";
  const bool upload_mode = mode == "file" || mode == "upload";
  // Every setting is checked before anything is cloned or sent.
  if (git_url.empty()) {
    // Both modes read the local clone, so the git address is required whichever mode is chosen.
    throw FatalError(
        "PORTAINER_GIT_URL is not set: set it to the SSH address of the compose repository (e.g. "
        "git@host:home/docker-compose.git); nothing was created.");
  }
  if (repository_mode) {
    // The table is checked in order, so the first missing setting is the one named; all three must
    // be non-empty.
    for (const auto& setting : kRepositorySettings) {
      require_setting(repository.*setting.value, setting.name,
                      "Portainer needs it to pull the compose repository");
    }
  }

  // A clone folder that cannot be used ends the run here with a FatalError, before any element is
  // worked on.
  check_clone_folder_up_front();

  for (const std::string& element : selection) {
    // A name is one folder of the clone: none may lead elsewhere.
    if (std::optional<std::string> problem = stack_name_problem(element)) {
      api_.report_item_failure("Stack name \"" + printable_text(element) + "\" " + *problem +
                               "; skipped.");
      // A bad name fails only this element; the others go on.
      continue;
    }
    // A dry run's scratch clone, and the turn at the clone folder, go however the element ends.
    struct ScratchCloneRemoval {
      StackCreation& creation;
      // Runs on continue, on normal exit and when an exception leaves the try, so the next element
      // always starts with no clone open, no scratch copy and no turn held.
      ~ScratchCloneRemoval() { creation.release_clone(); }
    } scratch_clone_removal{*this};
    try {
      std::optional<std::string> swarm_id;
      if (repository_mode && is_swarm(stack_mode)) {
        // The Swarm id is fetched before anything is cloned, so an endpoint without one costs no
        // clone.
        swarm_id = api_.get_swarm_id(Key(endpoint));
        if (!swarm_id) {
          api_.report_item_failure(
              "Endpoint " + printable_text(endpoint) +
              " is not a Swarm manager or cannot be reached (no Swarm cluster id); " +
              printable_text(element) + " skipped.");
          continue;
        }
      }
      // create_from_repository and create_from_file read api_.endpoint_id and endpoint_name, so
      // this call must come before them.
      api_.get_endpoint_name(Key(endpoint));  // makes it the current endpoint
      // refresh_clone prints its own reason; only the skip is reported here.
      if (!refresh_clone()) {
        api_.report_item_failure(printable_text(element) + " skipped.");
        continue;
      }
      if (repository_mode) {
        // For a standalone stack the empty swarm id is never used: create_from_repository passes
        // it on only when the mode is swarm.
        create_from_repository(element, autostart, stack_mode, swarm_id.value_or(""));
      } else if (upload_mode) {
        create_from_file(element);
      }
    } catch (const TransportError& e) {
      api_.report_item_failure("Stack " + printable_text(element) + ": " +
                               printable_text(e.what()));
    } catch (const DataError& e) {
      api_.report_item_failure("Stack " + printable_text(element) + ": " +
                               printable_text(e.what()));
    }
  }
}

std::optional<std::vector<std::string>> StackCreation::stacks_of_element(const std::string& element,
                                                                         bool upload_mode) {
  // A name other than "all" stands for itself as the single stack.
  if (element != "all") return std::vector<std::string>{element};
  const std::string name = api_.endpoint_name.value_or("");
  std::optional<std::vector<std::string>> profile = stack_profile(name, upload_mode);
  // With no profile for the endpoint's name, the failure lists the endpoints that have one, and
  // nullopt makes the caller skip the element.
  if (!profile) {
    api_.report_item_failure("Endpoint " + printable_text(name) +
                             " has no stack profile for \"all\"; profiles exist for " +
                             join(profiled_endpoints(upload_mode), ", ") + ".");
  }
  return profile;
}

void StackCreation::create_from_repository(const std::string& element, bool autostart,
                                           const std::string& stack_mode,
                                           const std::string& swarm_id) {
  const Id current = std::get<Id>(*api_.endpoint_id);
  const bool swarm = is_swarm(stack_mode);
  // For example, swarm mode at endpoint 2 gives /stacks/create/swarm/repository?endpointId=2.
  const std::string path = std::string("/stacks/create/") + (swarm ? "swarm" : "standalone") +
                           "/repository?endpointId=" + std::to_string(current);
  std::optional<std::vector<std::string>> stacks_to_create = stacks_of_element(element, false);
  if (!stacks_to_create) return;

  for (const std::string& stack : *stacks_to_create) {
    const std::string shown = printable_text(stack);
    const auto* pair = api_.stacks_all.find(current);
    // A stack already listed by that name for this endpoint id is not requested again.
    if (pair != nullptr && (*pair)->by_name.contains(stack)) {
      platform_.console.out("\x1b[92m\xE2\x9C\x93\x1b[0m >> Stack " + shown + " already exist\n");
      continue;
    }
    platform_.console.out("Working on " + shown + " , stack mode: " + printable_text(stack_mode) +
                          "\n");
    const std::string folder = swarm ? "__swarm/" + stack : stack;
    const std::string compose =
        swarm ? folder + "/" + stack + "-swarm.yml" : folder + "/docker-compose.yml";
    // Portainer pulls the compose file itself; it is read here only to check it is one.
    std::optional<InsideFile> compose_file = read_compose_file(compose, stack);
    if (!compose_file) continue;
    std::optional<Json> env = read_stack_env(
        folder + "/.env", stack, {api_.endpoint_name.value_or(""), hw_mode, log_mode, nullptr});
    // read_stack_env has already reported why this stack is skipped.
    if (!env) continue;
    // Each stack gets its own freshly generated webhook token.
    Json body = repository_stack_body(stack, *env, new_webhook_token(), repository,
                                      swarm ? std::optional<std::string>(swarm_id) : std::nullopt);
    if (api_._debug) {
      // As a dry run shows it: the password masked, the repository address without credentials.
      platform_.console.out(printable_text(compact_json(masked_body(body))) + "\n");
    }
    std::string answer = api_._api_post(path, body);
    // An answer that is no stack record says why; the confirmation below still looks, since
    // Portainer may have made the stack all the same (an answer cut short, a deploy time-out).
    if (answer.find("Id") == std::string::npos) api_.report_item_failure(printable_text(answer));
    // A dry run created nothing: there is no stack to confirm or containers to stop.
    if (api_.args.dry_run) continue;
    // A server that deploys in the background answered at once: the stack is confirmed, and its
    // containers stopped, once the deploy has ended well.
    if (follow_created_deploy(api_, platform_, api_.watch_timing,
                              Json::parse(answer, nullptr, false),
                              stack) != DeployOutcome::kDeployed) {
      // follow_created_deploy has already reported a failed deploy, or one still running at the
      // window's end.
      continue;
    }
    // confirm_created runs even with autostart; pihole and autostart stacks are left running. For
    // example, stack web without autostart is stopped once confirmed.
    if (confirm_created(stack) && stack != "pihole" && !autostart) {
      const std::string name = api_.endpoint_name.value_or("");
      // Only the containers belonging to this stack on the current endpoint are stopped.
      api_.stop_containers(name, api_.stack_container_names(name, std::vector<std::string>{stack}));
    }
  }
}

std::optional<InsideFile> StackCreation::read_compose_file(const std::string& relative,
                                                           const std::string& stack) {
  std::optional<InsideFile> compose_file = read_clone_file(relative, stack);
  // read_clone_file reports every other failure itself and returns kMissing as a success; a
  // compose file is required, unlike the env file, so its absence fails the stack here.
  if (compose_file && compose_file->status == InsideStatus::kMissing) {
    api_.report_item_failure("No compose file " + printable_text(relative) +
                             " in the compose repository; " + printable_text(stack) + " skipped.");
    return std::nullopt;
  }
  return compose_file;
}

bool StackCreation::confirm_created(const std::string& stack) {
  const Id current = std::get<Id>(*api_.endpoint_id);
  const std::string name = api_.endpoint_name.value_or("");
  for (int tries = 0;;) {
    try {
      // An int result ends confirmation at once with false and no retry; only a thrown exception
      // waits and tries again.
      return !std::holds_alternative<int>(api_.get_stack(Key(stack), Key(current)));
    } catch (const std::exception& e) {
      // The carriage return keeps the progress count on one console line.
      platform_.console.out("Waiting for stack " + printable_text(stack) + " to be created..." +
                            std::to_string(tries) + "/" + std::to_string(kMaxConfirmRetries) +
                            "\r");
      platform_.clock.sleep_for(kConfirmPause);
      // With tries counted after each pause, the 51st failure is the one that reports and gives
      // up.
      if (++tries > kMaxConfirmRetries) {
        api_.report_item_failure("Error retrieving stack " + printable_text(stack) +
                                 " after creation: " + printable_text(name));
        return false;
      }
      platform_.log.debug("Exception while getting stack " + stack + ": " + e.what());
    }
  }
}

void StackCreation::create_from_file(const std::string& element) {
  platform_.console.out("Creating new stack from file...\n");
  const Id current = std::get<Id>(*api_.endpoint_id);
  const std::string path = "/stacks/create/standalone/file?endpointId=" + std::to_string(current);
  std::optional<std::vector<std::string>> stacks_to_create = stacks_of_element(element, true);
  if (!stacks_to_create) return;

  // Passed as the override callback: it prints LOGGING's line for that name and the HW_MODE line
  // for any other name.
  auto announce = [this](const std::string& name) {
    platform_.console.out(name == "LOGGING" ? "Found LOGGING env var.\n"
                                            : "Found HW_MODE env var.\n");
  };
  for (const std::string& stack : *stacks_to_create) {
    const std::string shown = printable_text(stack);
    platform_.console.out("Working on " + shown + "\n");
    // Uploads use only the standalone layout, whatever the stack mode.
    const std::string compose = stack + "/docker-compose.yml";
    std::optional<InsideFile> compose_file = read_compose_file(compose, stack);
    if (!compose_file) continue;
    std::optional<Json> env = read_stack_env(
        stack + "/.env", stack, {api_.endpoint_name.value_or(""), hw_mode, log_mode, announce});
    if (!env) continue;
    try {
      // The compose content is moved into the upload; compose_file is not read again afterwards.
      Json answer = api_._api_post_file(
          path, static_cast<int>(current), stack, *env,
          {UploadFile{"file", "docker-compose.yml", std::move(compose_file->content)}});
      // The outcome is not checked here: follow_created_deploy reports failures itself, and upload
      // mode neither confirms nor stops containers.
      if (!api_.args.dry_run)
        follow_created_deploy(api_, platform_, api_.watch_timing, answer, stack);
    } catch (const HttpStatusError& e) {
      // Portainer's 409 to an upload: a stack of that name exists on the endpoint already.
      if (e.status() == 409) {
        platform_.console.out("\x1b[92m\xE2\x9C\x93\x1b[0m >> Stack " + shown + " already exist\n");
        continue;
      }
      // Any other HTTP status fails only this stack.
      api_.report_item_failure("Stack " + shown + " was not created: " + printable_text(e.what()));
    } catch (const DecodeError& e) {
      // A DecodeError goes only to the debug log; the stack is not reported as failed.
      platform_.log.debug("Stack " + stack + " upload answer: " + e.what());
    }
  }
}

}  // namespace pctl
