#include "util/shown_address.h"

#include <algorithm>
#include <cctype>

#include "util/secret_values.h"

namespace pctl {
namespace {

/// "user" of "user:password", the whole of "user" when it holds no password; with the mask
/// appended when there was one. A user part holding "/", "?" or "#" is no user name but part of
/// a malformed address, and is masked whole.
std::string shown_user_info(std::string_view user_info) {
  const std::size_t colon = user_info.find(':');
  const std::string_view user = user_info.substr(0, colon);
  if (user.find_first_of("/?#") != std::string_view::npos) return std::string(kAddressMask);
  if (colon == std::string_view::npos) return std::string(user_info);
  std::string shown(user_info.substr(0, colon + 1));
  return shown.append(kAddressMask);
}

/// "name=***&other=***": each value masked, the names kept; an item without "=" masked whole.
std::string shown_query(std::string_view query) {
  std::string shown;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, end - start);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      shown.append(item.substr(0, equals + 1));
      if (equals + 1 < item.size()) shown.append(kAddressMask);
    } else if (!item.empty()) {
      shown.append(kAddressMask);
    }
    if (end == query.size()) return shown;
    shown += '&';
    start = end + 1;
  }
}

/// The path and query of a URL (what follows its authority), without the fragment.
std::string shown_path_and_query(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(0, question + 1)) + shown_query(rest.substr(question + 1));
}

/// The user information of |authority| (what comes before its last "@"); empty when it has none.
std::string_view user_info_of(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
}

/// Where the authority of an address begins and ends; for an scp-like address, the authority is
/// its user information with the "@" (empty when it has none).
struct Split {
  std::size_t authority_start = 0;
  std::size_t authority_end = 0;
};

Split split(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) {
    // Everything up to the last "@" is user information, also when it holds "/", "?" or "#"
    // (a password nobody encoded), so none of it shows.
    const std::size_t start = scheme + 3;
    const std::size_t at = address.rfind('@');
    const std::size_t host = at != std::string_view::npos && at >= start ? at + 1 : start;
    const std::size_t end = std::min(address.find_first_of("/?#", host), address.size());
    return {start, end};
  }
  // scp-like: [user[:password]@]host:path. The user information ends at the last "@" before
  // the first "/", so a password holding ":" stays in it.
  const std::size_t slash = std::min(address.find('/'), address.size());
  const std::size_t at = address.substr(0, slash).rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  return {0, at + 1};
}

}  // namespace

std::string shown_address(std::string_view address) {
  const Split parts = split(address);
  const std::string_view authority =
      address.substr(parts.authority_start, parts.authority_end - parts.authority_start);
  std::string shown(address.substr(0, parts.authority_start));
  const std::string_view user_info = user_info_of(authority);
  if (user_info.empty()) {
    shown.append(authority);
  } else {
    shown.append(shown_user_info(user_info)).append(authority.substr(user_info.size()));
  }
  const std::string_view rest = address.substr(parts.authority_end);
  if (parts.authority_start == 0) return shown.append(rest);  // scp-like: a path, no query
  return shown.append(shown_path_and_query(rest));
}

std::string with_address_masked(std::string text, std::string_view address) {
  auto replace_all = [&text](std::string_view from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all(address, shown_address(address));
  const Split parts = split(address);
  const std::string_view user_info = user_info_of(
      address.substr(parts.authority_start, parts.authority_end - parts.authority_start));
  if (user_info.find(':') != std::string_view::npos) {
    replace_all(std::string(user_info) + "@", shown_user_info(user_info) + "@");
  }
  return text;
}

std::optional<std::string> address_password(std::string_view address) {
  const Split parts = split(address);
  const std::string_view user_info = user_info_of(
      address.substr(parts.authority_start, parts.authority_end - parts.authority_start));
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(user_info.substr(colon + 1));
}

std::string with_addresses_masked(std::string text, std::string_view address) {
  auto scheme_character = [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  };
  auto ends_address = [](unsigned char c) {
    return c <= ' ' || c == 0x7F || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>';
  };
  for (std::size_t found = text.find("://"); found != std::string::npos;) {
    std::size_t start = found;
    while (start > 0 && scheme_character(static_cast<unsigned char>(text[start - 1]))) --start;
    std::size_t end = found + 3;
    while (end < text.size() && !ends_address(static_cast<unsigned char>(text[end]))) ++end;
    const std::string shown = shown_address(std::string_view(text).substr(start, end - start));
    text.replace(start, end - start, shown);
    found = text.find("://", start + shown.size());
  }
  return with_secret_values_masked(with_address_masked(std::move(text), address));
}

}  // namespace pctl
