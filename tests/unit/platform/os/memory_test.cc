#include "platform/os/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace pctl {
namespace {

TEST(PopulateForWritingTest, KeepsWhatTheRangeAndItsNeighboursHold) {
  // Large enough to have pages of its own, with odd ends that share pages with other data.
  std::string text(3 * 1024 * 1024 + 123, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4093) text[i] = static_cast<char>('a' + i % 26);
  const std::string before = text;
  for (auto [offset, length] :
       {std::pair<std::size_t, std::size_t>{1, text.size() - 2}, {4097, 5}, {0, 0}, {7, 9000}}) {
    populate_for_writing(text.data() + offset, length);
  }
  EXPECT_EQ(text, before);
}

}  // namespace
}  // namespace pctl
