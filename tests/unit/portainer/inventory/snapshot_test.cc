#include "portainer/inventory/snapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace pctl {
namespace {

TEST(EndpointIsUpTest, AsksTheStatusMapByIdOrByName) {
  AllData data;
  EXPECT_FALSE(endpoint_is_up(data, Key(Id{1}))) << "before the first endpoint load";

  data.endpoints_status.emplace();
  StatusMap& statuses = *data.endpoints_status;
  statuses.set(Key(Id{1}), Json(1));
  statuses.set(Key(std::string("m-s")), Json(1));
  statuses.set(Key(Id{3}), Json(2));
  statuses.set(Key(std::string("rpi5")), Json(2));
  statuses.set(Key(std::string("odd")), Json("1"));
  const struct {
    Key endpoint;
    bool up;
  } cases[] = {
      {Key(Id{1}), true},
      {Key(std::string("m-s")), true},
      {Key(Id{3}), false},                   // Status 2: down
      {Key(std::string("rpi5")), false},     // the same, by name
      {Key(std::string("odd")), false},      // only the integer 1 means up
      {Key(std::string("1")), false},        // a name of digits is not the id
      {Key(std::string("unknown")), false},  // not in the map
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_is_up(data, c.endpoint), c.up) << key_text(c.endpoint);
  }
}

}  // namespace
}  // namespace pctl
