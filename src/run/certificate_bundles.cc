/*
 * Checks the certificate-authority bundle files that the settings name before any connection uses
 * them, and turns an unreadable or non-PEM file into a usage error that names the setting.
 */
#include "run/certificate_bundles.h"

#include <optional>
#include <string>

#include "platform/http/key_pins.h"
#include "platform/os/files.h"
#include "run/exit.h"
#include "run/settings.h"

namespace pctl {
namespace {

void check_bundle(const std::optional<std::string>& path, const char* setting, const Files& files) {
  if (!path) return;
  std::string problem;
  try {
    if (!is_pem_certificate_bundle(files.read(*path))) {
      problem = *path +
                " holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\") that can be "
                "read";
    }
  } catch (const FileError& e) {
    // A read failure, such as a missing file, a folder or no permission, gives its own message
    // here, so both kinds of problem end in the same one-line form.
    problem = e.what();
  }
  if (problem.empty()) return;
  throw FatalError(std::string(setting) + ": " + problem + "; set " + setting +
                       " to a PEM file of the certificate authorities to trust.",
                   kExitUsage);
}

}  // namespace

void check_certificate_bundles(const Settings& settings, const Files& files) {
  check_bundle(settings.ca_file, "SSL_CERT_FILE", files);
  check_bundle(settings.vault_ca_file, "VAULT_CACERT", files);
}

}  // namespace pctl
