// The include graph points one way: a room may include only itself and the rooms below it. A
// back-arrow (say portainer/ including frontend/) fails here before it grows into a knot.

#include <gtest/gtest.h>
#include <unistd.h>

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

/// "file: includes X" for every quoted include under |root| that its room may not include.
std::vector<std::string> include_violations(const fs::path& root, const IncludeRules& rules) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cc")) {
      continue;
    }
    const fs::path relative = file.lexically_relative(root);
    const std::string room = relative.has_parent_path() ? relative.begin()->string() : "";
    auto allowed = rules.find(room);
    if (allowed == rules.end()) continue;
    std::ifstream in(file);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, kInclude)) continue;
      const std::string included = match[1];
      const auto slash = included.find('/');
      const std::string target = slash == std::string::npos ? "" : included.substr(0, slash);
      if (!allowed->second.count(target)) {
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
  } trees[] = {{"/src", kProductRules}, {"/sim/src", kSimulatorRules}};
  for (const auto& tree : trees) {
    const fs::path root = fs::path(PCTL_SOURCE_DIR) / fs::path(tree.tree).relative_path();
    ASSERT_TRUE(fs::is_directory(root)) << root;
    EXPECT_EQ(include_violations(root, tree.rules), std::vector<std::string>{}) << tree.tree;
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
  const std::vector<std::string> found = include_violations(root, kProductRules);
  fs::remove_all(root);
  EXPECT_EQ(found,
            std::vector<std::string>{"portainer/client/request.cc: includes frontend/run.h"});
}

}  // namespace
}  // namespace pctl
