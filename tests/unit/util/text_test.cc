#include "util/text.h"

#include <gtest/gtest.h>

#include "util/json_depth.h"

namespace pctl {
namespace {

TEST(MarkdownTableTest, NumericColumnsAlignRightAndWidthsCountCharacters) {
  EXPECT_EQ(markdown_table({"EndpointId", "Name"}, {{"1", "m-s"}, {"12", "Zürich-nas"}}),
            "|   EndpointId | Name       |\n"
            "|--------------|------------|\n"
            "|            1 | m-s        |\n"
            "|           12 | Zürich-nas |\n");
  // A name column that happens to hold only numbers is numeric too; an empty table is not.
  EXPECT_EQ(markdown_table({"A", "B"}, {{"x", "2.5"}}),
            "| A   |   B |\n"
            "|-----|-----|\n"
            "| x   | 2.5 |\n");
  EXPECT_EQ(markdown_table({"A"}, {}), "| A   |\n|-----|\n");
}

TEST(TextTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("a-Z_0.~"), "a-Z_0.~");
  EXPECT_EQ(percent_encode("../x?y=1&z#"), "..%2Fx%3Fy%3D1%26z%23");
  EXPECT_EQ(percent_encode("é "), "%C3%A9%20");
}

TEST(TextTest, NumericTextIsDecimalOnly) {
  for (const char* yes : {"12", " 12 ", "-3", "2.5", "1e3", ".5", "+1.5E-2"})
    EXPECT_TRUE(is_numeric_text(yes)) << yes;
  for (const char* no : {"", " ", "m-s", "vm01", "12a", "0xbeef", "0x1p3", "inf", "nan", "1e", "."})
    EXPECT_FALSE(is_numeric_text(no)) << no;
}

TEST(TextTest, IdTextIsDecimalDigitsWithBlanksAround) {
  for (const char* yes : {"12", " 12 ", "\t007"}) EXPECT_TRUE(is_decimal_id_text(yes)) << yes;
  for (const char* no : {"", " ", "-3", "+3", "2.5", "1e3", "0xbeef", "1 2", "inf"})
    EXPECT_FALSE(is_decimal_id_text(no)) << no;
}

TEST(TextTest, PrintableTextDefusesEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"vm01", "vm01"},
      {"\x1b]0;owned\x07title", "?]0;owned?title"},  // window title
      {"\x1b[2J\x1b[31mred", "?[2J?[31mred"},        // clear screen, colour
      {"a\r\nb\tc", "a??b?c"},
      {std::string("nul\0x", 5), "nul?x"},
      {"del\x7f", "del?"},
      {"csi\xc2\x9b"
       "31m",
       "csi?31m"},  // C1 CSI
      {"\xc2\xa0nbsp, 東京", "\xc2\xa0nbsp, 東京"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.text), c.shown) << c.shown;
}

TEST(TextTest, PrintableTextCanNameControlsAsHexEscapes) {
  // For parts of a request the program built: every byte is named, none is repaired.
  EXPECT_EQ(printable_text("X-Name\r\n", Controls::kAsHexEscape), "X-Name\\x0d\\x0a");
  EXPECT_EQ(printable_text(std::string("a\0\x1b[\x7f", 5), Controls::kAsHexEscape),
            "a\\x00\\x1b[\\x7f");
  EXPECT_EQ(printable_text("caf\xc3\xa9 \xc2\x9b \xff", Controls::kAsHexEscape),
            "caf\xc3\xa9 \xc2\x9b \xff");
}

TEST(MarkdownTableTest, WideCharactersTakeTwoColumns) {
  EXPECT_EQ(markdown_table({"Id", "Name"}, {{"1", "東京サーバー"}, {"2", "osaka"}}),
            "|   Id | Name         |\n"
            "|------|--------------|\n"
            "|    1 | 東京サーバー |\n"
            "|    2 | osaka        |\n");
}

TEST(JsonDepthTest, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {{"1", 0},
                        {"[]", 1},
                        {R"([{"a": [1]}, {}])", 3},
                        {R"(["[[[[", "\"{{"])", 1},
                        {std::string(5000, '[') + std::string(5000, ']'), 5000},
                        {"]]]{", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text.substr(0, 20);
}

}  // namespace
}  // namespace pctl
