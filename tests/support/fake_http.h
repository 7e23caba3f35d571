#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"

namespace pctl::testing {

/// A strict HTTP registry: each expected request is registered with its reply; a request that
/// matches no expectation fails the test naming its method and URL, and expectations left unused
/// fail the test when the fake is destroyed. Records every request in order. Thread-safe.
class FakeHttp : public HttpClient {
 public:
  class Expectation {
   public:
    /// Answer with this status and body.
    Expectation& reply(int status, std::string body = "", std::string reason = "");
    /// Adds a header line to the answer.
    Expectation& header(std::string name, std::string value);
    /// Throw this instead of answering (for example TransportError).
    Expectation& fail_with(std::function<void()> thrower);
    /// May be matched any number of times, including zero.
    Expectation& repeatedly();

   private:
    friend class FakeHttp;
    std::string method_;
    std::string url_;
    int status_ = 200;
    std::string reason_;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::function<void()> thrower_;
    bool repeated_ = false;
    int uses_ = 0;
  };

  ~FakeHttp() override;

  /// Registers an expectation for |method| on exactly |url|. One-shot expectations for the same
  /// request are used in the order they were registered, before any repeated one.
  Expectation& expect(const std::string& method, const std::string& url);

  HttpResponse send(const HttpRequest& request) override;

  std::vector<HttpRequest> requests() const;
  /// "METHOD URL" of every request, in order.
  std::vector<std::string> request_lines() const;
  /// The thread that sent each request, in the same order.
  std::vector<std::thread::id> request_threads() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Expectation> expectations_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread::id> request_threads_;
};

}  // namespace pctl::testing
