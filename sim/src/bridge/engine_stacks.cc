/*
 * Runs stack operations on real engines: a stack's compose text is written, or cloned from a
 * locally mirrored repository, into a folder of its own under one scratch folder, and StackCli
 * then deploys or removes it. create, start, remove, forget and redeploy each hold deployer_, and
 * the private helpers put_compose_file, clone_compose_file and deploy are called only under that
 * lock, so engine work is serialised. Failures come back as EngineOutcome texts rather than
 * exceptions. in_background keeps its threads in threads_, reaps the finished ones on each call
 * and joins the rest in the destructor.
 */
#include "bridge/engine_stacks.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/git_checkout.h"
#include "engine/stack_cli.h"

namespace pctl::sim {
namespace {

namespace fs = std::filesystem;

// Portainer's text for a repository its git client cannot find.
constexpr const char* kRepositoryNotFound =
    "unable to clone git repository: failed to clone git repository: repository not found";

/// A relative path that stays below the folder it is taken from ("a/b.yml", not "../x" or "/x").
bool stays_inside(const fs::path& relative) {
  // The check is on the path's text only: empty and absolute paths fail, and so does any ".."
  // component, so "a/../b" is refused even though it would resolve inside. Links are checked
  // separately in clone_compose_file.
  if (relative.empty() || relative.is_absolute()) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

// Removes every trailing slash, so "repo/" and "repo" find the same mirror; the constructor's keys
// and both lookups pass through it.
std::string trimmed_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Entries that are not objects or have no name are skipped, a missing value becomes "", and a
// repeated name keeps its last value.
std::map<std::string, std::string> environment_of(const Stack& stack) {
  std::map<std::string, std::string> environment;
  for (const Json& entry : stack.env) {
    if (!entry.is_object()) continue;
    const std::string name = entry.value("name", "");
    if (!name.empty()) environment[name] = entry.value("value", "");
  }
  return environment;
}

}  // namespace

EngineStacks::EngineStacks(const EnginesByEndpoint& engines,
                           std::map<std::string, std::string> git_mirrors)
    : engines_(engines) {
  // The keys are trimmed once here so that the trimmed lookups in clone_compose_file and
  // latest_commit match whatever trailing slashes either side had.
  for (auto& [url, path] : git_mirrors) git_mirrors_[trimmed_url(url)] = std::move(path);
}

EngineStacks::~EngineStacks() {
  // Joining under threads_mutex_ keeps in_background from adding jobs meanwhile; this blocks until
  // every job still running has finished.
  std::lock_guard lock(threads_mutex_);
  for (Background& job : threads_) job.thread.join();
}

const EngineClient* EngineStacks::engine_of(const Endpoint& endpoint) const {
  auto found = engines_.find(endpoint.name);
  return found == engines_.end() ? nullptr : &found->second;
}

bool EngineStacks::knows(const EngineClient& engine, const std::string& name, bool swarm,
                         std::string& error) const {
  return StackCli(engine).knows(name, swarm, error);
}

std::string EngineStacks::project_file(const Stack& stack) const {
  // Returns "" before the first write (projects_ unset), when the scratch path is empty, or when
  // the entry point fails stays_inside; otherwise, for stack id 3 and "web/compose.yml", it
  // returns <scratch>/3/web/compose.yml.
  if (!projects_ || projects_->path().empty() || !stays_inside(stack.entry_point)) return "";
  return (fs::path(projects_->path()) / std::to_string(stack.id) / stack.entry_point).string();
}

EngineOutcome EngineStacks::put_compose_file(const Stack& stack, const std::string& compose_text) {
  // The scratch folder is made lazily on the first write, so until then project_file returns ""
  // and deploy reports the file as gone.
  if (!projects_) projects_.emplace("portainer-sim-stacks");
  const std::string file = project_file(stack);
  if (file.empty())
    return {"Unable to persist the stack file on disk: bad path " + stack.entry_point};
  // The folder creation's error code is checked together with the stream state after close, so a
  // failed mkdir and a failed write give the same persist error.
  std::error_code error;
  fs::create_directories(fs::path(file).parent_path(), error);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << compose_text;
  out.close();
  if (error || !out) return {"Unable to persist the stack file on disk: " + file};
  return {};
}

EngineOutcome EngineStacks::clone_compose_file(const Stack& stack) {
  const std::string url = trimmed_url(stack.git_config.value("URL", ""));
  auto mirror = git_mirrors_.find(url);
  // Only a repository given to --git-mirror is cloned: nothing leaves the machine.
  if (mirror == git_mirrors_.end()) return {kRepositoryNotFound, true};
  ScratchFolder scratch("portainer-sim-clone");
  if (scratch.path().empty()) return {"unable to clone git repository: no temporary folder", true};
  const fs::path work = fs::path(scratch.path()) / "repository";
  const GitCheckout checkout =
      clone_repository(mirror->second, stack.git_config.value("ReferenceName", ""), work);
  if (!checkout.ok()) {
    // Git's own message for a path that is not a repository is mapped to the same text as an
    // unmirrored URL.
    const bool missing =
        checkout.error.find("does not appear to be a git repository") != std::string::npos;
    return {missing ? kRepositoryNotFound
                    : "unable to clone git repository: failed to clone git repository: " +
                          checkout.error,
            true};
  }
  // The compose file must be a regular file inside the clone (a link may not lead out of it).
  const std::string entry = stack.git_config.value("ConfigFilePath", stack.entry_point);
  std::error_code error;
  // root is fully resolved, and weakly_canonical follows any link in the entry's path; requiring
  // root plus "/" as a prefix refuses a link leading out of the clone, and also a sibling folder
  // such as "repository2".
  const fs::path root = fs::canonical(work, error);
  const fs::path file = fs::weakly_canonical(work / entry, error);
  const std::string root_text = root.string() + "/";
  if (!stays_inside(entry) || error || file.string().rfind(root_text, 0) != 0 ||
      !fs::is_regular_file(file, error)) {
    return {"failed to deploy a stack: open " + entry + ": no such file or directory"};
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The cloned file is stored like an upload, so deploy always reads from the project folder, and
  // the checkout's commit is carried onto the outcome.
  EngineOutcome stored = put_compose_file(stack, text.str());
  stored.commit = checkout.commit;
  return stored;
}

std::string EngineStacks::latest_commit(const Stack& stack, std::string& error) const {
  auto mirror = git_mirrors_.find(trimmed_url(stack.git_config.value("URL", "")));
  if (mirror == git_mirrors_.end()) {
    error = kRepositoryNotFound;
    return "";
  }
  return pctl::sim::latest_commit(mirror->second, stack.git_config.value("ReferenceName", ""),
                                  error);
}

EngineOutcome EngineStacks::deploy(const EngineClient& engine, const Stack& stack, bool pull) {
  const std::string file = project_file(stack);
  // A stack whose file was never written, or was removed after a failed create or a forget, is
  // refused before the CLI runs.
  if (file.empty() || !fs::exists(file)) return {"the stack's compose file is gone"};
  const StackFiles files{stack.name, stack.type == StackType::kSwarm, file, environment_of(stack)};
  const CommandResult result = StackCli(engine).deploy(files, pull);
  if (result.ok()) return {};
  return {result.complaint()};
}

EngineOutcome EngineStacks::create(const EngineClient& engine, const Stack& stack,
                                   const std::string& compose_text) {
  std::lock_guard lock(deployer_);
  EngineOutcome stored = stack.git_config.is_object() ? clone_compose_file(stack)
                                                      : put_compose_file(stack, compose_text);
  // A storing failure skips the deploy and is returned as it is; the commit is copied either way,
  // so a cloned stack reports its commit even when its deploy failed.
  EngineOutcome outcome = stored.ok() ? deploy(engine, stack, false) : stored;
  outcome.commit = stored.commit;
  if (!outcome.ok() && projects_) {
    // Portainer removes the files of a stack it could not deploy.
    std::error_code ignored;
    // Once this folder is gone, a later start of the same stack answers "the stack's compose file
    // is gone".
    fs::remove_all(fs::path(projects_->path()) / std::to_string(stack.id), ignored);
  }
  return outcome;
}

EngineOutcome EngineStacks::start(const EngineClient& engine, const Stack& stack) {
  std::lock_guard lock(deployer_);
  return deploy(engine, stack, false);
}

EngineOutcome EngineStacks::remove(const EngineClient& engine, const Stack& stack, bool forget) {
  std::lock_guard lock(deployer_);
  std::string file = project_file(stack);
  std::optional<ScratchFolder> placeholder;
  if (file.empty() || !fs::exists(file)) {
    // A stack the simulator did not deploy (a fixture's, without --engine-image): compose down
    // needs a file, and with one that has no services it takes the project's containers down
    // as orphans.
    placeholder.emplace("portainer-sim-down");
    // The placeholder folder lives until the function returns, so the file stays there for the CLI
    // call below.
    file = placeholder->path() + "/docker-compose.yml";
    std::ofstream(file) << R"({"version": "3.8", "services": {}})"
                        << "\n";
  }
  const StackFiles files{stack.name, stack.type == StackType::kSwarm, file, environment_of(stack)};
  const CommandResult result = StackCli(engine).remove(files);
  if (!result.ok()) return {result.complaint()};
  // Files are dropped only after a successful down; when the CLI fails they are kept for a retry.
  if (forget && projects_) {
    std::error_code ignored;
    fs::remove_all(fs::path(projects_->path()) / std::to_string(stack.id), ignored);
  }
  return {};
}

EngineOutcome EngineStacks::forget(const Stack& stack) {
  std::lock_guard lock(deployer_);
  if (projects_) {
    std::error_code ignored;
    fs::remove_all(fs::path(projects_->path()) / std::to_string(stack.id), ignored);
  }
  return {};
}

EngineOutcome EngineStacks::redeploy(const EngineClient& engine, const Stack& stack, bool pull) {
  std::lock_guard lock(deployer_);
  // A stack without a repository keeps commit "" and redeploys its kept file; a repository stack's
  // fresh clone overwrites that file first, and a clone failure returns before any deploy.
  std::string commit;
  if (stack.git_config.is_object()) {
    EngineOutcome cloned = clone_compose_file(stack);
    if (!cloned.ok()) return cloned;
    commit = cloned.commit;
  }
  EngineOutcome outcome = deploy(engine, stack, pull);
  outcome.commit = commit;
  return outcome;
}

void EngineStacks::in_background(std::function<void()> work) {
  std::lock_guard lock(threads_mutex_);
  // A job counts as finished once done is set, which happens after work returns, so joining it
  // here does not wait on running work.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = threads_.erase(it);
  }
  // The flag is shared between the thread and its list entry, so completion can be seen without
  // joining.
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
}

}  // namespace pctl::sim
