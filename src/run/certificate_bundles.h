#pragma once

namespace pctl {

class Files;
struct Settings;

/// Checks the bundles of certificate authorities that SSL_CERT_FILE and VAULT_CACERT name (each
/// when set and not empty, as |settings| hold them): a file that is missing, a folder,
/// unreadable or holds no PEM certificate throws FatalError with the usage exit status, one line
/// naming the setting.
void check_certificate_bundles(const Settings& settings, const Files& files);

}  // namespace pctl
