#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "util/colour_filter.h"

namespace pctl {

/// Standard output and standard error. Each call writes its text whole and flushes it, under a
/// lock, so lines printed by worker threads never interleave.
class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void out(std::string_view text);
  void err(std::string_view text);

  /// A document for a script (--json): always standard output.
  void data(std::string_view text);
  /// With messages on standard error, out() writes there, so standard output holds only data().
  void set_messages_to_err(bool on);

  /// With colours off (NO_COLOR), colour sequences are taken out of everything written.
  void set_colours(bool on);

 private:
  void write_err(std::string_view text);  // under the lock
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
  bool colours_ = true;
  bool messages_to_err_ = false;
  ColourFilter out_filter_;
  ColourFilter err_filter_;
};

}  // namespace pctl
