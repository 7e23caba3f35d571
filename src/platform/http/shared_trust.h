#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace pctl {

/// The name of a trust configuration: requests with equal keys trust the same anchors. Handles,
/// connections and TLS sessions are kept apart per key, so a connection or a session verified
/// against one set of anchors never serves a request that asks for another.
std::string trust_key(const std::optional<std::string>& ca_file);

/// Makes |easy| verify its next HTTPS transfer against anchors loaded once for the whole process:
/// those of |ca_file|, or libcurl's built-in bundle and directory (the system trust store) when
/// there is none. Without this, libcurl parses the bundle again for every thread's handle (about
/// a megabyte and ten milliseconds per handle for a system bundle of 140 certificates).
///
/// Returns false, changing nothing, when it cannot: libcurl's TLS is not the OpenSSL this program
/// is linked to, or the files do not load. The caller then names the files to libcurl, which
/// loads them itself and reports any fault in its own words.
bool use_shared_trust(CURL* easy, const std::optional<std::string>& ca_file);

}  // namespace pctl
