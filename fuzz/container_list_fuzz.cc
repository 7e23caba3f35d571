// The container list reader on arbitrary bytes, made valid UTF-8 first, and on the bytes as they
// came, as the request layer reads them. The reader tries simdjson first and falls back to the
// streaming reader; on every input all must give the same fields, or refuse with the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "portainer/client/container_list.h"
#include "portainer/client/json.h"
#include "util/utf8.h"

namespace {

struct Outcome {
  std::optional<pctl::ContainerList> list;
  std::string refusal;
};

template <typename Read>
Outcome outcome_of(Read read) {
  Outcome outcome;
  try {
    outcome.list = read();
  } catch (const pctl::Json::exception& e) {
    // Not a JSON document: the request layer reports it as a decode failure.
    outcome.refusal = e.what();
  }
  return outcome;
}

bool same_fields(const pctl::ContainerList& a, const pctl::ContainerList& b) {
  if (a.status != b.status || a.not_a_list != b.not_a_list || a.rows.size() != b.rows.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const pctl::ContainerFields& x = a.rows[i];
    const pctl::ContainerFields& y = b.rows[i];
    if (x.name != y.name || x.id != y.id || x.image != y.image || x.opted_out != y.opted_out) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = pctl::to_valid_utf8(pctl::fuzz::as_text(data, size));
  Outcome fast = outcome_of([&] { return pctl::read_container_list(text); });
  Outcome answer =
      outcome_of([&] { return pctl::read_container_list_answer(pctl::fuzz::as_text(data, size)); });
  Outcome streaming = outcome_of([&] { return pctl::read_container_list_streaming(text); });
  for (const Outcome* read : {&fast, &answer}) {
    if (read->refusal != streaming.refusal ||
        read->list.has_value() != streaming.list.has_value() ||
        (read->list && !same_fields(*read->list, *streaming.list))) {
      std::abort();
    }
  }
  if (fast.list && !fast.list->usable()) (void)fast.list->problem();
  return 0;
}
