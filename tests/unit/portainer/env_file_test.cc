/*
 * Tests the env-file parser, the per-endpoint override pass and the stack-profile table.
 * parse_env_text turns text into a JSON array of {"name", "value"} objects in file order.
 * apply_env_overrides rewrites such an array in place from an endpoint name, two mode flags and an
 * optional callback that is handed each name it changed. stack_profile maps an endpoint name and a
 * flag to an optional list of stack names.
 */
#include "portainer/env_file.h"

#include <gtest/gtest.h>

#include "portainer/stack_profiles.h"

namespace pctl {
namespace {

// Builds the array shape that parse_env_text returns, one object per pair in the given order, so
// repeated names stay as separate entries.
Json entries(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  Json list = Json::array();
  for (const auto& [name, value] : pairs) list.push_back({{"name", name}, {"value", value}});
  return list;
}

TEST(EnvFile, LinesBecomeEntriesByTheFileRules) {
  struct Case {
    std::string text;
    Json expected;
  };
  // Each line splits at its first '=', so "B=x=y" keeps "x=y" and "C=" gives an empty value. Only
  // a '#' in the first column marks a comment: an indented '#' line with '=' becomes a name.
  // Blank, space-only and '='-less lines are dropped. Spaces and quotes are kept as written, a
  // lone "\r" ends a line just as "\r\n" does, and a repeated name keeps both entries.
  const Case cases[] = {
      {"A=1\nB=x=y\nC=\n", entries({{"A", "1"}, {"B", "x=y"}, {"C", ""}})},
      {"# note\n  # indented=kept\n\n   \nNOEQUALS\n", entries({{"  # indented", "kept"}})},
      {" A = b \nA=again", entries({{" A ", " b "}, {"A", "again"}})},
      {"A=\"quoted\"\r\nB=2\r\n", entries({{"A", "\"quoted\""}, {"B", "2"}})},
      {"A=1\rB=2\r\rC=3", entries({{"A", "1"}, {"B", "2"}, {"C", "3"}})},
      {"", Json::array()},
  };
  // Streaming the input labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(parse_env_text(c.text), c.expected) << c.text;
}

TEST(EnvFile, OverridesFollowTheEndpointAndModes) {
  // HW_MODE3 and RESTART are there to show entries that the rpi5 pass leaves alone; HW_MODE2 shows
  // that an empty value is still rewritten.
  const Json file = entries({{"RESTART", "unless-stopped"},
                             {"HW_MODE", "gpu"},
                             {"HW_MODE1", "x"},
                             {"HW_MODE2", ""},
                             {"LOGGING", "json-file"},
                             {"HW_MODE3", "kept"}});
  std::vector<std::string> told;
  Json rpi5 = file;
  // With both flags false on rpi5, the callback hears only the names whose values changed, in file
  // order.
  apply_env_overrides(rpi5,
                      {"rpi5", false, false, [&](const std::string& n) { told.push_back(n); }});
  EXPECT_EQ(rpi5, entries({{"RESTART", "unless-stopped"},
                           {"HW_MODE", "cpu"},
                           {"HW_MODE1", "cpu"},
                           {"HW_MODE2", "cpu"},
                           {"LOGGING", "syslog"},
                           {"HW_MODE3", "kept"}}));
  EXPECT_EQ(told, (std::vector<std::string>{"HW_MODE", "HW_MODE1", "HW_MODE2", "LOGGING"}));

  Json m_server = file;
  // A null callback is accepted. With both flags on, m-server gets "always", "hw" and "journald"
  // in the slots that rpi5 left, changed to "cpu" or to "syslog".
  apply_env_overrides(m_server, {"m-server", true, true, nullptr});
  EXPECT_EQ(m_server[0]["value"], "always");
  EXPECT_EQ(m_server[1]["value"], "hw");
  EXPECT_EQ(m_server[4]["value"], "journald");
}

TEST(StackProfiles, EndpointsAndModes) {
  auto m_server = stack_profile("m-server", false);
  ASSERT_TRUE(m_server);
  EXPECT_EQ(m_server->size(), 36u);
  EXPECT_EQ(m_server->front(), "pihole");
  EXPECT_EQ(m_server->back(), "rancher");
  EXPECT_EQ(stack_profile("rack", false)->size(), 18u);
  // The nas profile is the rack profile with the flag on, so the two optionals compare equal.
  EXPECT_EQ(stack_profile("nas", false), stack_profile("rack", true));
  EXPECT_EQ(stack_profile("rpi5", true)->size(), 12u);
  // nas has no flagged profile, and an endpoint outside the table has none at all.
  EXPECT_EQ(stack_profile("nas", true), std::nullopt);
  EXPECT_EQ(stack_profile("vm01", false), std::nullopt);
}

}  // namespace
}  // namespace pctl
