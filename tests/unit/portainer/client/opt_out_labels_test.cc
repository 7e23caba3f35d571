#include "portainer/client/opt_out_labels.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(OptOutLabelsTest, TheFourLabelsOptOutWhenFalseInAnyCase) {
  struct Case {
    const char* name;
    const char* value;
    bool opts_out;
  };
  const Case cases[] = {
      {"com.centurylinklabs.watchtower.enable", "false", true},
      {"wud.watch", "false", true},
      {"diun.enable", "false", true},
      {"portainerctl.update", "false", true},
      {"portainerctl.update", "False", true},
      {"diun.enable", "FALSE", true},
      {"wud.watch", "fAlSe", true},
      // Anything but the word itself keeps the item in.
      {"wud.watch", "true", false},
      {"wud.watch", "", false},
      {"wud.watch", " false", false},
      {"wud.watch", "false ", false},
      {"wud.watch", "0", false},
      {"wud.watch", "no", false},
      {"wud.watch", "falsey", false},
      {"wud.watch", "fals", false},
      {"wud.watch", "FALSE\n", false},
      // Only these names, exactly.
      {"com.centurylinklabs.watchtower.monitor-only", "false", false},
      {"WUD.WATCH", "false", false},
      {"diun.enable ", "false", false},
      {"portainerctl.enable", "false", false},
      {"wud.watch.digest", "false", false},
      {"", "false", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opts_out(c.name, c.value), c.opts_out) << c.name << "=" << c.value;
  }
}

TEST(OptOutLabelsTest, TheLastValueOfARepeatedNameCounts) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::optional<std::string_view>>> labels;
    bool opted_out;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"false, then true", {{"wud.watch", "false"}, {"wud.watch", "true"}}, false},
      {"true, then false", {{"wud.watch", "true"}, {"wud.watch", "false"}}, true},
      {"false, then no string", {{"wud.watch", "false"}, {"wud.watch", std::nullopt}}, false},
      {"another name stays", {{"wud.watch", "false"}, {"diun.enable", "true"}}, true},
      {"other labels change nothing", {{"diun.enable", "false"}, {"x", "true"}}, true},
  };
  for (const Case& c : cases) {
    OptOutLabels labels;
    for (const auto& [name, value] : c.labels) labels.read(name, value);
    EXPECT_EQ(labels.opted_out(), c.opted_out) << c.what;
  }
}

}  // namespace
}  // namespace pctl
