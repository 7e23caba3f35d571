/*
 * Turns the command line into ProgramOptions with CLI11, then checks and converts what CLI11
 * cannot: the edition, the async delay, TLS listener names, engine sockets and git mirrors. Each
 * usage error stops at the first problem, with a one-line message and exit code 2, while help
 * leaves code 0. unknown_engine_endpoint and add_command_line_credentials run later, once the
 * fixture file is read. The first compares --engine names with the model's endpoints. The second
 * writes keys, tokens and the async switch into the fixture JSON before the model is built from
 * it.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

namespace pctl::sim {

std::optional<ProgramOptions> parse_options(const std::vector<std::string>& args,
                                            std::string& message, int& exit_code) {
  ProgramOptions options;
  SimulatorOptions& sim = options.simulator;
  std::string tls_cert;
  std::string tls_key;
  std::string tls_listeners;
  CLI::App app{
      "portainer-sim: a loopback double of Portainer, Business or Community Edition (with the "
      "Docker Engine of its endpoints), HashiCorp Vault and Gotify, for tests and demos. Not a "
      "Portainer server.",
      "portainer-sim"};
  app.add_option("--fixture", options.fixture, "JSON file that seeds the state");
  app.add_option("--host", sim.host, "address to listen on")->capture_default_str();
  app.add_option("--portainer-port", sim.portainer_port, "Portainer API port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--vault-port", sim.vault_port, "Vault port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--gotify-port", sim.gotify_port, "Gotify port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  auto* cert = app.add_option("--tls-cert", tls_cert, "PEM certificate: serve HTTPS")
                   ->check(CLI::ExistingFile);
  auto* key = app.add_option("--tls-key", tls_key, "PEM private key of --tls-cert")
                  ->check(CLI::ExistingFile);
  // Each of --tls-cert and --tls-key needs the other, so giving one alone is a parse error.
  cert->needs(key);
  key->needs(cert);
  app.add_option("--tls-listeners", tls_listeners,
                 "comma-separated listeners that use TLS (default: all)")
      ->needs(cert);
  app.add_option("--journal-limit", sim.journal_limit, "requests kept in the journal")
      ->capture_default_str();
  app.add_option("--portainer-prefix", sim.portainer_prefix,
                 "publish Portainer under this path, as a reverse proxy does (/portainer: the API "
                 "is at /portainer/api)")
      ->check([](const std::string& prefix) -> std::string {
        if (prefix.empty()) return "";
        // An empty prefix passes, and "/portainer" passes. "portainer" and "/portainer/" are both
        // refused.
        if (prefix.front() != '/' || prefix.back() == '/') {
          return "must begin with / and not end with one";
        }
        return "";
      });
  app.add_option("--api-key", options.api_keys, "add an admin Portainer API key (repeatable)");
  app.add_option("--vault-token", options.vault_tokens, "add a root Vault token (repeatable)");
  app.add_option("--gotify-token", options.gotify_tokens,
                 "add a Gotify application token (repeatable)");
  std::vector<std::string> engines;
  app.add_option(
      "--engine", engines,
      "NAME=unix:///path/docker.sock: the endpoint NAME's Docker proxy goes to this real "
      "engine (repeatable)");
  std::vector<std::string> git_mirrors;
  app.add_option("--git-mirror", git_mirrors,
                 "URL=/path/repository.git: the stacks of --engine endpoints clone this local "
                 "repository where they name URL (repeatable)");
  app.add_option("--engine-image", sim.engine_image,
                 "deploy the fixture's stacks of the --engine endpoints on their engines at start, "
                 "every service running this image");
  std::string edition;
  app.add_option("--edition", edition,
                 "be: play Portainer Business (the default), ce: the Community Edition; over the "
                 "fixture's \"edition\"")
      ->check(CLI::IsMember({"be", "ce"}));
  std::string async_deploy;
  // The "{2}" suffix gives the flag the text "2" when it is used without "=SECONDS". The text
  // stays empty when the flag is absent, which the later emptiness check relies on.
  app.add_flag("--async-deploy{2}", async_deploy,
               "--async-deploy[=SECONDS]: stack create and update answer at once with the stack "
               "at Status 3 and deploy in the background for SECONDS (default 2), as Portainer "
               "2.41 and later do");
  app.add_flag("--check", options.check_only, "only validate the fixture");
  app.add_flag("--generate-fixture", options.generate,
               "print a large generated fixture on standard output and exit");
  app.add_option("--endpoints", options.generator.endpoints, "generated endpoints")
      ->check(CLI::Range(0, 100000));
  app.add_option("--stacks", options.generator.stacks, "generated stacks")
      ->check(CLI::Range(0, 1000000));
  app.add_option("--containers", options.generator.containers, "generated containers")
      ->check(CLI::Range(0, 10000000));
  app.add_option("--seed", options.generator.seed, "seed of the generated ids");
  app.add_option("--images", options.generator.images,
                 "distinct images of the generated containers, each endpoint cycling through all "
                 "of them (0: the built-in sixteen and a private one, cycled over the site)")
      ->check(CLI::Range(0, 100000));

  // CLI11's vector overload of parse consumes arguments from the back, so the list is reversed to
  // keep command-line order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    // app.exit writes help or the error into the stream and returns 0 for --help. Any other
    // nonzero code becomes 2, so every usage error exits alike.
    exit_code = app.exit(e, out, out);
    message = out.str();
    if (exit_code != 0) exit_code = 2;
    return std::nullopt;
  }
  // Only --generate-fixture runs without a fixture; every other run, --check included, needs one.
  if (!options.generate && options.fixture.empty()) {
    message = "portainer-sim: --fixture FILE is required (or --generate-fixture)\n";
    exit_code = 2;
    return std::nullopt;
  }
  if (!edition.empty()) sim.edition = parse_edition(edition);
  if (!async_deploy.empty()) {
    std::size_t used = 0;
    double seconds = -1;
    try {
      // stod must consume the whole text. "1.5" gives 1.5 seconds. "1.5s" stops with used at 3,
      // and a non-number throws and leaves used at 0; both are refused.
      seconds = std::stod(async_deploy, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != async_deploy.size() || seconds < 0 || seconds > 86400) {
      message = "portainer-sim: --async-deploy: '" + async_deploy +
                "' is not a number of seconds from 0 to 86400\n";
      exit_code = 2;
      return std::nullopt;
    }
    options.async_deploy_seconds = seconds;
  }
  if (!tls_cert.empty()) sim.tls = TlsFiles{tls_cert, tls_key};
  // An explicit list replaces the default set rather than adding to it: "portainer,vault" makes
  // only those two listeners use TLS.
  if (!tls_listeners.empty()) {
    sim.tls_listeners.clear();
    std::istringstream names(tls_listeners);
    std::string name;
    while (std::getline(names, name, ',')) {
      auto kind = parse_listener(name);
      if (!kind) {
        message = "portainer-sim: --tls-listeners: unknown listener '" + name +
                  "' (portainer, vault, gotify)\n";
        exit_code = 2;
        return std::nullopt;
      }
      sim.tls_listeners.insert(*kind);
    }
  }
  // Splits at the first "=". A missing "=", an empty name, or a value that engine_socket_path
  // turns into "" is refused. A failed emplace means the name was already given.
  for (const std::string& engine : engines) {
    const std::size_t equals = engine.find('=');
    const std::string socket_path =
        equals == std::string::npos ? "" : engine_socket_path(engine.substr(equals + 1));
    if (equals == 0 || socket_path.empty()) {
      message = "portainer-sim: --engine: '" + engine + "' is not NAME=unix:///path/docker.sock\n";
      exit_code = 2;
      return std::nullopt;
    }
    if (!sim.engines.emplace(engine.substr(0, equals), socket_path).second) {
      message =
          "portainer-sim: --engine: endpoint '" + engine.substr(0, equals) + "' is given twice\n";
      exit_code = 2;
      return std::nullopt;
    }
  }
  // Needs a nonempty URL before the first "=" and a value starting with "/", as in
  // "URL=/srv/app.git". Assignment lets a URL given twice keep its last path, whereas --engine
  // refuses duplicates.
  for (const std::string& mirror : git_mirrors) {
    const std::size_t equals = mirror.find('=');
    if (equals == 0 || equals == std::string::npos || mirror.size() <= equals + 1 ||
        mirror[equals + 1] != '/') {
      message = "portainer-sim: --git-mirror: '" + mirror + "' is not URL=/absolute/path\n";
      exit_code = 2;
      return std::nullopt;
    }
    sim.git_mirrors[mirror.substr(0, equals)] = mirror.substr(equals + 1);
  }
  return options;
}

// Returns the first --engine name, in the container's iteration order, that equals no endpoint's
// name. Each name scans every endpoint.
std::string unknown_engine_endpoint(const ProgramOptions& options, const Model& model) {
  for (const auto& [name, socket_path] : options.simulator.engines) {
    const bool known = std::any_of(model.endpoints.begin(), model.endpoints.end(),
                                   [&](const Endpoint& e) { return e.name == name; });
    if (!known) return name;
  }
  return "";
}

void add_command_line_credentials(const ProgramOptions& options, Json& fixture) {
  // A fixture that is not a JSON object is left untouched; nothing is added to it.
  if (!fixture.is_object()) return;
  if (options.async_deploy_seconds) {
    // The switch wins over the fixture's "deploy" section, whose outcomes per stack stay.
    fixture["deploy"]["async"] = true;
    fixture["deploy"]["seconds"] = *options.async_deploy_seconds;
  }
  for (const std::string& key : options.api_keys) {
    // operator[] creates missing sections, and push_back turns a null into an array. If
    // "portainer" or "api_keys" already holds another type, the Json library throws, and main
    // reports this as a refused fixture.
    fixture["portainer"]["api_keys"].push_back({{"key", key}, {"user", "admin"}});
  }
  for (const std::string& token : options.vault_tokens) {
    fixture["vault"]["tokens"].push_back({{"token", token}});
  }
  // Gotify application ids for command-line tokens count up from 1000: two tokens become ids 1000
  // and 1001, each named portainer-sim.
  int next_app = 1000;
  for (const std::string& token : options.gotify_tokens) {
    fixture["gotify"]["applications"].push_back(
        {{"id", next_app++}, {"name", "portainer-sim"}, {"token", token}});
  }
}

}  // namespace pctl::sim
