#pragma once

#include <curl/curl.h>

#include <memory>

namespace pctl {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

/// A libcurl transfer handle, cleaned up when it goes.
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

}  // namespace pctl
