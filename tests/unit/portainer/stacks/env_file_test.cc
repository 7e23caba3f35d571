#include "portainer/stacks/env_file.h"

#include <gtest/gtest.h>

#include "portainer/stacks/profiles.h"

namespace pctl {
namespace {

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
  const Case cases[] = {
      {"A=1\nB=x=y\nC=\n", entries({{"A", "1"}, {"B", "x=y"}, {"C", ""}})},
      {"# note\n  # indented=kept\n\n   \nNOEQUALS\n", entries({{"  # indented", "kept"}})},
      {" A = b \nA=again", entries({{" A ", " b "}, {"A", "again"}})},
      {"A=\"quoted\"\r\nB=2\r\n", entries({{"A", "\"quoted\""}, {"B", "2"}})},
      {"A=1\rB=2\r\rC=3", entries({{"A", "1"}, {"B", "2"}, {"C", "3"}})},
      {"", Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_text(c.text), c.expected) << c.text;
}

TEST(EnvFile, AByteOrderMarkIsDroppedAndAnEntryNotInUtf8IsNamed) {
  struct Case {
    std::string text;
    std::string first_name;               // of the parsed entries
    std::optional<std::string> not_utf8;  // the entry first_entry_not_utf8 names
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFTZ=UTC\n", "TZ", std::nullopt},
      {"TZ=Europe/Z\xC3\xBCrich\nB=2\n", "TZ", std::nullopt},
      {"A=1\nPASSWORD=p\xE4ss\n", "A", "PASSWORD"},  // Latin-1
      {"A=1\nP\xE4SS=x\n", "A", "P\xE4SS"},
      {"A=\xED\xA0\x80\n", "A", "A"},                 // an encoded surrogate
      {"A=\xC0\xAF\n", "A", "A"},                     // an overlong "/"
      {"\xFE\xFF=1\nA=2\n", "\xFE\xFF", "\xFE\xFF"},  // a UTF-16 mark is no UTF-8
  };
  for (const auto& c : cases) {
    const Json parsed = parse_env_text(c.text);
    ASSERT_FALSE(parsed.empty()) << c.text;
    EXPECT_EQ(parsed[0]["name"], c.first_name) << c.text;
    EXPECT_EQ(first_entry_not_utf8(parsed), c.not_utf8) << c.text;
  }
}

TEST(EnvFile, OverridesFollowTheEndpointAndModes) {
  const Json file = entries({{"RESTART", "unless-stopped"},
                             {"HW_MODE", "gpu"},
                             {"HW_MODE1", "x"},
                             {"HW_MODE2", ""},
                             {"LOGGING", "json-file"},
                             {"HW_MODE3", "kept"}});
  std::vector<std::string> told;
  Json rpi5 = file;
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
  EXPECT_EQ(stack_profile("nas", false), stack_profile("rack", true));
  EXPECT_EQ(stack_profile("rpi5", true)->size(), 12u);
  EXPECT_EQ(stack_profile("nas", true), std::nullopt);
  EXPECT_EQ(stack_profile("vm01", false), std::nullopt);
}

}  // namespace
}  // namespace pctl
