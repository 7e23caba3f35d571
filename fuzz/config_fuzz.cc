// The configuration file reader, and the two forms it writes back, on arbitrary file text.

#include <cstddef>
#include <cstdint>

#include "frontend/config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pctl::ParsedConfig parsed =
      pctl::parse_config_text(pctl::fuzz::as_text(data, size), "/fuzz/.env");
  (void)pctl::render_startup_form(parsed.config);
  (void)pctl::render_prompt_form(parsed.config);
  for (const auto& [key, value] : parsed.config.entries()) {
    (void)parsed.config.text(key);
    (void)parsed.config.text_any_case(key);
    (void)pctl::render_config_value(value);
  }
  return 0;
}
