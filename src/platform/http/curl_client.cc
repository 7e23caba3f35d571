#include "platform/http/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/errors.h"
#include "platform/http/certificate_failure.h"
#include "platform/http/curl_handle.h"
#include "platform/http/shared_trust.h"
#include "platform/os/memory.h"
#include "util/text.h"

namespace pctl {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

std::string seconds_text(int seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

void check_method(const std::string& method) {
  bool is_token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
  if (!is_token) {
    throw MalformedRequest("Malformed HTTP method '" +
                           printable_text(method, Controls::kAsHexEscape) + "'");
  }
}

/// Parses the request's url exactly as given: no scheme is guessed, and only http and https are
/// accepted.
UrlHandle parse_url(const HttpRequest& request) {
  const std::string& url = request.url;
  const std::string shown =
      "Malformed URL '" + printable_text(shown_url_of(request), Controls::kAsHexEscape) + "': ";
  if (url.empty()) {
    throw MalformedRequest(shown + "the address is empty");
  }
  if (holds_line_break_or_nul(url)) {
    throw MalformedRequest(shown + "it holds CR, LF or NUL");
  }
  UrlHandle parsed(curl_url());
  if (!parsed) {
    throw std::bad_alloc();
  }
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    throw MalformedRequest(shown + curl_url_strerror(rc));
  }
  char* scheme_text = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0);
  CurlText scheme(scheme_text);
  std::string_view name = scheme ? scheme.get() : "";
  if (name != "http" && name != "https") {
    throw MalformedRequest(shown + "only http and https addresses are supported");
  }
  return parsed;
}

bool uses_tls(CURLU* url) {
  char* scheme_text = nullptr;
  curl_url_get(url, CURLUPART_SCHEME, &scheme_text, 0);
  CurlText scheme(scheme_text);
  return scheme && std::string_view(scheme.get()) == "https";
}

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (longer == nullptr) {
    throw std::bad_alloc();
  }
  // |longer| is the head of the whole list, the old nodes included.
  (void)list.release();
  list.reset(longer);
}

/// The caller's headers, checked, as curl header lines. An empty value is written "Name;",
/// curl's way to send a header with no value ("Name:" would remove it instead).
HeaderList caller_headers(const HttpRequest& request) {
  HeaderList list;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || holds_line_break_or_nul(name) || name.find(':') != std::string::npos) {
      throw MalformedRequest("Malformed header name '" +
                             printable_text(name, Controls::kAsHexEscape) + "' in the request to " +
                             shown_url_of(request));
    }
    if (holds_line_break_or_nul(value)) {
      throw MalformedRequest("The value of header '" + name + "' in the request to " +
                             shown_url_of(request) + " holds CR, LF or NUL");
    }
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    append_header(list, line);
  }
  return list;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return equals_ignoring_case(header.first, name); });
}

/// Aborts a transfer once neither the received nor the sent byte count has moved for |limit|.
class IdleWatchdog {
 public:
  explicit IdleWatchdog(std::chrono::seconds limit)
      : limit_(limit), last_change_(std::chrono::steady_clock::now()) {}

  bool expired(curl_off_t received, curl_off_t sent) {
    auto now = std::chrono::steady_clock::now();
    if (received != received_ || sent != sent_) {
      received_ = received;
      sent_ = sent;
      last_change_ = now;
      return false;
    }
    fired_ = now - last_change_ >= limit_;
    return fired_;
  }
  bool fired() const { return fired_; }

 private:
  std::chrono::seconds limit_;
  std::chrono::steady_clock::time_point last_change_;
  curl_off_t received_ = 0;
  curl_off_t sent_ = 0;
  bool fired_ = false;
};

int on_progress(void* watchdog, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  return static_cast<IdleWatchdog*>(watchdog)->expired(received, sent) ? 1 : 0;
}

/// "HTTP/1.1 404 Not Found\r\n" gives "Not Found"; "HTTP/2 200 \r\n" gives "".
std::string reason_of_status_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  std::size_t after_version = line.find(' ');
  if (after_version == std::string_view::npos) {
    return "";
  }
  std::size_t after_code = line.find(' ', after_version + 1);
  if (after_code == std::string_view::npos) {
    return "";
  }
  return std::string(line.substr(after_code + 1));
}

// Exceptions must not cross libcurl's C frames: a failure to store data aborts the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* response) {
  std::string_view line(data, size * count);
  try {
    // A new status line (after "100 Continue", say) replaces the previous reason.
    auto* answer = static_cast<HttpResponse*>(response);
    if (line.starts_with("HTTP/")) {
      answer->reason = reason_of_status_line(line);
      answer->headers.clear();
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      answer->headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    return 0;
  }
  return line.size();
}

/// Where the body goes: the response, up to the request's cap.
struct BodySink {
  HttpResponse* response;
  std::size_t cap;
  CURL* easy;
  bool over_cap = false;
};

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* sink_data) {
  auto* sink = static_cast<BodySink*>(sink_data);
  std::size_t length = size * count;
  if (length > sink->cap - std::min(sink->cap, sink->response->body.size())) {
    sink->over_cap = true;
    return 0;
  }
  try {
    std::string& body = sink->response->body;
    curl_off_t declared = -1;
    if (body.empty() &&
        curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared > 0) {
      // Room for the whole body at once: growing by doubling would copy it and, for a large
      // answer, hold up to twice its size.
      body.reserve(std::min(static_cast<std::size_t>(declared), sink->cap));
      populate_for_writing(body.data(), body.capacity());
    }
    body.append(data, length);
  } catch (...) {
    return 0;
  }
  return length;
}

/// The TLS session cache that every thread's handle of one trust configuration shares: a worker
/// resumes the session an earlier call negotiated with the same server instead of repeating a
/// full handshake. A session verified against other anchors is never offered.
class SharedTlsSessions {
 public:
  SharedTlsSessions() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  SharedTlsSessions(const SharedTlsSessions&) = delete;
  SharedTlsSessions& operator=(const SharedTlsSessions&) = delete;

  /// nullptr when libcurl could not make the share: each handle then keeps its own sessions.
  CURLSH* get() const { return share_; }

  /// One per trust key for the process, never destroyed: thread-local handles that use it may
  /// outlive any static object.
  static const SharedTlsSessions& for_trust(const std::string& key) {
    static std::mutex mutex;
    static auto* sessions = new std::map<std::string, SharedTlsSessions>;
    std::lock_guard lock(mutex);
    return sessions->try_emplace(key).first->second;
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedTlsSessions*>(self)->mutexes_.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedTlsSessions*>(self)->mutexes_.at(data).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  CURLSH* share_;
};

/// This thread's handle for one trust configuration (its connections were verified against those
/// anchors only), and the TLS session cache of that configuration.
struct TrustHandle {
  CURL* easy;
  CURLSH* sessions;  // nullptr: the handle keeps its own
};

TrustHandle thread_handle(const std::optional<std::string>& ca_file,
                          const std::string& pinned_keys) {
  struct Kept {
    EasyHandle easy;
    CURLSH* sessions = nullptr;
  };
  thread_local std::map<std::string, Kept> handles;
  // A connection trusted by a pin was never verified against any authority.
  const std::string trust = pinned_keys.empty() ? trust_key(ca_file) : "pins:" + pinned_keys;
  Kept& kept = handles[trust];
  if (!kept.easy) {
    kept.easy.reset(curl_easy_init());
    if (!kept.easy) {
      throw TransportError("libcurl could not create a transfer handle");
    }
    kept.sessions = SharedTlsSessions::for_trust(trust).get();
  }
  return {kept.easy.get(), kept.sessions};
}

/// One call on this thread's handle. Options point into this object, so the handle is reset
/// when it ends; the reset keeps the handle's connection cache.
class Transfer {
 public:
  /// |timeout_seconds|: the time-out the transfer keeps, the request's own or a shorter one.
  Transfer(TrustHandle handle, const HttpRequest& request, std::optional<int> timeout_seconds)
      : easy_(handle.easy),
        sessions_(handle.sessions),
        request_(request),
        timeout_seconds_(timeout_seconds) {}
  ~Transfer() { curl_easy_reset(easy_); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  HttpResponse run(UrlHandle url, HeaderList headers, const std::optional<std::string>& ca_file);

 private:
  template <typename Value>
  void set(CURLoption option, Value value) {
    if (CURLcode rc = curl_easy_setopt(easy_, option, value); rc != CURLE_OK) {
      throw TransportError(std::string("libcurl refused an option: ") + curl_easy_strerror(rc) +
                           " for url: " + shown_url_of(request_));
    }
  }
  void set_method_and_body();
  void set_text_body(const std::string& content, const std::string& content_type);
  void set_form_body(const FormBody& form);
  void set_multipart_body(const MultipartBody& multipart);
  void set_content_type(const std::string& content_type);
  void set_trust(const std::optional<std::string>& ca_file);
  [[noreturn]] void fail(CURLcode rc) const;
  [[noreturn]] void fail_certificate(CURLcode rc, const std::string& detail) const;

  CURL* easy_;
  CURLSH* sessions_;
  const HttpRequest& request_;
  std::optional<int> timeout_seconds_;
  UrlHandle url_;
  HeaderList headers_;
  MimeHandle mime_;
  std::string form_;
  std::optional<IdleWatchdog> watchdog_;
  std::chrono::steady_clock::time_point started_;
  std::optional<BodySink> body_sink_;
  std::array<char, CURL_ERROR_SIZE> error_{};
};

HttpResponse Transfer::run(UrlHandle url, HeaderList headers,
                           const std::optional<std::string>& ca_file) {
  url_ = std::move(url);
  headers_ = std::move(headers);
  HttpResponse response;

  set(CURLOPT_CURLU, url_.get());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  if (sessions_ != nullptr) set(CURLOPT_SHARE, sessions_);
  set(CURLOPT_ERRORBUFFER, error_.data());
  set_trust(ca_file);
  set_method_and_body();
  // Bodies are sent at once rather than after waiting for a "100 Continue".
  append_header(headers_, "Expect:");
  set(CURLOPT_HTTPHEADER, headers_.get());
  set(CURLOPT_HEADERFUNCTION, on_header_line);
  set(CURLOPT_HEADERDATA, &response);
  body_sink_.emplace(BodySink{&response, request_.max_body_bytes, easy_});
  set(CURLOPT_WRITEFUNCTION, on_body_data);
  set(CURLOPT_WRITEDATA, &*body_sink_);
  // A declared length above the cap is refused before any of the body is read.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.max_body_bytes));
  if (timeout_seconds_) {
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(*timeout_seconds_));
    set(CURLOPT_LOW_SPEED_LIMIT, kMinimumBytesPerSecond);
    // libcurl measures the rate once per wall-clock second, so a window of exactly the time-out
    // could end an answer that keeps a good pace; one second more absorbs that granularity.
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(*timeout_seconds_) + 1);
    // However steadily a server sends, the whole request ends within twice its time-out.
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(*timeout_seconds_) * kWholeRequestTimeouts * 1000L);
    watchdog_.emplace(std::chrono::seconds(*timeout_seconds_));
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &*watchdog_);
    set(CURLOPT_NOPROGRESS, 0L);
  }

  // The code comes first: a transfer cut off mid-body may already hold a status of 200.
  started_ = std::chrono::steady_clock::now();
  if (CURLcode rc = curl_easy_perform(easy_); rc != CURLE_OK) {
    fail(rc);
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

void Transfer::set_trust(const std::optional<std::string>& ca_file) {
  if (!request_.pinned_keys.empty() && uses_tls(url_.get())) {
    // The key alone decides. The pin is set first: were libcurl to refuse it, the transfer ends
    // with verification still on. libcurl checks the pin after the handshake whatever the other
    // checks; those must both be off, as any check that stays on refuses a certificate that names
    // no issuer.
    set(CURLOPT_PINNEDPUBLICKEY, request_.pinned_keys.c_str());
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    return;
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (uses_tls(url_.get()) && use_shared_trust(easy_, ca_file)) {
    return;
  }
  if (ca_file) {
    set(CURLOPT_CAINFO, ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
}

void Transfer::set_method_and_body() {
  const std::string& method = request_.method;
  const bool has_body = !std::holds_alternative<NoBody>(request_.body);
  if (method == "GET" && !has_body) {
    return;
  }
  if (has_body || method == "POST" || method == "PUT") {
    // A POST or PUT without a body still states its length (0) and claims no content type.
    std::visit(
        [this](const auto& body) {
          using Body = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<Body, NoBody>) {
            set_text_body("", "");
          } else if constexpr (std::is_same_v<Body, TextBody>) {
            set_text_body(body.content, body.content_type);
          } else if constexpr (std::is_same_v<Body, FormBody>) {
            set_form_body(body);
          } else {
            set_multipart_body(body);
          }
        },
        request_.body);
  }
  if (method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

void Transfer::set_text_body(const std::string& content, const std::string& content_type) {
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
  set(CURLOPT_POSTFIELDS, content.c_str());
  set_content_type(content_type);
}

void Transfer::set_form_body(const FormBody& form) {
  for (const auto& [name, value] : form.fields) {
    CurlText escaped_name(curl_easy_escape(easy_, name.data(), static_cast<int>(name.size())));
    CurlText escaped_value(curl_easy_escape(easy_, value.data(), static_cast<int>(value.size())));
    if (!escaped_name || !escaped_value) {
      throw std::bad_alloc();
    }
    if (!form_.empty()) {
      form_ += '&';
    }
    form_ += escaped_name.get();
    form_ += '=';
    form_ += escaped_value.get();
  }
  set_text_body(form_, "application/x-www-form-urlencoded");
}

void Transfer::set_multipart_body(const MultipartBody& multipart) {
  mime_.reset(curl_mime_init(easy_));
  if (!mime_) {
    throw std::bad_alloc();
  }
  for (const MultipartPart& part : multipart.parts) {
    curl_mimepart* added = curl_mime_addpart(mime_.get());
    if (added == nullptr) {
      throw std::bad_alloc();
    }
    curl_mime_name(added, part.name.c_str());
    curl_mime_data(added, part.content.data(), part.content.size());
    // A file part gets no type at all: curl_mime_type(part, "") would send an empty one.
    if (part.file_name) {
      curl_mime_filename(added, part.file_name->c_str());
    }
  }
  set(CURLOPT_MIMEPOST, mime_.get());
}

/// States |content_type|, or none when it is empty ("Content-Type:" removes curl's default).
/// A Content-Type among the caller's headers takes precedence.
void Transfer::set_content_type(const std::string& content_type) {
  if (has_header(request_, "Content-Type")) {
    return;
  }
  if (holds_line_break_or_nul(content_type)) {
    throw MalformedRequest("The content type of the request to " + shown_url_of(request_) +
                           " holds CR, LF or NUL");
  }
  append_header(headers_, "Content-Type:" + (content_type.empty() ? "" : " " + content_type));
}

void Transfer::fail(CURLcode rc) const {
  const std::string for_url = " for url: " + shown_url_of(request_);
  if (rc == CURLE_FILESIZE_EXCEEDED || (body_sink_ && body_sink_->over_cap)) {
    throw ResponseTooLarge(request_.max_body_bytes, "The answer is larger than the cap of " +
                                                        std::to_string(request_.max_body_bytes) +
                                                        " bytes" + for_url);
  }
  // Without a time-out of ours, a time-out can only be libcurl's own, reported as it says.
  const bool timed_out =
      timeout_seconds_ && (rc == CURLE_OPERATION_TIMEDOUT ||
                           (rc == CURLE_ABORTED_BY_CALLBACK && watchdog_ && watchdog_->fired()));
  if (timed_out && rc == CURLE_OPERATION_TIMEDOUT) {
    // The idle and rate bounds end a transfer within its time-out and a second; the bound on the
    // whole request, at twice the time-out, is the one that ended a transfer that long.
    const int whole = *timeout_seconds_ * kWholeRequestTimeouts;
    const auto whole_bound = std::chrono::milliseconds(whole * 1000 - 250);
    if (std::chrono::steady_clock::now() - started_ >= whole_bound) {
      throw TransportError("Timed out after " + seconds_text(whole) +
                           " without the whole answer (twice the time-out of " +
                           seconds_text(*timeout_seconds_) + ")" + for_url);
    }
  }
  if (timed_out) {
    throw TransportError("Timed out after " + seconds_text(*timeout_seconds_) + for_url);
  }
  std::string detail = error_[0] != '\0' ? std::string(error_.data()) : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.pop_back();
  }
  // The address was checked before sending, so "unsupported protocol" can only mean an answer
  // that is not HTTP ("Received HTTP/0.9 when not allowed"): no response, a transport failure.
  if (rc == CURLE_URL_MALFORMAT) {
    throw MalformedRequest("Malformed URL '" + shown_url_of(request_) + "': " + detail);
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
    fail_certificate(rc, detail);
  }
  throw TransportError(detail + for_url);
}

void Transfer::fail_certificate(CURLcode rc, const std::string& detail) const {
  CertificateRefusal refusal;
  char* host_text = nullptr;
  char* port_text = nullptr;
  curl_url_get(url_.get(), CURLUPART_HOST, &host_text, 0);
  CurlText host(host_text);
  curl_url_get(url_.get(), CURLUPART_PORT, &port_text, CURLU_DEFAULT_PORT);
  CurlText port(port_text);
  refusal.host = host ? host.get() : "";
  refusal.server = refusal.host + (port ? std::string(":") + port.get() : "");
  refusal.detail = detail;
  curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &refusal.verify_result);
  refusal.pin_mismatch = rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
  std::string why_no_pin;
  const std::optional<CertificateKey> key =
      fetch_server_key(request_.url, timeout_seconds_, why_no_pin);
  throw CertificateError(
      certificate_failure_text(refusal, key, why_no_pin, request_.trust_settings));
}

}  // namespace

void init_http_library() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw TransportError(std::string("libcurl could not start: ") + curl_easy_strerror(result));
  }
}

CurlHttpClient::CurlHttpClient(std::optional<std::string> default_ca_file)
    : default_ca_file_(std::move(default_ca_file)) {}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
  init_http_library();
  check_method(request.method);
  UrlHandle url = parse_url(request);
  HeaderList headers = caller_headers(request);
  const std::optional<std::string>& ca_file = request.ca_file ? request.ca_file : default_ca_file_;
  Transfer transfer(thread_handle(ca_file, request.pinned_keys), request,
                    effective_timeout(request));
  return transfer.run(std::move(url), std::move(headers), ca_file);
}

}  // namespace pctl
