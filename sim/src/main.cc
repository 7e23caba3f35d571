// portainer-sim: serves the simulated Portainer, Vault and Gotify on loopback until SIGTERM or
// SIGINT. Prints its addresses, then "ready", on standard output.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "fixture/fixture.h"
#include "fixture/generator.h"
#include "options.h"
#include "simulator.h"

namespace {

using pctl::sim::FixtureError;
using pctl::sim::Json;

int serve(const pctl::sim::ProgramOptions& options, Json fixture) {
  // Block the stop signals before any thread exists, so that every thread inherits the mask and
  // only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  pctl::sim::Simulator simulator(std::move(fixture), options.simulator);
  simulator.start();
  std::cout << "portainer=" << simulator.portainer_url() << "\n"
            << "vault=" << simulator.vault_url() << "\n"
            << "gotify=" << simulator.gotify_url() << "\n"
            << "control=" << simulator.control_url() << "\n"
            << "ready" << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  simulator.stop();
  std::cerr << "portainer-sim: stopped on signal " << received << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string message;
  int exit_code = 0;
  auto options =
      pctl::sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), message, exit_code);
  if (!options) {
    (exit_code == 0 ? std::cout : std::cerr) << message;
    return exit_code;
  }
  if (options->generate) {
    std::cout << pctl::sim::generate_fixture(options->generator).dump(1) << "\n";
    return 0;
  }
  Json fixture;
  try {
    fixture = pctl::sim::read_fixture_file(options->fixture);
    pctl::sim::add_command_line_credentials(*options, fixture);
    const pctl::sim::Model model = pctl::sim::build_model(fixture, 0);  // validates first
    const std::string unknown = pctl::sim::unknown_engine_endpoint(*options, model);
    if (!unknown.empty()) {
      std::cerr << "portainer-sim: --engine: the fixture has no endpoint named '" << unknown
                << "'\n";
      return 2;
    }
  } catch (const FixtureError& e) {
    std::cerr << "portainer-sim: fixture refused: " << e.describe(options->fixture) << "\n";
    return 2;
  } catch (const Json::exception& e) {  // credentials added to a fixture of the wrong shape
    std::cerr << "portainer-sim: fixture refused: " << options->fixture << ": /: " << e.what()
              << "\n";
    return 2;
  }
  if (options->check_only) {
    std::cout << options->fixture << ": fixture is valid\n";
    return 0;
  }
  try {
    return serve(*options, std::move(fixture));
  } catch (const std::exception& e) {
    std::cerr << "portainer-sim: " << e.what() << "\n";
    return 1;
  }
}
