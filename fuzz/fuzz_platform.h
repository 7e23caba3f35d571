#pragma once

// A platform with no effect on the world for the fuzz targets that run the client: the HTTP
// answers come from the fuzz input, everything printed or logged is dropped.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pctl::fuzz {

/// Answers every GET by the path it asks for: the endpoint list, the stack list, and the
/// container lists (each one takes the next answer of |container_lists|, round and round). An
/// answer that is missing is status 404. A body over the request's size cap ends the transfer as
/// the real client does.
class ScriptedHttp : public HttpClient {
 public:
  std::optional<std::string> endpoints;
  std::optional<std::string> stacks;
  std::vector<std::string> container_lists;

  HttpResponse send(const HttpRequest& request) override;

 private:
  std::size_t next_container_list_ = 0;
};

class FixedEnv : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override { values_[name] = value; }

 private:
  std::map<std::string, std::string> values_;
};

class NoFiles : public Files {
 public:
  bool exists(const std::string&) const override { return false; }
  std::string read(const std::string& path) const override;
  void check_own(const std::string&) const override {}
  OwnFile read_own(const std::string& path) const override { return {read(path), false}; }
  WriteOutcome write_atomic(const std::string& path, const std::string&) override;
  void create_directories(const std::string& path) override;
  std::size_t remove_all(const std::string&) override { return 0; }
};

/// No clone folder can be made.
class NoCloneFolders : public CloneFolders {
 public:
  CloneFolderState check(const std::string&) const override { return CloneFolderState::kNothing; }
  std::unique_ptr<CloneTurn> take_turn(const std::string&, std::chrono::milliseconds) override;
  std::string stage(const std::string& path, bool) override;
  std::unique_ptr<OpenClone> open(const std::string& staged, const std::string&) override;
  void install(const std::string& staged, const std::string&) override;
  void discard(const std::string&) noexcept override {}
};

class NoProcesses : public Processes {
 public:
  int run(const std::vector<std::string>& argv) override;
  ProcessResult run_collecting_errors(const std::vector<std::string>& argv,
                                      const ProcessOptions&) override;
};

class StillClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
};

class DroppedLog : public Log {
 public:
  void check(const std::string&) const override {}
  void open(const std::string&) override {}
  void write(LogLevel, std::string_view) override {}
};

/// A terminal that is not interactive and reads end of input.
class NoTerminal : public Terminal {
 public:
  bool is_interactive() const override { return false; }
  bool output_is_terminal() const override { return false; }
  std::optional<std::string> read_line(const std::string&) override { return std::nullopt; }
  std::optional<std::string> read_secret(const std::string&) override { return std::nullopt; }
  void drop_typed_ahead() override {}
  TextAnswer prompt_text(const std::string&, const std::string&,
                         const std::vector<std::string>&) override;
  RadioAnswer radio_list(const std::string&, const std::string&, const std::vector<Choice>&,
                         std::size_t) override;
  CheckboxAnswer checkbox_list(const std::string&, const std::string&,
                               const std::vector<Choice>&) override;
};

class NoSecretStores : public SecretStoreConnector {
 public:
  std::unique_ptr<SecretStore> connect(const std::string& address, const std::string& token,
                                       const SecretStoreOptions& options) override;
};

struct FuzzPlatform {
  ScriptedHttp http;
  FixedEnv env;
  NoFiles files;
  NoProcesses processes;
  StillClock clock;
  DroppedLog log;
  NoTerminal terminal;
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  Console console{out_stream, err_stream};
  NoSecretStores secret_stores;
  NoCloneFolders clone_folders;
  Platform platform{http, env,      files,   processes,     clock,
                    log,  terminal, console, secret_stores, clone_folders};
};

}  // namespace pctl::fuzz
