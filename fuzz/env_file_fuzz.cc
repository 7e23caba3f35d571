// The .env reader of stack creation and the overrides applied to what it reads.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "portainer/stacks/env_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pctl::Json entries = pctl::parse_env_text(pctl::fuzz::as_text(data, size));
  const bool hw_mode = size > 0 && (data[0] & 1) != 0;
  const bool log_mode = size > 0 && (data[0] & 2) != 0;
  pctl::EnvOverrides overrides{"m-server", hw_mode, log_mode, [](const std::string&) {}};
  pctl::apply_env_overrides(entries, overrides);
  // The entries travel as JSON text in the stack creation form.
  (void)pctl::compact_json(entries);
  return 0;
}
