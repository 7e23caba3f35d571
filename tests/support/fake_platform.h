#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_http.h"

namespace pctl::testing {

class MapEnv : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
  void unset(const std::string& name) { values.erase(name); }
  std::map<std::string, std::string> values;
};

/// Files held in memory; records the directories made and the files written.
class MemoryFiles : public Files {
 public:
  bool exists(const std::string& path) const override;
  std::string read(const std::string& path) const override;
  void check_own(const std::string& path) const override;
  OwnFile read_own(const std::string& path) const override;
  WriteOutcome write_atomic(const std::string& path, const std::string& content) override;
  void create_directories(const std::string& path) override;
  /// A file of |files| inside |root| (up to |cap| bytes), a folder of |directories|, a path of
  /// |outside| (a link out of the folder), an |unreadable| one, or missing.
  InsideFile read_inside(const std::string& root, const std::string& relative,
                         std::size_t cap) const;
  std::size_t remove_all(const std::string& path) override;

  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::set<std::string> outside;        // read_inside() finds these lead out of their folder
  std::set<std::string> unreadable;     // read() and read_inside() fail for these
  std::set<std::string> in_place_only;  // write_atomic() rewrites these in place
  std::set<std::string> unwritable;     // write_atomic() and create_directories() fail for these
  /// check_own(), read_own() and write_atomic() refuse these, with the reason given.
  std::map<std::string, std::string> refused;
  std::set<std::string> others_may_read;  // read_own() says so of these
  std::vector<std::string> writes;        // paths, in order
};

/// Clone folders over MemoryFiles: a folder of |files.directories| counts as the tool's clone
/// unless |refused| gives a reason for it. A staged folder is "{path}.new-N" ("/scratch-N" for a
/// scratch one); install moves its files to the path. An opened clone reads MemoryFiles at the
/// path it is shown as. A turn is refused while |busy|.
class MemoryCloneFolders : public CloneFolders {
 public:
  explicit MemoryCloneFolders(MemoryFiles& files) : files_(files) {}
  CloneFolderState check(const std::string& path) const override;
  std::unique_ptr<CloneTurn> take_turn(const std::string& path,
                                       std::chrono::milliseconds bound) override;
  std::string stage(const std::string& path, bool scratch) override;
  std::unique_ptr<OpenClone> open(const std::string& staged, const std::string& shown) override;
  void install(const std::string& staged, const std::string& path) override;
  void discard(const std::string& staged) noexcept override;

  std::map<std::string, std::string> refused;  // path, reason
  bool busy = false;
  /// Called as a turn is taken (another run's turn ending just then, say).
  std::function<void()> on_turn;
  std::vector<std::string> turns;  // paths, in order
  int turns_held = 0;
  std::vector<std::string> installed;  // staged folders, in order
  std::vector<std::string> discarded;  // staged folders, in order

 private:
  MemoryFiles& files_;
  int staged_ = 0;
};

class FakeProcesses : public Processes {
 public:
  int run(const std::vector<std::string>& argv) override;
  ProcessResult run_collecting_errors(const std::vector<std::string>& argv,
                                      const ProcessOptions& options) override;
  std::vector<std::vector<std::string>> ran;
  std::vector<ProcessOptions> options;  // of each run_collecting_errors, in order
  int exit_status = 0;
  std::string error_text;  // what run_collecting_errors reports as standard error
  bool timed_out = false;  // what run_collecting_errors reports of its deadline
  /// Called with each argument vector before the exit status is given (e.g. to make files).
  std::function<void(const std::vector<std::string>&)> on_run;
};

/// Time that passes only by sleep_for, which returns at once. Safe from several threads (the
/// watches of an update run sleep on workers of their own): each sleep moves every thread's time.
class FakeClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  /// Set before the run; read after it.
  std::chrono::system_clock::time_point current{};
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  mutable std::mutex mutex_;
};

class MemoryLog : public Log {
 public:
  void check(const std::string& path) const override;
  void open(const std::string& path) override;
  void write(LogLevel level, std::string_view message) override;
  std::mutex mutex;  // workers of a pool write at the same time
  std::optional<std::string> opened;
  std::map<std::string, std::string> refused;  // check() and open() refuse these, with the reason
  /// "LEVEL : message" per record; records before open() are dropped like the real log.
  std::vector<std::string> records;
};

/// Answers prompts from a script; a prompt with nothing left in the script reads end of input.
class ScriptedTerminal : public Terminal {
 public:
  bool is_interactive() const override { return interactive; }
  bool output_is_terminal() const override { return false; }
  std::optional<std::string> read_line(const std::string& prompt) override;
  std::optional<std::string> read_secret(const std::string& prompt) override;
  /// Discards the first |typed_ahead| line answers; recorded in |prompts| as "drop:".
  void drop_typed_ahead() override;
  TextAnswer prompt_text(const std::string& message, const std::string& placeholder,
                         const std::vector<std::string>& completions) override;
  RadioAnswer radio_list(const std::string& title, const std::string& text,
                         const std::vector<Choice>& choices, std::size_t initial) override;
  CheckboxAnswer checkbox_list(const std::string& title, const std::string& text,
                               const std::vector<Choice>& choices) override;

  /// What each prompt or dialog was shown with, in order.
  struct Shown {
    std::string kind;  // text, radio, checkbox
    std::string message_or_title;
    std::string placeholder_or_text;
    std::vector<std::string> words;  // completions, or the row labels
  };

  bool interactive = false;
  std::deque<TextAnswer> text_answers;
  std::deque<RadioAnswer> radio_answers;
  std::deque<CheckboxAnswer> checkbox_answers;
  std::vector<Shown> shown;
  std::deque<std::optional<std::string>> answers;
  std::size_t typed_ahead = 0;       // how many of |answers|, from the front, were typed ahead
  std::vector<std::string> prompts;  // "line:" or "secret:" then the prompt text
};

class FakeSecretStore : public SecretStore {
 public:
  bool token_is_valid() override;
  std::string read_secret(const std::string& path, const std::string& field) override;

  std::string token;
  std::set<std::string> valid_tokens{"root-token"};
  std::map<std::string, std::string> secrets{{"portainer/token", "ptr_primary"},
                                             {"port/token", "ptr_second"}};
  std::optional<std::string> unreachable;  // when set, every call throws this message
  std::vector<std::string> reads;
};

class FakeSecretStoreConnector : public SecretStoreConnector {
 public:
  std::unique_ptr<SecretStore> connect(const std::string& address, const std::string& token,
                                       const SecretStoreOptions& options) override;
  FakeSecretStore prototype;
  std::vector<std::pair<std::string, std::string>> connections;  // address, token
  std::vector<SecretStoreOptions> options;                       // of each connection
};

/// Every fake wired into one Platform.
struct FakePlatform {
  FakePlatform();

  std::string out() const { return out_stream.str(); }
  std::string err() const { return err_stream.str(); }

  FakeHttp http;
  MapEnv env;
  MemoryFiles files;
  FakeProcesses processes;
  FakeClock clock;
  MemoryLog log;
  ScriptedTerminal terminal;
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  Console console{out_stream, err_stream};
  FakeSecretStoreConnector secret_stores;
  MemoryCloneFolders clone_folders{files};
  Platform platform;
};

}  // namespace pctl::testing
