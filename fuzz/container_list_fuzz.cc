// The container list reader on arbitrary bytes, made valid UTF-8 first as the request layer does.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "portainer/container_list.h"
#include "portainer/json.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    pctl::ContainerList list =
        pctl::read_container_list(pctl::to_valid_utf8(pctl::fuzz::as_text(data, size)));
    if (!list.usable()) (void)list.problem();
  } catch (const pctl::Json::parse_error&) {
    // Not a JSON document: the request layer reports it as a decode failure.
  }
  return 0;
}
