// The same site played as a Business and as a Community server: the update checks print the same
// lines and end with the same status on both, though only Business answers the image-status
// routes (Community's router answers them with its plain-text 404).

#include "product_fixture.h"

namespace pctl::testing {
namespace {

class EditionsTest : public ProductTest {
 protected:
  /// The run of |args| against a simulator of the demo site that plays |edition|, and the number
  /// of its requests whose path holds |counted|.
  std::pair<RunResult, std::size_t> run_on(const std::string& edition,
                                           const std::vector<std::string>& args,
                                           const std::string& counted) {
    SimOptions options = sim_options();
    options.extra_args = {"--edition", edition};
    sim_ = std::make_unique<SimProcess>(options);
    RunResult result = run(args);
    std::size_t found = 0;
    for (const std::string& line : requests("portainer")) {
      if (line.find(counted) != std::string::npos) ++found;
    }
    // The next run starts from a configuration file written by neither.
    std::filesystem::remove(config_path());
    return {result, found};
  }
};

TEST_F(EditionsTest, UpdateChecksReadTheSameOnBothEditions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  for (const Case& c : std::vector<Case>{
           {"containers",
            {"-a", "update_containers", "-e", "nas", "--service-id", "all", "--check"},
            3},
           {"services", {"-a", "update_service", "-e", "m-s", "--service-id", "all", "--check"}, 3},
           {"stacks", {"-a", "update_status", "-e", "m-s", "-s", "all", "--check"}, 3},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-t", "portainer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto [business, business_registry] = run_on("be", args, "/docker/distribution/");
    const auto [community, community_registry] = run_on("ce", args, "/docker/distribution/");

    EXPECT_EQ(business.exit_code, c.code) << business.out << business.err;
    EXPECT_EQ(community.exit_code, business.exit_code) << community.out << community.err;
    EXPECT_EQ(action_output(community), action_output(business));
    EXPECT_EQ(community.err, business.err);
    // Business answers by its route; Community's checks went through the Docker proxy.
    EXPECT_EQ(business_registry, 0u);
    EXPECT_GT(community_registry, 0u);
  }
}

}  // namespace
}  // namespace pctl::testing
