#pragma once

#include "platform/http/http.h"
#include "platform/os/clock.h"
#include "platform/os/clone_folders.h"
#include "platform/os/console.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/os/log.h"
#include "platform/os/processes.h"
#include "platform/secrets/secret_store.h"
#include "platform/terminal/terminal.h"

namespace pctl {

/// Every effect the program has on the world. main() wires the real implementations; tests wire
/// fakes.
struct Platform {
  HttpClient& http;
  Env& env;
  Files& files;
  Processes& processes;
  Clock& clock;
  Log& log;
  Terminal& terminal;
  Console& console;
  SecretStoreConnector& secret_stores;
  CloneFolders& clone_folders;
};

}  // namespace pctl
