#include "platform/os/console.h"

#include "util/secret_values.h"

namespace pctl {

void Console::out(std::string_view shown) {
  const std::string text = with_secret_values_masked(std::string(shown));
  std::lock_guard lock(mutex_);
  if (messages_to_err_) {
    write_err(text);
    return;
  }
  if (colours_) {
    out_ << text;
  } else {
    out_ << out_filter_.filter(text);
  }
  out_.flush();
}

void Console::err(std::string_view text) {
  const std::string shown = with_secret_values_masked(std::string(text));
  std::lock_guard lock(mutex_);
  write_err(shown);
}

void Console::data(std::string_view text) {
  const std::string shown = with_secret_values_masked(std::string(text));
  std::lock_guard lock(mutex_);
  out_ << shown;
  out_.flush();
}

void Console::set_messages_to_err(bool on) {
  std::lock_guard lock(mutex_);
  messages_to_err_ = on;
}

void Console::write_err(std::string_view text) {
  if (colours_) {
    err_ << text;
  } else {
    err_ << err_filter_.filter(text);
  }
  err_.flush();
}

void Console::set_colours(bool on) {
  std::lock_guard lock(mutex_);
  colours_ = on;
}

}  // namespace pctl
