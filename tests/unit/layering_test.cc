// The include graph points one way: a room may include only itself and the rooms below it. A
// back-arrow (say portainer/ including frontend/, or portainer/client/ including
// portainer/inventory/) fails here before it grows into a knot.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace pctl {
namespace {

namespace fs = std::filesystem;

/// What the files of each room may include, by the first folder of the quoted path; "" is a
/// header at the top of the tree (no folder). A room missing from the table may include anything
/// (the program's main, the simulator's wiring).
using IncludeRules = std::map<std::string, std::set<std::string>>;

const IncludeRules kProductRules = {
    {"util", {"util"}},
    {"ui", {"ui", "util"}},
    {"platform", {"platform", "ui", "util"}},
    {"run", {"run", "platform", "ui", "util"}},
    {"portainer", {"portainer", "run", "platform", "ui", "util"}},
    {"frontend", {"frontend", "portainer", "run", "platform", "ui", "util"}},
};

/// The rooms of a floor, by the folder under it; "" is a header at the floor's top. The top's
/// headers may include the rooms, a room's headers never include the top, and a room's .cc files
/// may include the top besides what its row says: the top declares what the rooms' .cc files
/// define. A floor missing from the table is one room.
using FloorRooms = std::map<std::string, IncludeRules>;

// portainer/: api.h (the one client of a Portainer site) at the top; the requests and their JSON
// at the bottom (client/), the endpoints, stacks and containers loaded from the site above them
// (inventory/), then the stack deployments (stacks/) and the container and service maintenance
// (maintenance/) side by side.
const FloorRooms kProductRooms = {
    {"portainer",
     {
         {"", {"", "client", "inventory", "stacks", "maintenance"}},
         {"client", {"client"}},
         {"inventory", {"inventory", "client"}},
         {"stacks", {"stacks", "inventory", "client"}},
         {"maintenance", {"maintenance", "inventory", "client"}},
     }},
};

// The simulator: the HTTP server and the Go text formats at the bottom, the modelled world and
// the client of a real Docker Engine above them, the fixture that seeds the world; then the JSON
// shapes the routes share, the bridges that carry Portainer's calls to a real engine (the one
// room that acts on both world and engine; the routes only hand it the engine clients), and the
// routes that answer as Portainer, its Docker proxy, Vault and Gotify. The files at the top (main,
// options, the simulator and its control API) wire them up.
const IncludeRules kSimulatorRules = {
    {"util", {"util"}},
    {"go", {"go", "util"}},
    {"server", {"server", "go", "util"}},
    {"world", {"world", "go", "util"}},
    {"engine", {"engine", "go", "util"}},
    {"fixture", {"fixture", "world", "go", "util"}},
    {"shapes", {"shapes", "world", "server", "go", "util"}},
    {"bridge", {"bridge", "shapes", "world", "engine", "server", "go", "util"}},
    {"portainer_api",
     {"portainer_api", "bridge", "shapes", "world", "engine", "server", "go", "util"}},
    {"docker_proxy",
     {"docker_proxy", "bridge", "shapes", "world", "engine", "server", "go", "util"}},
    {"peers", {"peers", "world", "server", "go", "util"}},
};

/// The first folder of |path| (as the include or the file under the root spells it); "" for a
/// file at the top.
std::string first_folder(const fs::path& path) {
  return path.has_parent_path() ? path.begin()->string() : "";
}

/// The room of |path| inside its floor: the folder under the floor's; "" for a file at its top.
std::string room_in_floor(const fs::path& path) {
  const fs::path inside = path.lexically_relative(first_folder(path));
  return first_folder(inside);
}

/// Whether |room| (a .cc file when |source|) of the floor |floor_rooms| describes may include
/// |target| of the same floor.
bool room_may_include(const IncludeRules& floor_rooms, const std::string& room,
                      const std::string& target, bool source) {
  if (source && target.empty()) return true;
  auto allowed = floor_rooms.find(room);
  return allowed == floor_rooms.end() || allowed->second.count(target) > 0;
}

/// "file: includes X" for every quoted include under |root| that its room (or, inside a floor of
/// |rooms|, its room of the floor) may not include.
std::vector<std::string> include_violations(const fs::path& root, const IncludeRules& rules,
                                            const FloorRooms& rooms = {}) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cc")) {
      continue;
    }
    const fs::path relative = file.lexically_relative(root);
    const std::string room = first_folder(relative);
    auto allowed = rules.find(room);
    if (allowed == rules.end()) continue;
    auto floor_rooms = rooms.find(room);
    std::ifstream in(file);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, kInclude)) continue;
      const std::string included = match[1];
      const std::string target = first_folder(included);
      const bool inside_floor = floor_rooms != rooms.end() && target == room;
      if (!allowed->second.count(target) ||
          (inside_floor && !room_may_include(floor_rooms->second, room_in_floor(relative),
                                             room_in_floor(included), file.extension() == ".cc"))) {
        violations.push_back(relative.string() + ": includes " + included);
      }
    }
  }
  return violations;
}

TEST(LayeringTest, NoRoomIncludesARoomAboveIt) {
  const struct {
    const char* tree;
    const IncludeRules& rules;
    const FloorRooms& rooms;
  } trees[] = {{"/src", kProductRules, kProductRooms}, {"/sim/src", kSimulatorRules, {}}};
  for (const auto& tree : trees) {
    const fs::path root = fs::path(PCTL_SOURCE_DIR) / fs::path(tree.tree).relative_path();
    ASSERT_TRUE(fs::is_directory(root)) << root;
    EXPECT_EQ(include_violations(root, tree.rules, tree.rooms), std::vector<std::string>{})
        << tree.tree;
  }
}

TEST(LayeringTest, APlantedBackArrowIsFound) {
  const fs::path root = fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()));
  fs::create_directories(root / "portainer/client");
  fs::create_directories(root / "frontend");
  std::ofstream(root / "portainer/client/request.cc")
      << "#include \"portainer/api.h\"\n#include <vector>\n  #  include \"frontend/run.h\"\n";
  std::ofstream(root / "frontend/run.cc") << "#include \"portainer/api.h\"\n";
  std::ofstream(root / "main.cc") << "#include \"frontend/run.h\"\n";
  const std::vector<std::string> found = include_violations(root, kProductRules, kProductRooms);
  fs::remove_all(root);
  EXPECT_EQ(found,
            std::vector<std::string>{"portainer/client/request.cc: includes frontend/run.h"});
}

TEST(LayeringTest, APlantedBackArrowBetweenTheRoomsOfAFloorIsFound) {
  const fs::path root =
      fs::temp_directory_path() / ("layering-rooms-" + std::to_string(::getpid()));
  for (const char* room : {"client", "inventory", "maintenance"}) {
    fs::create_directories(root / "portainer" / room);
  }
  const std::map<std::string, std::string> files = {
      {"portainer/api.h", "#include \"portainer/maintenance/update_tally.h\"\n"},
      {"portainer/client/json.h", "#include \"portainer/inventory/snapshot.h\"\n"},
      {"portainer/client/request.cc",
       "#include \"portainer/api.h\"\n#include \"portainer/client/json.h\"\n"},
      {"portainer/inventory/snapshot.h", "#include \"portainer/api.h\"\n"},
      {"portainer/inventory/load.cc",
       "#include \"portainer/api.h\"\n#include \"portainer/maintenance/update_tally.h\"\n"},
      {"portainer/maintenance/update_tally.h",
       "#include \"portainer/inventory/snapshot.h\"\n#include \"portainer/client/json.h\"\n"},
  };
  for (const auto& [path, text] : files) std::ofstream(root / path) << text;
  std::vector<std::string> found = include_violations(root, kProductRules, kProductRooms);
  fs::remove_all(root);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "portainer/client/json.h: includes portainer/inventory/snapshot.h",
                       "portainer/inventory/load.cc: includes portainer/maintenance/update_tally.h",
                       "portainer/inventory/snapshot.h: includes portainer/api.h",
                   }));
}

}  // namespace
}  // namespace pctl
