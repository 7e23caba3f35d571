// The option pre-pass and the option parser, on argument words split at NUL bytes.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "frontend/options.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = pctl::fuzz::split_on_nul(pctl::fuzz::as_text(data, size));
  (void)pctl::names_long_flag(words, "--version");
  (void)pctl::names_long_flag(words, "--json");
  try {
    (void)pctl::expand_long_option_prefixes(words);
  } catch (const std::invalid_argument&) {
    // An ambiguous prefix: the parser below refuses it with a message.
  }
  (void)pctl::parse_command_line(words, "https://127.0.0.1:9443/api");
  return 0;
}
