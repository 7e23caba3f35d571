#include "platform/os/console.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "util/secret_values.h"

namespace pctl {

Console::~Console() {
  std::lock_guard lock(mutex_);
  if (!begun_line_.empty()) write(messages_to_err_ ? err_ : out_, "");
  for (Stream* stream : {&out_, &err_}) {
    if (stream->terminal) continue;
    stream->stream << stream->file.unfinished_line_end();
    stream->stream.flush();
  }
}

void Console::out(std::string_view text) {
  std::lock_guard lock(mutex_);
  write(messages_to_err_ ? err_ : out_, text);
}

void Console::err(std::string_view text) {
  std::lock_guard lock(mutex_);
  write(err_, text);
}

void Console::begin_line(std::string_view text) {
  std::lock_guard lock(mutex_);
  Stream& stream = messages_to_err_ ? err_ : out_;
  if (stream.terminal) {
    write(stream, text);
  } else {
    begun_line_ += text;
  }
}

void Console::data(std::string_view given) {
  const std::string shown = with_secret_values_masked(std::string(given));
  const std::string_view text = shown;
  std::lock_guard lock(mutex_);
  // A document holds no escape sequence of its own (JSON writes control characters as \u
  // escapes); in a file it passes the plain filter all the same, which ends its last line.
  if (out_.terminal) {
    out_.stream << text;
  } else {
    out_.stream << out_.file.filter(text);
  }
  out_.stream.flush();
}

void Console::set_messages_to_err(bool on) {
  std::lock_guard lock(mutex_);
  messages_to_err_ = on;
}

void Console::write(Stream& stream, std::string_view given) {
  if (!begun_line_.empty()) {
    std::string line = std::exchange(begun_line_, std::string()) + std::string(given);
    write(stream, line);
    return;
  }
  // Masked whole, as it is shown: a password the settings gave never reaches the screen or a file.
  const std::string shown = with_secret_values_masked(std::string(given));
  const std::string_view text = shown;
  if (!stream.terminal) {
    stream.stream << stream.file.filter(text);
  } else if (dumb_terminal_) {
    stream.stream << stream.dumb.filter(text);
  } else if (!colours_) {
    stream.stream << stream.colours.filter(text);
  } else {
    stream.stream << text;
  }
  stream.stream.flush();
}

void Console::set_colours(bool on) {
  std::lock_guard lock(mutex_);
  colours_ = on;
}

void Console::set_dumb_terminal(bool on) {
  std::lock_guard lock(mutex_);
  dumb_terminal_ = on;
}

bool Console::out_redraws() const {
  std::lock_guard lock(mutex_);
  return (messages_to_err_ ? err_ : out_).terminal && !dumb_terminal_;
}

Console standard_console() {
  return Console(std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1);
}

}  // namespace pctl
