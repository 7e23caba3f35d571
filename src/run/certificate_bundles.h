#pragma once

namespace pctl {

class Env;
class Files;

/// Checks the bundles of certificate authorities that SSL_CERT_FILE and VAULT_CACERT name (each
/// when set and not empty): a file that is missing, a folder, unreadable or holds no PEM
/// certificate throws FatalError with the usage exit status, one line naming the setting.
void check_certificate_bundles(const Env& env, const Files& files);

}  // namespace pctl
