/*
 * In-memory fakes of the platform services for unit tests. Each fake answers from public maps and
 * sets that a test fills in, records its calls in public vectors for later assertions, and throws
 * the platform's error types for paths listed as refused, unreadable or unwritable.
 * MemoryCloneFolders works on a shared MemoryFiles: stage() adds a directory entry, a test writes
 * files under it, and install() moves those keys under the target path. FakePlatform bundles all
 * the fakes into one platform object.
 */
#include "support/fake_platform.h"

#include <gtest/gtest.h>

namespace pctl::testing {

// An unset name yields nullopt, which callers can tell apart from a value set to "".
std::optional<std::string> MapEnv::get(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void MapEnv::set(const std::string& name, const std::string& value) { values[name] = value; }

bool MemoryFiles::exists(const std::string& path) const {
  return files.count(path) > 0 || directories.count(path) > 0;
}

std::string MemoryFiles::read(const std::string& path) const {
  // The unreadable set is checked first, so a listed path fails with a permission error even if it
  // is stored in files.
  if (unreadable.count(path) > 0) throw FileError("cannot read " + path + ": Permission denied");
  auto it = files.find(path);
  if (it == files.end()) throw FileError("cannot read " + path + ": No such file or directory");
  return it->second;
}

void MemoryFiles::check_own(const std::string& path) const {
  auto reason = refused.find(path);
  // A path in refused throws FileRefused carrying the reason mapped to it.
  if (reason != refused.end()) throw FileRefused(path, reason->second);
}

OwnFile MemoryFiles::read_own(const std::string& path) const {
  check_own(path);
  return {read(path), others_may_read.count(path) > 0};
}

WriteOutcome MemoryFiles::write_atomic(const std::string& path, const std::string& content) {
  // Refusal is checked before writability, and a write is recorded in writes only once it
  // succeeds.
  check_own(path);
  if (unwritable.count(path) > 0) throw FileError("cannot write " + path + ": Permission denied");
  files[path] = content;
  writes.push_back(path);
  // Paths in in_place_only report kRewrittenInPlace; all others report kReplaced.
  return in_place_only.count(path) > 0 ? WriteOutcome::kRewrittenInPlace : WriteOutcome::kReplaced;
}

void MemoryFiles::create_directories(const std::string& path) {
  if (unwritable.count(path) > 0) {
    throw FileError("cannot create directory " + path + ": Permission denied");
  }
  directories.insert(path);
}

InsideFile MemoryFiles::read_inside(const std::string& root, const std::string& relative,
                                    std::size_t cap) const {
  // Joins with a slash, so root "/r" and relative "a.txt" give "/r/a.txt". The checks run in this
  // order: unreadable throws, then outside, directory, missing, and size. With a cap of 10, an
  // 11-byte file is kTooLarge and a 10-byte file is read.
  const std::string path = root + "/" + relative;
  if (unreadable.count(path) > 0) throw FileError("cannot read " + path + ": Permission denied");
  if (outside.count(path) > 0) return {InsideStatus::kOutside, {}};
  if (directories.count(path) > 0) return {InsideStatus::kNotRegular, {}};
  auto it = files.find(path);
  if (it == files.end()) return {InsideStatus::kMissing, {}};
  if (it->second.size() > cap) return {InsideStatus::kTooLarge, {}};
  return {InsideStatus::kRead, it->second};
}

std::size_t MemoryFiles::remove_all(const std::string& path) {
  std::size_t removed = 0;
  for (auto it = files.begin(); it != files.end();) {
    // Matching on path plus "/" keeps "/a/bc" when "/a/b" is removed.
    if (it->first == path || it->first.rfind(path + "/", 0) == 0) {
      it = files.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  // The count is the number of files removed, plus one if path itself was a directory entry.
  removed += directories.erase(path);
  return removed;
}

CloneFolderState MemoryCloneFolders::check(const std::string& path) const {
  auto reason = refused.find(path);
  if (reason != refused.end()) throw CloneFolderRefused(reason->second);
  // Refusal throws first. Otherwise the path is a clone only if it is a directory entry in the
  // shared MemoryFiles.
  return files_.directories.count(path) > 0 ? CloneFolderState::kClone : CloneFolderState::kNothing;
}

namespace {

class MemoryOpenClone : public OpenClone {
 public:
  // Keeps a reference to the MemoryFiles, so that store must outlive the open clone. Reads use the
  // shown path as their root.
  MemoryOpenClone(const MemoryFiles& files, std::string shown)
      : files_(files), shown_(std::move(shown)) {}
  InsideFile read(const std::string& relative, std::size_t cap) const override {
    return files_.read_inside(shown_, relative, cap);
  }

 private:
  const MemoryFiles& files_;
  std::string shown_;
};

class MemoryTurn : public CloneTurn {
 public:
  // turns_held counts the turns currently alive: it goes up on construction and down on
  // destruction.
  explicit MemoryTurn(int& held) : held_(held) { ++held_; }
  ~MemoryTurn() override { --held_; }

 private:
  int& held_;
};

}  // namespace

std::unique_ptr<CloneTurn> MemoryCloneFolders::take_turn(const std::string& path,
                                                         std::chrono::milliseconds) {
  // The request and the hook are recorded even when busy; in that case nullptr means no turn was
  // granted. The wait duration is ignored.
  turns.push_back(path);
  if (on_turn) on_turn();
  if (busy) return nullptr;
  return std::make_unique<MemoryTurn>(turns_held);
}

std::unique_ptr<OpenClone> MemoryCloneFolders::open(const std::string&, const std::string& shown) {
  return std::make_unique<MemoryOpenClone>(files_, shown);
}

std::string MemoryCloneFolders::stage(const std::string& path, bool scratch) {
  // The counter is shared across calls: the first stage of "/x" gives "/x.new-1", and a later
  // scratch stage gives "/scratch-2".
  const std::string number = std::to_string(++staged_);
  const std::string staged = scratch ? "/scratch-" + number : path + ".new-" + number;
  files_.directories.insert(staged);
  return staged;
}

void MemoryCloneFolders::install(const std::string& staged, const std::string& path) {
  // The refusal check comes before anything is deleted, so a refused install leaves both the
  // target and the staged files untouched.
  check(path);
  files_.remove_all(path);
  const std::string prefix = staged + "/";
  // The map is ordered, so every key under the staged prefix sits in one contiguous run starting
  // at lower_bound. "/x.new-1/a" moves to "/x/a", and erase returns the next key to examine.
  for (auto it = files_.files.lower_bound(prefix);
       it != files_.files.end() && it->first.rfind(prefix, 0) == 0;) {
    files_.files[path + "/" + it->first.substr(prefix.size())] = it->second;
    it = files_.files.erase(it);
  }
  files_.directories.erase(staged);
  files_.directories.insert(path);
  installed.push_back(staged);
}

void MemoryCloneFolders::discard(const std::string& staged) noexcept {
  files_.remove_all(staged);
  discarded.push_back(staged);
}

int FakeProcesses::run(const std::vector<std::string>& argv) {
  ran.push_back(argv);
  // The hook sees each argv before the scripted exit_status is returned.
  if (on_run) on_run(argv);
  return exit_status;
}

ProcessResult FakeProcesses::run_collecting_errors(const std::vector<std::string>& argv,
                                                   const ProcessOptions& run_options) {
  options.push_back(run_options);
  int status = run(argv);
  // error_text is returned only for a nonzero status; timed_out is passed through as it was set.
  return {status, status == 0 ? "" : error_text, timed_out};
}

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return current;
}

void FakeClock::sleep_for(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  sleeps.push_back(duration);
  // No real waiting happens: current advances by the duration, so now() at t followed by sleep_for
  // of 1000 ms reads t plus 1 s.
  current += duration;
}

void MemoryLog::check(const std::string& path) const {
  auto reason = refused.find(path);
  if (reason != refused.end()) throw FileRefused(path, reason->second);
}

void MemoryLog::open(const std::string& path) {
  // A refused path throws before opened is changed.
  check(path);
  opened = path;
}

void MemoryLog::write(LogLevel level, std::string_view message) {
  std::lock_guard lock(mutex);
  // Records written before any successful open are dropped.
  if (!opened) return;
  records.push_back(std::string(log_level_name(level)) + " : " + std::string(message));
}

std::optional<std::string> ScriptedTerminal::read_line(const std::string& prompt) {
  // Lines and secrets draw from the same answers queue; each prompt is tagged with its kind, and
  // an empty queue yields nullopt.
  prompts.push_back("line:" + prompt);
  if (answers.empty()) return std::nullopt;
  auto answer = answers.front();
  answers.pop_front();
  return answer;
}

void ScriptedTerminal::drop_typed_ahead() {
  prompts.push_back("drop:");
  // Drops at most typed_ahead answers: typed_ahead 2 with three queued answers leaves one. The
  // counter is reset even when the answers run out first.
  for (; typed_ahead > 0 && !answers.empty(); --typed_ahead) answers.pop_front();
  typed_ahead = 0;
}

std::optional<std::string> ScriptedTerminal::read_secret(const std::string& prompt) {
  prompts.push_back("secret:" + prompt);
  if (answers.empty()) return std::nullopt;
  auto answer = answers.front();
  answers.pop_front();
  return answer;
}

TextAnswer ScriptedTerminal::prompt_text(const std::string& message, const std::string& placeholder,
                                         const std::vector<std::string>& completions) {
  // The dialog is recorded whether or not an answer is scripted. A missing answer fails the test
  // and reports kInterrupted.
  shown.push_back({"text", message, placeholder, completions});
  if (text_answers.empty()) {
    ADD_FAILURE() << "unexpected text prompt: " << message;
    return TextAnswer{DialogEnd::kInterrupted, ""};
  }
  TextAnswer answer = text_answers.front();
  text_answers.pop_front();
  return answer;
}

RadioAnswer ScriptedTerminal::radio_list(const std::string& title, const std::string& text,
                                         const std::vector<Choice>& choices, std::size_t) {
  std::vector<std::string> labels;
  for (const auto& choice : choices) labels.push_back(choice.label);
  shown.push_back({"radio", title, text, labels});
  if (radio_answers.empty()) {
    ADD_FAILURE() << "unexpected radio dialog: " << title;
    return RadioAnswer{DialogEnd::kInterrupted, ""};
  }
  RadioAnswer answer = radio_answers.front();
  radio_answers.pop_front();
  return answer;
}

CheckboxAnswer ScriptedTerminal::checkbox_list(const std::string& title, const std::string& text,
                                               const std::vector<Choice>& choices) {
  std::vector<std::string> labels;
  for (const auto& choice : choices) labels.push_back(choice.label);
  shown.push_back({"checkbox", title, text, labels});
  if (checkbox_answers.empty()) {
    ADD_FAILURE() << "unexpected checkbox dialog: " << title;
    return CheckboxAnswer{DialogEnd::kInterrupted, {}};
  }
  CheckboxAnswer answer = checkbox_answers.front();
  checkbox_answers.pop_front();
  return answer;
}

bool FakeSecretStore::token_is_valid() {
  // unreachable holds an error message, and it is thrown before any other work.
  if (unreachable) throw SecretStoreError(*unreachable);
  return valid_tokens.count(token) > 0;
}

std::string FakeSecretStore::read_secret(const std::string& path, const std::string& field) {
  if (unreachable) throw SecretStoreError(*unreachable);
  // Each read is recorded as "path#field" before the lookup. The stored value is returned whatever
  // the field is.
  reads.push_back(path + "#" + field);
  auto it = secrets.find(path);
  if (it == secrets.end())
    throw SecretStoreError("Vault secret secret/data/" + path + ": not found");
  return it->second;
}

std::unique_ptr<SecretStore> FakeSecretStoreConnector::connect(const std::string& address,
                                                               const std::string& token,
                                                               const SecretStoreOptions& given) {
  // Each connection records its address, token and options, and returns a copy of prototype with
  // the token set, so a test configures the prototype once.
  connections.emplace_back(address, token);
  options.push_back(given);
  auto store = std::make_unique<FakeSecretStore>(prototype);
  store->token = token;
  return store;
}

// Bundles the member fakes into the single platform aggregate, so the code under test reaches all
// of them through one object while tests inspect the members directly.
FakePlatform::FakePlatform()
    : platform{http, env,      files,   processes,     clock,
               log,  terminal, console, secret_stores, clone_folders} {}

}  // namespace pctl::testing
