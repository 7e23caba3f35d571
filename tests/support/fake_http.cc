/*
 * Implements a scripted HttpClient for unit tests. A test registers method and URL pairs through
 * expect() and configures each reply with chained setters; the code under test then calls send(),
 * which records the request and its thread and returns the matching canned response. The
 * destructor reports every one-shot expectation that was never used. One mutex guards the
 * expectation list and both recordings, and a deque keeps returned Expectation references valid as
 * more are added.
 */
#include "support/fake_http.h"

#include <gtest/gtest.h>

#include <thread>

namespace pctl::testing {

FakeHttp::Expectation& FakeHttp::Expectation::reply(int status, std::string body,
                                                    std::string reason) {
  status_ = status;
  body_ = std::move(body);
  reason_ = std::move(reason);
  return *this;
}

FakeHttp::Expectation& FakeHttp::Expectation::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeHttp::Expectation& FakeHttp::Expectation::fail_with(std::function<void()> thrower) {
  thrower_ = std::move(thrower);
  return *this;
}

FakeHttp::Expectation& FakeHttp::Expectation::repeatedly() {
  repeated_ = true;
  return *this;
}

FakeHttp::~FakeHttp() {
  for (const auto& e : expectations_) {
    // Repeated expectations may legitimately go unused, so only one-shot ones are reported.
    if (!e.repeated_ && e.uses_ == 0) {
      ADD_FAILURE() << "expected HTTP request was never sent: " << e.method_ << " " << e.url_;
    }
  }
}

FakeHttp::Expectation& FakeHttp::expect(const std::string& method, const std::string& url) {
  std::lock_guard lock(mutex_);
  Expectation& e = expectations_.emplace_back();
  e.method_ = method;
  e.url_ = url;
  return e;
}

HttpResponse FakeHttp::send(const HttpRequest& request) {
  Expectation* match = nullptr;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    request_threads_.push_back(std::this_thread::get_id());
    // An unused one-shot expectation is preferred over a repeated one, so a test can override a
    // standing answer for one request.
    for (auto& e : expectations_) {
      if (e.method_ != request.method || e.url_ != request.url) continue;
      if (!e.repeated_ && e.uses_ == 0) {
        match = &e;
        break;
      }
      // A repeated match is kept only until an unused one-shot turns up. With a one-shot and a
      // repeated expectation for the same GET, the first request uses the one-shot and later ones
      // fall through to the repeated one.
      if (e.repeated_ && match == nullptr) match = &e;
    }
    if (match == nullptr) {
      ADD_FAILURE() << "unexpected HTTP request: " << request.method << " " << request.url;
      // Status 599 lets the caller carry on after the failure has been recorded.
      return HttpResponse{599, "Unexpected", ""};
    }
    ++match->uses_;
  }
  // Runs after the lock is released. If it throws, the request is already recorded and the use
  // counted, but no response is returned.
  if (match->thrower_) match->thrower_();
  return HttpResponse{match->status_, match->reason_, match->body_, match->headers_};
}

std::vector<HttpRequest> FakeHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::thread::id> FakeHttp::request_threads() const {
  std::lock_guard lock(mutex_);
  return request_threads_;
}

std::vector<std::string> FakeHttp::request_lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& r : requests_) lines.push_back(r.method + " " + r.url);
  return lines;
}

}  // namespace pctl::testing
