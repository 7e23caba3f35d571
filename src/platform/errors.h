#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace pctl {

/// No HTTP response was obtained: refused connection, name resolution, TLS failure, time-out.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The server's certificate could not be verified, or its key is not one of the pins: nothing
/// was sent. what() is one line naming the server, the reason and the setting that fixes it.
class CertificateError : public TransportError {
 public:
  using TransportError::TransportError;
};

/// The answer's body grew past the request's size cap; the transfer was cut off there.
class ResponseTooLarge : public TransportError {
 public:
  ResponseTooLarge(std::size_t cap, const std::string& message)
      : TransportError(message), cap_(cap) {}
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;
};

/// The server answered with a status from 400 to 599 where the caller asked for it to be raised.
/// what() holds the reason phrase followed by " for url" and the URL.
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

/// Base of the failures about the data of a request or a response; callers that handle
/// "bad data" catch this family as a whole.
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A body that had to be decoded is not valid JSON.
class DecodeError : public DataError {
 public:
  using DataError::DataError;
};

/// The request cannot be formed (bad address, bad header value), so nothing was sent.
class MalformedRequest : public DataError {
 public:
  using DataError::DataError;
};

}  // namespace pctl
