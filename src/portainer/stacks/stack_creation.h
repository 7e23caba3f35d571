#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/clone_folders.h"
#include "platform/os/files.h"
#include "portainer/client/json.h"
#include "run/settings.h"

namespace pctl {

class PortainerApi;
struct EnvOverrides;
struct Platform;

/// The creation of stacks from the compose repository (PortainerApi::create_stack): the local
/// clone at repo_dir, cloned afresh from git_url for each element of a selection and read without
/// leaving it, and the creation requests of both deploy modes, sent through |api|. Between the
/// clone and the element's end it keeps the clone open and holds the turn at repo_dir.
class StackCreation {
 public:
  /// repo_dir, git_url, repository and the clone's time-out come from |settings|
  /// (PORTAINERCTL_REPO_DIR, PORTAINER_GIT_URL, PORTAINER_REPOSITORY_*, PORTAINERCTL_MAX_TIMEOUT).
  StackCreation(PortainerApi& api, Platform& platform, const Settings& settings);
  StackCreation(const StackCreation&) = delete;
  StackCreation& operator=(const StackCreation&) = delete;

  /// See PortainerApi::create_stack.
  void create(const std::string& endpoint, const std::vector<std::string>& selection,
              const std::string& mode, bool autostart, const std::string& stack_mode);

  /// The local clone of the compose repository, where it is cloned from, and how Portainer
  /// pulls it: the settings' values, which a caller may change before a creation.
  std::string repo_dir;
  std::string git_url;
  RepositoryAccess repository;
  /// Chooses "hw" over "cpu" for HW_MODE entries and "journald" over "syslog" for LOGGING.
  /// Nothing in the program sets them: every run sends "cpu" and "syslog".
  bool hw_mode = false;
  bool log_mode = false;

 private:
  /// One element of create, in each deploy mode.
  void create_from_repository(const std::string& element, bool autostart,
                              const std::string& stack_mode, const std::string& swarm_id);
  void create_from_file(const std::string& element);
  /// What stands at repo_dir when it may take the clone; FatalError naming the setting when it
  /// may not (nothing is changed then).
  CloneFolderState checked_clone_folder() const;
  /// checked_clone_folder before anything is cloned, outside this run's turn: a refusal is
  /// judged again in the turn (then ended), as another run may be replacing its clone just then.
  void check_clone_folder_up_front();
  /// Clones git_url afresh into a new folder; a real run then puts it at repo_dir, a dry run reads
  /// it where it is and leaves repo_dir alone. A real run first waits its turn at repo_dir, which
  /// it keeps until release_clone(). Sets clone_. false (after saying why) when the clone failed,
  /// which keeps the previous clone; FatalError when repo_dir is refused or another run keeps it
  /// too long.
  bool refresh_clone();
  /// Removes the scratch clone of a dry run, if there is one.
  void drop_scratch_clone();
  /// Waits for this run's turn at repo_dir (see CloneFolders::take_turn); false (after saying
  /// why) when the lock file cannot be made; FatalError when it is refused or another run keeps
  /// the turn too long.
  bool take_clone_turn();
  /// Ends the element's use of the clone: closes it, drops a scratch clone, ends the turn.
  void release_clone();
  /// The clone's file |relative| as the safe reader finds it; nullopt after the line that skips
  /// |stack| when it is refused (a link out of the clone, not a regular file, too large) or cannot
  /// be read.
  std::optional<InsideFile> read_clone_file(const std::string& relative, const std::string& stack);
  /// read_clone_file of the compose file |relative|; also nullopt after the line that skips
  /// |stack| when the clone has no such file.
  std::optional<InsideFile> read_compose_file(const std::string& relative,
                                              const std::string& stack);
  /// The env list of the clone's |relative| with the overrides; an empty list when the file is
  /// missing; nullopt after the line that skips |stack| when it is refused, cannot be read or has
  /// an entry that is not valid UTF-8.
  std::optional<Json> read_stack_env(const std::string& relative, const std::string& stack,
                                     const EnvOverrides& overrides);
  /// The stacks an element of create stands for; nullopt (after saying why) for "all" on an
  /// endpoint without a profile.
  std::optional<std::vector<std::string>> stacks_of_element(const std::string& element,
                                                            bool upload_mode);
  /// Confirms a new stack; true when it was found.
  bool confirm_created(const std::string& stack);

  PortainerApi& api_;
  Platform& platform_;
  /// PORTAINERCTL_MAX_TIMEOUT, which also shortens the clone's time-out.
  std::optional<int> timeout_limit_;
  /// The current element's clone as it was cloned and checked (at repo_dir, or the scratch clone
  /// of a dry run), and the turn at repo_dir that keeps other runs from replacing it meanwhile.
  std::unique_ptr<OpenClone> clone_;
  std::unique_ptr<CloneTurn> clone_turn_;
  /// A dry run's clone in the temporary folder, removed when the element is done; empty otherwise.
  std::string scratch_clone_;
};

}  // namespace pctl
