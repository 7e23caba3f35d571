#include "platform/os/console.h"

namespace pctl {

void Console::out(std::string_view text) {
  std::lock_guard lock(mutex_);
  out_ << text;
  out_.flush();
}

void Console::err(std::string_view text) {
  std::lock_guard lock(mutex_);
  err_ << text;
  err_.flush();
}

}  // namespace pctl
