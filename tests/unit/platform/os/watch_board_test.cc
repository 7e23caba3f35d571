#include "platform/os/watch_board.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(WatchBoard, NamesEachItemStillWatchedWithItsLatestStateInTheOrderFirstNoted) {
  EXPECT_EQ(watched_items_text(), "");
  note_watched_item("stack web", "deploying (Status 3)");
  note_watched_item("stack db", "not looked at yet");
  note_watched_item("stack web", "web-1 health: starting");
  EXPECT_EQ(watched_items_text(),
            "Left while being watched, as last seen:\n"
            "    stack web: web-1 health: starting\n"
            "    stack db: not looked at yet\n");
  forget_watched_item("stack web");
  forget_watched_item("stack gone");
  EXPECT_EQ(watched_items_text(),
            "Left while being watched, as last seen:\n    stack db: not looked at yet\n");
  forget_watched_item("stack db");
  EXPECT_EQ(watched_items_text(), "");
}

}  // namespace
}  // namespace pctl
