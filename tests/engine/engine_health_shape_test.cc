// The model's container health and image tag against the engine's: a container with a
// HEALTHCHECK inspected through the simulator's proxy has the engine's shape, and the tag route
// answers as the engine does.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "engine_workload.h"
#include "fixture/fixture.h"
#include "simulator.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kAdminKey = "ptf_KVJare1tWO5gnj3iVUpzaO1slYJmmbPdTJUacFKbQRR=";
constexpr const char* kProbe = "pctl-health-probe";
constexpr const char* kUnknownImage =
    "sha256:0000000000000000000000000000000000000000000000000000000000000000";

/// The modelled endpoint 2 with one running container that has a HEALTHCHECK.
constexpr const char* kModelFixture = R"({
  "portainer": {"api_keys": [{"key": "ptf_KVJare1tWO5gnj3iVUpzaO1slYJmmbPdTJUacFKbQRR="}]},
  "endpoints": [{"id": 2, "name": "vm01", "containers": [
    {"name": "pctl-health-probe", "image": "127.0.0.1:5000/test/app:latest", "healthcheck": true}]}]})";

httplib::Result call(const std::string& portainer_url, const std::string& method,
                     const std::string& target, const std::string& body = "") {
  httplib::Client client(portainer_url.substr(0, portainer_url.size() - 4));  // without "/api"
  const httplib::Headers headers = {{"X-API-Key", kAdminKey}};
  const std::string path = "/api/endpoints/2/docker" + target;
  if (method == "GET") return client.Get(path.c_str(), headers);
  // Any method other than "GET" is sent as a POST. A JSON content type is set only when there is a
  // body, so bodiless calls such as the tag route go out with no type.
  return client.Post(path.c_str(), headers, body, body.empty() ? "" : "application/json");
}

/// The message of a Docker error answer, with the service id in it blanked.
std::string message_of(const httplib::Result& r, const std::string& service_id) {
  if (!r) return "no answer";
  // Uses the "message" field of a JSON object answer and falls back to the whole body when that
  // field is absent. This lets the engine's and the model's error texts be compared.
  std::string message = Json::parse(r->body, nullptr, false).value("message", r->body);
  // Only the first occurrence of the id is blanked. That is enough for the two sides to compare,
  // since each side names its own id.
  const std::size_t at = message.find(service_id);
  if (at != std::string::npos) message.replace(at, service_id.size(), "ID");
  // The status comes first, so a matching text with a different code still fails. For example, a
  // 400 answer naming service "abc" becomes "400 ... ID ...".
  return std::to_string(r->status) + " " + message;
}

/// The JSON type of what |pointer| leads to, "absent" when nothing.
std::string kind_at(const Json& value, const std::string& pointer) {
  const Json::json_pointer at(pointer);
  // Gives nlohmann's type name, such as "object", "string", "number" or "null". The test compares
  // only these kinds, because ids and times differ between the engine and the model.
  return value.contains(at) ? value.at(at).type_name() : "absent";
}

// Adds cleanup of what the health test leaves on the engine: the probe container and the tag it
// creates.
class EngineHealthShapeTest : public EngineProductTest {
 protected:
  void TearDown() override {
    // The cleanup runs only when the engine environment reports nothing unavailable, so a skipped
    // run makes no engine calls.
    if (engine_environment().unavailable().empty()) {
      // force=1 removes the container even while it is still running its 300-second sleep.
      engine_call("DELETE", std::string("/containers/") + kProbe + "?force=1");
      engine_call("DELETE", "/images/pctl-probe:rollback");
    }
    // The base teardown runs last, after the engine-side cleanup.
    EngineProductTest::TearDown();
  }
};

TEST_F(EngineHealthShapeTest, AHealthCheckedInspectAndTheTagRouteMatchTheModel) {
  const std::string image = engine_environment().image();
  // The Interval is in nanoseconds, so 200000000 probes every 0.2 s. Test "true" always passes, so
  // the container turns healthy after its first probe.
  const Json create = {
      {"Image", image},
      {"Cmd", {"sleep", "300"}},
      {"Healthcheck", {{"Test", {"CMD", "true"}}, {"Interval", 200000000}, {"Retries", 3}}},
      {"HostConfig", {{"Init", true}}}};
  // Docker answers 201 on create and 204 on start. Anything else stops the test before the polling
  // starts.
  ASSERT_EQ(
      engine_call("POST", std::string("/containers/create?name=") + kProbe, create.dump()).status,
      201);
  ASSERT_EQ(engine_call("POST", std::string("/containers/") + kProbe + "/start").status, 204);
  const std::string url = sim().portainer_url();
  Json real;
  // Polls through the simulator's proxy to the real engine. The last inspect body is kept in real,
  // so it already holds the healthy state once the loop ends.
  ASSERT_TRUE(eventually([&] {
    const httplib::Result r = call(url, "GET", std::string("/containers/") + kProbe + "/json");
    if (!r || r->status != 200) return false;
    real = Json::parse(r->body);
    return real["State"]["Health"]["Status"] == "healthy";
  }));

  // A second simulator is built from the model fixture alone. It answers for the same container
  // name with no engine behind it.
  sim::Simulator model(sim::parse_fixture_text(kModelFixture), {});
  model.start();
  const httplib::Result modelled =
      call(model.portainer_url(), "GET", std::string("/containers/") + kProbe + "/json");
  ASSERT_TRUE(modelled);
  ASSERT_EQ(modelled->status, 200);
  const Json shape = Json::parse(modelled->body);
  // Each pointer must lead to the same JSON kind on both sides, or be absent on both. The failing
  // pointer is printed with the mismatch.
  for (const char* pointer :
       {"/Id", "/Image", "/RestartCount", "/State/Status", "/State/ExitCode", "/State/Health",
        "/State/Health/Status", "/State/Health/FailingStreak", "/State/Health/Log", "/Config/Image",
        "/Config/Healthcheck/Test"}) {
    EXPECT_EQ(kind_at(shape, pointer), kind_at(real, pointer)) << pointer;
  }
  EXPECT_EQ(shape["State"]["Health"]["Status"], real["State"]["Health"]["Status"]);
  // rfind(..., 0) == 0 is a prefix test: both image ids must start with "sha256:".
  EXPECT_EQ(shape["Image"].get<std::string>().rfind("sha256:", 0), 0u);
  EXPECT_EQ(real["Image"].get<std::string>().rfind("sha256:", 0), 0u);

  // Tagging the container's image id answers 201 without a body; an unknown image 404.
  const struct {
    std::string target;
    int status;
  } tags[] = {
      {"/images/" + real["Image"].get<std::string>() + "/tag?repo=pctl-probe&tag=rollback", 201},
      {std::string("/images/") + kUnknownImage + "/tag?repo=pctl-probe&tag=gone", 404},
  };
  for (const auto& t : tags) {
    const httplib::Result on_engine = call(url, "POST", t.target);
    ASSERT_TRUE(on_engine);
    EXPECT_EQ(on_engine->status, t.status) << t.target << on_engine->body;
    // The model knows only its own image id, so the 201 case is rebuilt with it. The 404 case
    // sends the same unknown id to both sides.
    const std::string model_target =
        t.status == 201
            ? "/images/" + shape["Image"].get<std::string>() + "/tag?repo=pctl-probe&tag=rollback"
            : t.target;
    const httplib::Result on_model = call(model.portainer_url(), "POST", model_target);
    ASSERT_TRUE(on_model);
    EXPECT_EQ(on_model->status, on_engine->status) << t.target;
    // Successful tags are compared byte for byte. Refusals are compared only by their "message"
    // field.
    if (t.status == 201) {
      EXPECT_EQ(on_model->body, on_engine->body);
    } else {
      EXPECT_EQ(Json::parse(on_model->body)["message"], Json::parse(on_engine->body)["message"]);
    }
  }
  // A tag without a repository is refused on both (the engine's 500 "invalid reference format").
  const std::string no_repo = "/images/" + real["Image"].get<std::string>() + "/tag?tag=x";
  // The model gets its own image id, as in the tag cases above.
  const httplib::Result engine_refusal = call(url, "POST", no_repo);
  const httplib::Result model_refusal = call(
      model.portainer_url(), "POST", "/images/" + shape["Image"].get<std::string>() + "/tag?tag=x");
  // Both calls must have been answered before their statuses and bodies are compared.
  ASSERT_TRUE(engine_refusal && model_refusal);
  EXPECT_EQ(model_refusal->status, engine_refusal->status) << engine_refusal->body;
  EXPECT_EQ(model_refusal->body, engine_refusal->body);
  model.stop();
}

// The refusals of rollback=previous: a missing or stale version, a service never updated.
TEST_F(EngineHealthShapeTest, RollbackRefusalsMatchTheModel) {
  EngineWorkload workload;
  // Creates a real Swarm stack "probe" with service "app" and returns its id. An empty id means
  // the setup failed.
  const std::string real_id = workload.stack_service("probe", "app", workload.image("rollback"));
  ASSERT_FALSE(real_id.empty());
  constexpr const char* kSwarmFixture = R"({
    "portainer": {"api_keys": [{"key": "ptf_KVJare1tWO5gnj3iVUpzaO1slYJmmbPdTJUacFKbQRR="}]},
    "endpoints": [{"id": 2, "name": "vm01", "swarm": {"cluster_id": "clusterid0000000000000001"}}],
    "stacks": [{"id": 1, "name": "probe", "endpoint": 2, "type": "swarm",
                "services": [{"name": "app", "image": "test/app:1", "service_id": "svcprobe000000000000000001"}]}]})";
  sim::Simulator model(sim::parse_fixture_text(kSwarmFixture), {});
  model.start();
  // Must equal the service_id in kSwarmFixture, since the model is asked by this id.
  const std::string model_id = "svcprobe000000000000000001";
  const httplib::Result real_service = call(sim().portainer_url(), "GET", "/services/" + real_id);
  ASSERT_TRUE(real_service);
  // Each side's current Version.Index is what update calls must quote. The spec is kept as the
  // body to send.
  const int real_version = Json::parse(real_service->body)["Version"]["Index"];
  const httplib::Result model_service = call(model.portainer_url(), "GET", "/services/" + model_id);
  ASSERT_TRUE(model_service);
  const int model_version = Json::parse(model_service->body)["Version"]["Index"];
  const std::string real_spec = Json::parse(real_service->body)["Spec"].dump();
  const std::string model_spec = Json::parse(model_service->body)["Spec"].dump();
  const struct {
    std::string name;
    // -1 makes the lambda below send an empty "version=" value rather than omit the parameter.
    int real_version;  // -1: no version
    int model_version;
    bool with_spec;  // the service's spec as the body, else none
  } cases[] = {
      {"no body", real_version, model_version, false},
      {"no version", -1, -1, true},
      {"stale version", real_version + 5, model_version + 5, true},
      {"never updated", real_version, model_version, true},
  };
  for (const auto& c : cases) {
    // For example, id "svc" with version 7 gives
    // "/services/svc/update?version=7&rollback=previous", and with -1 gives
    // "/services/svc/update?version=&rollback=previous".
    auto target = [&](const std::string& id, int version) {
      return "/services/" + id + "/update?" +
             (version < 0 ? std::string("version=") : "version=" + std::to_string(version)) +
             "&rollback=previous";
    };
    // The engine and the model are each asked with their own id, version and spec. The blanked
    // "status message" strings must then match.
    const std::string on_engine =
        message_of(call(sim().portainer_url(), "POST", target(real_id, c.real_version),
                        c.with_spec ? real_spec : ""),
                   real_id);
    const std::string on_model =
        message_of(call(model.portainer_url(), "POST", target(model_id, c.model_version),
                        c.with_spec ? model_spec : ""),
                   model_id);
    EXPECT_EQ(on_model, on_engine) << c.name;
  }

  // Once updated, a stale version is out of sequence and the right one rolls back.
  auto updated = [](const std::string& service_json) {
    Json spec = Json::parse(service_json)["Spec"];
    // Raising ForceUpdate (0 becomes 1) makes the update real without changing the image. After
    // it, the service has a previous spec to roll back to.
    spec["TaskTemplate"]["ForceUpdate"] = spec["TaskTemplate"].value("ForceUpdate", 0) + 1;
    return spec.dump();
  };
  // Both updates quote the version read before the loop. The refused rollbacks above are expected
  // to have left it unchanged.
  const httplib::Result real_update =
      call(sim().portainer_url(), "POST",
           "/services/" + real_id + "/update?version=" + std::to_string(real_version),
           updated(real_service->body));
  const httplib::Result model_update =
      call(model.portainer_url(), "POST",
           "/services/" + model_id + "/update?version=" + std::to_string(model_version),
           updated(model_service->body));
  ASSERT_TRUE(real_update && model_update);
  EXPECT_EQ(real_update->status, 200) << real_update->body;
  EXPECT_EQ(model_update->status, real_update->status) << model_update->body;
  // The whole update answers must be equal as JSON values.
  EXPECT_EQ(Json::parse(model_update->body), Json::parse(real_update->body));
  auto current = [&](const std::string& url, const std::string& id) {
    const httplib::Result r = call(url, "GET", "/services/" + id);
    // A failed call yields a null Json, so the kind checks below then see "absent" rather than
    // crashing.
    return r ? Json::parse(r->body) : Json();
  };
  const Json real_now = current(sim().portainer_url(), real_id);
  const Json model_now = current(model.portainer_url(), model_id);
  EXPECT_EQ(kind_at(model_now, "/PreviousSpec"), kind_at(real_now, "/PreviousSpec"));
  EXPECT_EQ(kind_at(model_now, "/UpdateStatus/State"), kind_at(real_now, "/UpdateStatus/State"));
  // The update bumped each version index. Rollbacks are now tried against these new values.
  const int real_next = real_now["Version"]["Index"];
  const int model_next = model_now["Version"]["Index"];
  // stale 1 quotes one version behind the current one, and stale 0 quotes the current one. For
  // example, with real_next 12 the engine gets version 11, then 12.
  for (int stale : {1, 0}) {
    const std::string on_engine = message_of(
        call(sim().portainer_url(), "POST",
             "/services/" + real_id + "/update?version=" + std::to_string(real_next - stale) +
                 "&rollback=previous",
             real_now["Spec"].dump()),
        real_id);
    const std::string on_model = message_of(
        call(model.portainer_url(), "POST",
             "/services/" + model_id + "/update?version=" + std::to_string(model_next - stale) +
                 "&rollback=previous",
             model_now["Spec"].dump()),
        model_id);
    EXPECT_EQ(on_model, on_engine) << "version less " << stale;
  }
  model.stop();
}

}  // namespace
}  // namespace pctl::testing
