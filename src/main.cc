#include <clocale>
#include <csignal>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "frontend/run.h"
#include "platform/http/curl_client.h"
#include "platform/os/local_platform.h"
#include "platform/platform.h"
#include "platform/secrets/vault.h"
#include "platform/terminal/posix_terminal.h"

int main(int argc, char** argv) {
  // Character classes follow the user's locale (UTF-8 for the dialogs); times and numbers stay "C".
  std::setlocale(LC_CTYPE, "");
  // A closed output pipe makes writes fail instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // The inventory loads run on up to 32 threads, each of which would otherwise get an allocation
  // arena of its own that keeps its freed pages; and without a fixed threshold, freeing one large
  // answer makes every later answer of that size come from the heap, where it stays. Two arenas
  // and answers above 256 KiB in pages of their own hold a large site's peak memory about 5 MiB
  // lower, at no measurable cost in time. The heap keeps 256 KiB spare at its top rather than
  // giving back every freed page there and faulting it in again at the next answer: a sixth fewer
  // page faults and much less system time; more spare (1 MiB) saves no more time but holds the
  // peak about 0.3 MiB higher.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TOP_PAD, 256 * 1024);
#endif

  pctl::ProcessEnv env;
  pctl::CurlHttpClient http;
  pctl::LocalFiles files;
  pctl::SpawnProcesses processes;
  pctl::SystemClock clock;
  pctl::FileLog log;
  pctl::Console console = pctl::standard_console();
  pctl::PosixTerminal terminal(console);
  pctl::VaultConnector secret_stores(http);
  pctl::LocalCloneFolders clone_folders;
  pctl::Platform platform{http, env,      files,   processes,     clock,
                          log,  terminal, console, secret_stores, clone_folders};

  std::vector<std::string> words(argv + 1, argv + argc);
  return pctl::run_main(words, platform);
}
