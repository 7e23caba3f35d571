#include "portainer/maintenance/status_line.h"

#include <gtest/gtest.h>

#include "portainer/maintenance/update_result.h"
#include "util/colour_filter.h"

namespace pctl {
namespace {

// The status line's mark for an image that is not outdated, against what the --json document
// says of the same answer: only what --json calls up to date gets the tick.
TEST(CurrentImageMarkTest, OnlyAnImageTheRegistryConfirmedGetsTheTick) {
  struct Case {
    std::string status_text;
    std::string mark;
    std::string json_status;
  };
  const std::string unchecked(kUncheckedMark);
  const std::vector<Case> cases = {
      {"updated", std::string(kOkMark), "up to date"},
      {"skipped", unchecked + " skipped", "skipped"},
      {"error", unchecked + " error", "unknown"},
      {"preparing", unchecked + " preparing", "unknown"},
      {"processing", unchecked + " processing", "unknown"},
      {"Updated", unchecked + " Updated", "unknown"},
      {"bad\x1b[2Jtext", unchecked + " bad?[2Jtext", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_text);
    EXPECT_EQ(current_image_mark(c.status_text), c.mark);
    UpdateResult result;
    take_image_status(result, c.status_text);
    EXPECT_EQ(update_status_name(result.status), c.json_status);
  }
}

TEST(CurrentImageMarkTest, WithoutColoursTheMarksStayApart) {
  ColourFilter filter;
  EXPECT_EQ(filter.filter(current_image_mark("updated")), "\xE2\x9C\x94");
  EXPECT_EQ(filter.filter(current_image_mark("preparing")), "? preparing");
  EXPECT_EQ(filter.filter(std::string(kErrMark)), "\xE2\x9C\x96");
}

}  // namespace
}  // namespace pctl
