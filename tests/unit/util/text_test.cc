#include "util/text.h"

#include <gtest/gtest.h>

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

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("ok é \xF0\x9F\x98\x80"), "ok é \xF0\x9F\x98\x80");
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");                                  // cut short
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(TextTest, NumericText) {
  for (const char* yes : {"12", " 12 ", "-3", "2.5", "1e3"})
    EXPECT_TRUE(is_numeric_text(yes)) << yes;
  for (const char* no : {"", " ", "m-s", "vm01", "12a"}) EXPECT_FALSE(is_numeric_text(no)) << no;
}

}  // namespace
}  // namespace pctl
