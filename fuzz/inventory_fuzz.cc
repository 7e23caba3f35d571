// The inventory load of the client, as a run makes it at start-up and on refresh, with the
// server's answers taken from the fuzz input: the endpoint list, the stack list, then one or
// more container lists, separated by NUL bytes. The answers pass through the request layer with
// its nesting limit and its size cap (PORTAINERCTL_MAX_RESPONSE_MB=1), and the snapshot built
// from them is printed as the program prints it.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "platform/errors.h"
#include "portainer/api.h"
#include "run/exit.h"
#include "run/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> answers = pctl::fuzz::split_on_nul(pctl::fuzz::as_text(data, size));
  pctl::fuzz::FuzzPlatform fuzz;
  fuzz.env.set("PORTAINER_TOKEN", "ptr_fuzz");
  fuzz.env.set("PORTAINERCTL_JOBS", "1");
  fuzz.env.set("PORTAINERCTL_MAX_RESPONSE_MB", "1");
  fuzz.env.set("HOME", "/fuzz-home");
  fuzz.http.endpoints = answers[0];
  if (answers.size() > 1) fuzz.http.stacks = answers[1];
  fuzz.http.container_lists.assign(answers.begin() + std::min<std::size_t>(2, answers.size()),
                                   answers.end());

  pctl::Args args;
  args.endpoint_id = "all";
  try {
    pctl::PortainerApi api("fuzz", args, fuzz.platform, pctl::read_settings(fuzz.platform.env));
    (void)pctl::snapshot_text(api.all_data);
    (void)pctl::to_json(api.all_data).dump(2, ' ', true, pctl::Json::error_handler_t::replace);
    api.refresh();
    (void)pctl::snapshot_text(api.all_data);
  } catch (const pctl::FatalError&) {
    // The endpoint or stack list was refused: the run ends with this message.
  } catch (const pctl::TransportError&) {
  } catch (const pctl::DataError&) {
  }
  return 0;
}
