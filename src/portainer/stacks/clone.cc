// The local clone of the compose repository that create_stack reads: refreshing it in the folder
// setting PORTAINERCTL_REPO_DIR without harm to what the tool did not make, and reading its files
// without leaving it.

#include <algorithm>

#include "portainer/api.h"
#include "portainer/stacks/env_file.h"
#include "portainer/stacks/git_clone_command.h"
#include "portainer/stacks/stack_creation.h"
#include "util/shown_address.h"
#include "util/text.h"

namespace pctl {
namespace {

/// A compose or .env file is a few KiB; nothing larger is read.
constexpr std::size_t kCloneFileCap = std::size_t{1} << 20;

/// How long a run waits for another that shares the clone folder: the other may keep it through
/// a whole element, confirmations of new stacks included.
constexpr std::chrono::minutes kCloneTurnWait{10};

/// git's complaint as one line.
std::string one_line(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines.empty() ? std::string("no message") : join(lines, " ");
}

FatalError refused_folder(const std::string& repo_dir, const CloneFolderRefused& refusal) {
  return FatalError("PORTAINERCTL_REPO_DIR=" + repo_dir + " " + refusal.what() +
                    "; move it away or choose another folder. Nothing was changed.");
}

}  // namespace

CloneFolderState StackCreation::checked_clone_folder() const {
  try {
    return platform_.clone_folders.check(repo_dir);
  } catch (const CloneFolderRefused& e) {
    throw refused_folder(repo_dir, e);
  }
}

void StackCreation::check_clone_folder_up_front() {
  try {
    checked_clone_folder();
    return;
  } catch (const FatalError&) {
    // A run replacing its clone moves the previous one aside and the new one in: a look between
    // the two, or into the folder being removed, sees no clone. That run holds the turn meanwhile,
    // on the lock file beside the folder; without one no run has used it, and nothing is made.
    std::string lock = repo_dir;
    while (lock.size() > 1 && lock.back() == '/') lock.pop_back();
    if (!platform_.files.exists(lock + ".lock") || !take_clone_turn()) throw;
  }
  struct TurnEnd {
    StackCreation& creation;
    ~TurnEnd() { creation.clone_turn_.reset(); }
  } turn_end{*this};
  checked_clone_folder();
}

bool StackCreation::refresh_clone() {
  drop_scratch_clone();
  if (!api_.args.dry_run && !take_clone_turn()) return false;
  if (checked_clone_folder() == CloneFolderState::kNothing) {
    platform_.console.out("Folder '" + printable_text(repo_dir) + "' does not exist.\n");
  }
  std::string staged;
  try {
    staged = platform_.clone_folders.stage(repo_dir, api_.args.dry_run);
  } catch (const FileError& e) {
    platform_.console.err(printable_text(e.what()) + "\n");
    return false;
  }
  const int timeout = std::min(kCloneTimeoutSeconds, timeout_limit_.value_or(kCloneTimeoutSeconds));
  const GitCloneCommand command = git_clone_command(git_url, staged, timeout);
  ProcessResult result;
  try {
    result = platform_.processes.run_collecting_errors(command.argv, command.options);
  } catch (const ProcessError& e) {
    platform_.clone_folders.discard(staged);
    platform_.console.err("Cannot clone the compose repository: " + printable_text(e.what()) +
                          "\n");
    return false;
  }
  if (result.timed_out || result.status != 0) {
    platform_.clone_folders.discard(staged);
    // git's complaint may quote the address, password and all.
    const std::string why =
        result.timed_out ? "git clone did not finish within " + std::to_string(2 * timeout) + " s"
                         : with_addresses_masked(one_line(result.errors), git_url);
    platform_.console.err("Cannot clone the compose repository into " + printable_text(repo_dir) +
                          ": " + printable_text(why) + "\n");
    return false;
  }
  std::unique_ptr<OpenClone> clone;
  try {
    clone = platform_.clone_folders.open(staged, api_.args.dry_run ? staged : repo_dir);
  } catch (const FileError& e) {
    platform_.clone_folders.discard(staged);
    platform_.console.err(printable_text(e.what()) + "\n");
    return false;
  }
  if (api_.args.dry_run) {
    // A dry run reads the files to show its requests, and changes nothing at repo_dir.
    scratch_clone_ = staged;
    clone_ = std::move(clone);
    return true;
  }
  try {
    platform_.clone_folders.install(staged, repo_dir);
  } catch (const CloneFolderRefused& e) {
    platform_.clone_folders.discard(staged);
    throw refused_folder(repo_dir, e);
  } catch (const FileError& e) {
    platform_.clone_folders.discard(staged);
    platform_.console.err(printable_text(e.what()) + "\n");
    return false;
  }
  clone_ = std::move(clone);
  return true;
}

bool StackCreation::take_clone_turn() {
  // A second lock of the same file would wait for this run's own.
  if (clone_turn_) return true;
  try {
    clone_turn_ = platform_.clone_folders.take_turn(repo_dir, kCloneTurnWait);
  } catch (const CloneFolderRefused& e) {
    throw refused_folder(repo_dir, e);
  } catch (const FileError& e) {
    platform_.console.err(printable_text(e.what()) + "\n");
    return false;
  }
  if (!clone_turn_) {
    throw FatalError("PORTAINERCTL_REPO_DIR=" + repo_dir +
                     " is still in use by another run of portainerctl after " +
                     std::to_string(kCloneTurnWait.count()) + " minutes (it holds " + repo_dir +
                     ".lock); nothing more was created.");
  }
  return true;
}

void StackCreation::drop_scratch_clone() {
  if (scratch_clone_.empty()) return;
  platform_.clone_folders.discard(scratch_clone_);
  scratch_clone_.clear();
}

void StackCreation::release_clone() {
  clone_.reset();
  drop_scratch_clone();
  clone_turn_.reset();
}

std::optional<InsideFile> StackCreation::read_clone_file(const std::string& relative,
                                                         const std::string& stack) {
  const std::string shown = printable_text(relative);
  std::string why;
  try {
    if (!clone_) throw FileError("no clone of the compose repository is open");
    InsideFile file = clone_->read(relative, kCloneFileCap);
    switch (file.status) {
      case InsideStatus::kRead:
      case InsideStatus::kMissing:
        return file;
      case InsideStatus::kOutside:
        why = shown + " is a link outside the compose repository";
        break;
      case InsideStatus::kNotRegular:
        why = shown + " is not a regular file";
        break;
      case InsideStatus::kTooLarge:
        why = shown + " is larger than 1 MiB";
        break;
    }
  } catch (const FileError& e) {
    why = printable_text(e.what());
  }
  api_.report_item_failure(why + "; " + printable_text(stack) + " skipped.");
  return std::nullopt;
}

std::optional<Json> StackCreation::read_stack_env(const std::string& relative,
                                                  const std::string& stack,
                                                  const EnvOverrides& overrides) {
  std::optional<InsideFile> file = read_clone_file(relative, stack);
  if (!file) return std::nullopt;
  Json entries = Json::array();
  if (file->status == InsideStatus::kMissing) {
    platform_.console.out("No env file " + printable_text(relative) +
                          " in the compose repository: no env values are sent.\n");
    return entries;
  }
  entries = parse_env_text(file->content);
  // JSON carries only UTF-8: a value in another encoding would arrive changed.
  if (std::optional<std::string> name = first_entry_not_utf8(entries)) {
    api_.report_item_failure(printable_text(relative) + ": the entry " + printable_text(*name) +
                             " is not valid UTF-8; " + printable_text(stack) + " skipped.");
    return std::nullopt;
  }
  apply_env_overrides(entries, overrides);
  return entries;
}

}  // namespace pctl
