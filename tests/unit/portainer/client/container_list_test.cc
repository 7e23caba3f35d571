#include "portainer/client/container_list.h"

#include <gtest/gtest.h>

#include <string>

#include "portainer/client/json.h"
#include "portainer/client/opt_out_labels.h"
#include "util/utf8.h"

namespace pctl {
namespace {

/// The same fields taken from the whole decoded document: what the streaming reader must match.
ContainerList from_whole_document(const std::string& text) {
  Json document = Json::parse(text);
  ContainerList list;
  if (!document.is_array()) {
    list.not_a_list = true;
    return list;
  }
  for (const Json& record : document) {
    ContainerFields fields;
    if (record.is_object()) {
      auto names = record.find("Names");
      if (names != record.end() && names->is_array() && !names->empty() &&
          (*names)[0].is_string()) {
        std::string name = (*names)[0].get<std::string>();
        std::erase(name, '/');
        fields.name = name;
      }
      for (auto [member, field] : {std::pair{"Id", &fields.id}, {"Image", &fields.image}}) {
        auto it = record.find(member);
        if (it != record.end() && it->is_string()) *field = it->get<std::string>();
      }
      auto labels = record.find("Labels");
      if (labels != record.end() && labels->is_object()) {
        for (const auto& [name, value] : labels->items()) {
          if (value.is_string() && opts_out(name, value.get<std::string>()))
            fields.opted_out = true;
        }
      }
    }
    list.rows.push_back(fields);
  }
  return list;
}

void expect_same(const ContainerList& got, const ContainerList& want, const std::string& text) {
  EXPECT_EQ(got.not_a_list, want.not_a_list) << text;
  ASSERT_EQ(got.rows.size(), want.rows.size()) << text;
  for (std::size_t i = 0; i < got.rows.size(); ++i) {
    EXPECT_EQ(got.rows[i].name, want.rows[i].name) << text << " row " << i;
    EXPECT_EQ(got.rows[i].id, want.rows[i].id) << text << " row " << i;
    EXPECT_EQ(got.rows[i].image, want.rows[i].image) << text << " row " << i;
    EXPECT_EQ(got.rows[i].opted_out, want.rows[i].opted_out) << text << " row " << i;
  }
}

TEST(ContainerListTest, StreamingReadKeepsWhatTheWholeDocumentHolds) {
  const std::string cases[] = {
      R"([])",
      R"([{"Names":["/web-1"],"Id":"a1","Image":"nginx:1","Labels":{"x":"y"},"Ports":[{"P":1}]}])",
      R"([{"Names":["/a/b"],"Id":"1","Image":"i"}, {"Names":[],"Id":"2","Image":"i"}])",
      R"([{"Names":[["x"],"/y"],"Id":"1"}, {"Names":[{"a":1},"/y"]}, {"Names":[7,"/y"]}])",
      R"([{"Names":"/solo","Id":5,"Image":null}, {"Names":{"0":"/x"}}, {"Id":["1"]}])",
      R"([{"Id":"first","Id":"last"}, {"Names":["/a"],"Names":"b"}, {"Image":"i","Image":2}])",
      R"([{"Names":["/a"],"Names":["/b","/c"]}, {"Id":"1","Id":{"deep":["x"]}}])",
      R"([1, "two", null, [{"Names":["/inner"]}], {"Nested":{"Names":["/not-this"]}}])",
      R"([{"Labels":{"Id":"label-id","Names":["/label"]},"Id":"real","Names":["/real"]}])",
      // Opt-out labels: the last value of a repeated name or Labels member counts.
      R"([{"Id":"1","Labels":{"wud.watch":"False","x":"y"}}, {"Labels":{"wud.watch":"true"}}])",
      R"([{"Labels":{"diun.enable":"false","diun.enable":"true"}}, {"Labels":{"a":"false"}}])",
      R"([{"Labels":{"diun.enable":"true","diun.enable":"FALSE"}}, {"Labels":["diun.enable"]}])",
      R"([{"Labels":{"portainerctl.update":"false"},"Labels":{}}, {"Labels":"wud.watch=false"}])",
      R"([{"Labels":{"wud.watch":"false","wud.watch":{"x":"false"}}}, {"Labels":null}])",
      R"([{"Labels":{"wud.watch":"false","wud.watch":["false"]}}, {"X":{"wud.watch":"false"}}])",
      R"([{"Labels":{"wud.watch":false}}, {"Labels":{"x":{"wud.watch":"false"}}}])",
      R"([{"Labels":{"com.centurylinklabs.watchtower.enable":"false","wud.watch":"true"}}])",
      R"({"message":"not a list"})",
      R"("text")",
      R"(42)",
      // What the fast decoder and the streaming one could judge differently.
      R"([{"Names":["\/a\u002fb"],"Id":"\ud83d\ude00","Image":"caf\u00e9"}])",
      R"([{"Id":"1","Big":123456789012345678901234567890,"G":-0.0e-0,"H":1e308}])",
      "\xEF\xBB\xBF[{\"Id\":\"after a byte order mark\"}]",
      R"([{"Id":"a\u0000b"}])",
  };
  for (const std::string& text : cases) {
    expect_same(read_container_list(text), from_whole_document(text), text);
    expect_same(read_container_list_streaming(text), from_whole_document(text), text);
  }
}

TEST(ContainerListTest, AnAnswerThatIsNotUtf8IsReadWithReplacementCharacters) {
  const std::string cases[] = {
      R"([{"Names":["/web"],"Id":"a1","Image":"nginx"}])",
      "[{\"Names\":[\"/w\xff\"],\"Id\":\"a\xc3\",\"Image\":\"caf\xc3\xa9\"}]",
      "[{\"Id\":\"1\",\"Labels\":{\"k\":\"\xed\xa0\x80\"}}, {\"Image\":\"\xf0\x9f\x98\"}]",
  };
  for (const std::string& body : cases) {
    expect_same(read_container_list_answer(body), from_whole_document(to_valid_utf8(body)), body);
  }
}

TEST(ContainerListTest, TextThatIsNoJsonFailsAsWholeDecodingWouldAndDeepNestingCostsNothing) {
  for (const std::string text :
       {"", "not json", "[{\"Id\":\"1\"}", "[1,]", "[] []", "[{\"Id\":\"1\",\"X\":tru}]",
        "[{\"Id\":\"1\",\"X\":01}]", "[{\"X\":\"tab\there\"}]", "[{\"Id\":\"\\ud800\"}]",
        "[{\"X\":\"\\udc00x\"}]", "[{\"X\":\"\\q\"}]", "[{\"Id\":\"1\",\"F\":1e400}]",
        "[{\"Names\":[\"/a\"],\"Created\":-888e888888}]"}) {
    // The message is the one decoding the whole text gives: it names the place of the fault.
    // (The number beyond a double was found by fuzzing.)
    std::string expected;
    try {
      Json whole = Json::parse(text);
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    try {
      read_container_list(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Json::exception& e) {
      EXPECT_EQ(std::string(e.what()), expected) << text;
    }
  }
  std::string deep =
      "[{\"Id\":\"1\",\"X\":" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  ContainerList list = read_container_list(deep);
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].id, "1");
}

TEST(ContainerListTest, ListsAboveTheFastDecodersLimitAreReadAlike) {
  std::string big = "[";
  const std::string record = R"({"Names":["/web"],"Id":"0123456789abcdef","Image":"nginx"},)";
  while (big.size() < (std::size_t{5} << 20)) big += record;
  big.back() = ']';
  ContainerList list = read_container_list(big);
  ASSERT_GT(list.rows.size(), 80000u);
  EXPECT_EQ(list.rows.back().name, "web");
  EXPECT_EQ(list.rows.back().image, "nginx");
}

}  // namespace
}  // namespace pctl
