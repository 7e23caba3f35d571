#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "platform/secret_store.h"
#include "platform/terminal.h"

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
};

}  // namespace pctl
