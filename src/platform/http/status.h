#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// The standard reason phrase of |status| ("Conflict" for 409), or "" for an unknown code.
std::string_view standard_reason_phrase(int status);

/// The text of a failure for an error status: "{status} Client Error: {reason} for url: {url}"
/// (Server Error for 5xx). |reason| falls back to the standard phrase when empty.
std::string http_status_error_text(int status, std::string_view reason, std::string_view url);

}  // namespace pctl
