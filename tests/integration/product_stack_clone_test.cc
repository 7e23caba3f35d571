// create_stack's local clone against a compose repository an attacker may control, and a folder
// setting a user may get wrong: what the clone's files may be, and what the folder may hold.

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "compose_repository_fixture.h"

namespace pctl::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for create_stack runs against a local bare repository. It can run the binary from a
// chosen working folder, check that a text reached no simulated server, plant folders that carry
// the tool's clone mark, and run a table of refused folder settings.
class StackCloneTest : public ComposeRepositoryTest {
 protected:
  /// The real program run in the folder |cwd|.
  RunResult run_in(const std::string& cwd, const std::vector<std::string>& args,
                   const Environment& env) {
    // env -C changes the working folder before the binary starts, so relative settings such as "."
    // and ".." resolve against |cwd| and not the test's own folder.
    std::vector<std::string> argv{"env", "-C", cwd, PCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // A run that outlives 30 s comes back with timed_out set, and the next check reports it
    // together with whatever output came.
    RunResult result = run_binary(argv, env, std::nullopt, std::chrono::seconds(30));
    EXPECT_FALSE(result.timed_out) << result.out << result.err;
    return result;
  }

  /// Fails the test when |text| is in any request a simulated server received.
  void expect_sent_nowhere(const std::string& text) {
    // Each journal entry is searched in its whole JSON dump, so the text is caught whether it sits
    // in the path, a multipart part or a body. A failure names the entry's path.
    for (const auto& entry : sim().journal("")) {
      EXPECT_EQ(entry.dump().find(text), std::string::npos) << entry["path"];
    }
  }

  /// Makes |path| a folder that passes for a clone of the tool's, holding notes.txt.
  void plant_marked_clone(const std::string& path) {
    // The empty portainerctl-clone file under .git is what sets a planted folder apart from the
    // user's own git work tree. Only unmarked folders are refused as "not a clone made by
    // portainerctl", so a marked one has to be refused for a reason of its parent or owner.
    fs::create_directories(path + "/.git");
    write(path + "/.git/portainerctl-clone", "");
    write(path + "/notes.txt", "my notes\n");
  }

  /// Runs the refused settings of |cases| in dir_/cwd: each stops with status 1 and its line, and
  /// the user's file stays.
  struct Refusal {
    // |setting| goes into PORTAINERCTL_REPO_DIR as written. |reason| is the text expected between
    // the setting and "; move it away or choose another folder".
    std::string setting;
    std::string reason;
    std::string kept;  // a file of the user's that must stay
  };
  // |env| is taken by value, because each case overwrites PORTAINERCTL_REPO_DIR in it.
  void expect_refused(const std::vector<Refusal>& cases, Environment env) {
    // A no-op when the test has already made cwd. It only ensures the "." and ".." cases have a
    // working folder.
    fs::create_directories(dir_ + "/cwd");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.setting);
      env["PORTAINERCTL_REPO_DIR"] = c.setting;
      // run_in starts the program from dir_/cwd, so "." means dir_/cwd and ".." means dir_.
      RunResult result = run_in(dir_ + "/cwd", upload({"linkding"}), env);
      EXPECT_EQ(result.exit_code, 1) << result.out;
      EXPECT_EQ(result.err, "PORTAINERCTL_REPO_DIR=" + c.setting + " " + c.reason +
                                "; move it away or choose another folder. Nothing was changed.\n");
      EXPECT_EQ(read(c.kept), "my notes\n");
      // Two levels above the kept file is where a staging folder beside the setting would appear.
      // For dir_/open/clone/notes.txt that is dir_/open, the folder holding the clone, and none of
      // its entries may still be named with .new-.
      const std::string parent = fs::path(c.kept).parent_path().parent_path().string();
      EXPECT_TRUE(entries_named(parent, ".new-").empty());
    }
    // No case got as far as uploading a stack: the refusal comes before any request to create one.
    EXPECT_TRUE(entries_with("POST", "/stacks/create/").empty());
  }

  // Example: upload({"linkding"}) gives -a create_stack -t portainer -e vm01 -s linkding -w
  // compose -m upload. Every name given follows the single -s.
  static std::vector<std::string> upload(const std::vector<std::string>& stacks) {
    std::vector<std::string> args{"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s"};
    args.insert(args.end(), stacks.begin(), stacks.end());
    args.insert(args.end(), {"-w", "compose", "-m", "upload"});
    return args;
  }
};

// Each kind of stack file the checks turn away is set up here, each skipped with its own line. The
// secret never reaches a server, nor does a variable of the program's own environment.
TEST_F(StackCloneTest, FilesThatLeaveTheCloneOrAreNoPlainFilesAreNeverSent) {
  const std::string secret = "MARKER-OUTSIDE-4c1d9e";
  // The secret lies in dir_, outside the clone at dir_/repo, so only a link or a stack name
  // leading out of the clone could reach it.
  write(dir_ + "/secret.env", "TOKEN=" + secret + "\n");
  // What "-s ../linkding" reaches from the clone in dir_/repo.
  fs::create_directories(dir_ + "/linkding");
  // This folder is a complete stack with the secret in both files, so a stack name that climbs out
  // of the clone would find something to send.
  write(dir_ + "/linkding/docker-compose.yml", "# " + secret + "\n");
  write(dir_ + "/linkding/.env", "TOKEN=" + secret + "\n");
  // The lambda reshapes the work tree the bare repository is made from, and each planted entry
  // ends up in the clone.
  const std::string bare = make_bare_repository([&](const std::string& work) {
    auto plant = [&](const std::string& target, const std::string& path) {
      // create_symlink fails on an existing path, so the file already in the work tree is removed
      // first.
      fs::remove(work + "/" + path);
      fs::create_symlink(target, work + "/" + path);
    };
    // The link targets fall into three groups. Absolute targets outside the clone are reported as
    // outside even when they are a device or /proc. A relative link to a folder inside the clone
    // (pihole) is reported as not a regular file.
    plant(dir_ + "/secret.env", "linkding/.env");
    plant(dir_ + "/secret.env", "nginx/docker-compose.yml");
    plant("/dev/zero", "gitea/.env");
    plant("../gitea", "pihole/.env");
    // The file is 2 + 1048576 + 1 = 1048579 bytes, just over 1 MiB, so mosquitto is skipped for
    // size.
    write(work + "/mosquitto/.env", "A=" + std::string(std::size_t{1} << 20, 'x') + "\n");
    write(work + "/homepage/.env", "TZ=UTC\nPASSWORD=p\xE4ss\n");  // Latin-1
    // nginx itself is skipped for its compose link. This .env is read only through uptime-kuma's
    // link, which stays inside the clone.
    write(work + "/nginx/.env", "\xEF\xBB\xBFRESTART=unless-stopped\nTZ=Asia/Tokyo\n");
    plant("../nginx/.env", "uptime-kuma/.env");  // stays inside
    // These two are met only in the swarm run below, which reads the __swarm folders.
    plant("/proc/self/environ", "__swarm/linkding/.env");
    plant("/dev/zero", "__swarm/gitea/gitea-swarm.yml");
  });
  Environment env = stack_environment(bare);
  const std::string in_environment = "MARKER-ENVIRON-81b7f0";
  // The /proc/self/environ link would expose this marker if it were followed, so the marker is
  // checked for in every request at the end.
  env["MARKER_IN_ENVIRONMENT"] = in_environment;

  // "../linkding" is refused for its name alone, before any file is looked at.
  RunResult uploaded = run(upload({"../linkding", "linkding", "nginx", "gitea", "pihole",
                                   "mosquitto", "homepage", "uptime-kuma"}),
                           env);
  // Every stack skipped for its files failed; uptime-kuma alone was created.
  EXPECT_EQ(uploaded.exit_code, 1) << uploaded.err;
  // The skip lines come on stderr, and each is looked for anywhere in it, so their order is not
  // pinned.
  std::string out = uploaded.err;
  for (const std::string line :
       {"Stack name \"../linkding\" holds \"/\"; skipped.\n",
        "linkding/.env is a link outside the compose repository; linkding skipped.\n",
        "nginx/docker-compose.yml is a link outside the compose repository; nginx skipped.\n",
        "gitea/.env is a link outside the compose repository; gitea skipped.\n",
        "pihole/.env is not a regular file; pihole skipped.\n",
        "mosquitto/.env is larger than 1 MiB; mosquitto skipped.\n",
        "homepage/.env: the entry PASSWORD is not valid UTF-8; homepage skipped.\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
  // Of the eight names, only uptime-kuma may reach a create request.
  const std::vector<Json> uploads = entries_with("POST", "/stacks/create/");
  ASSERT_EQ(uploads.size(), 1u) << out;
  // parts[1] holds the stack's name and parts[2] its environment as a JSON text. The leading bytes
  // of nginx/.env do not become part of the RESTART name, as the expected list shows.
  EXPECT_EQ(uploads[0]["parts"][1]["data"], "uptime-kuma");
  EXPECT_EQ(Json::parse(uploads[0]["parts"][2]["data"].get<std::string>()),
            Json::parse(R"([{"name":"RESTART","value":"unless-stopped"},
                            {"name":"TZ","value":"Asia/Tokyo"}])"));

  // The second run takes the swarm files of the clone on m-s with the git method. linkding and
  // gitea meet the planted links in __swarm, so only mosquitto is created.
  RunResult pulled = run({"-a", "create_stack", "-t", "portainer", "-e", "m-s", "-s", "linkding",
                          "gitea", "mosquitto", "-w", "swarm", "-m", "git", "-Z"},
                         env);
  EXPECT_EQ(pulled.exit_code, 1) << pulled.err;
  out = pulled.err;
  for (const std::string line :
       {"__swarm/linkding/.env is a link outside the compose repository; linkding skipped.\n",
        "__swarm/gitea/gitea-swarm.yml is a link outside the compose repository; gitea "
        "skipped.\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
  const std::vector<Json> creations = entries_with("POST", "/stacks/create/swarm/");
  ASSERT_EQ(creations.size(), 1u) << out;
  EXPECT_EQ(Json::parse(creations[0]["body"].get<std::string>())["Name"], "mosquitto");
  // Checked after both runs, so neither the upload nor the git pull sent the file outside the
  // clone or the environment marker.
  expect_sent_nowhere(secret);
  expect_sent_nowhere(in_environment);
}

// git's own files of the clone hold the address it was cloned from, a password and all: a link
// into the clone's .git is no content of the repository.
TEST_F(StackCloneTest, TheClonesGitFolderIsNeverSentNorShown) {
  const std::string password = "S3cretGitPw";
  // The credentials sit in the address given as the git URL, so git's config in the clone records
  // them.
  const std::string address = "http://alice:" + password + "@git.invalid/gx.git";
  const std::string bare = make_bare_repository([&](const std::string& work) {
    auto plant = [&](const std::string& target, const std::string& path) {
      fs::remove(work + "/" + path);
      fs::create_symlink(target, work + "/" + path);
    };
    // Each link resolves to a path inside the clone folder but within .git. The homepage link runs
    // through a sibling folder, and __swarm/gitea climbs two levels, so a check on the written
    // form of the target is not enough.
    plant("../.git/config", "linkding/.env");
    plant("../.git/config", "nginx/docker-compose.yml");
    plant("../../.git/config", "__swarm/gitea/.env");
    plant("../.git", "gitea/.env");
    plant("../nginx/../.git/config", "homepage/docker-compose.yml");
  });
  Environment env = stack_environment(address);
  // git fetches from the bare repository but records the address it was given (without its
  // credentials, which reach git another way).
  env["GIT_CONFIG_COUNT"] = "1";
  env["GIT_CONFIG_KEY_0"] = "url." + bare + ".insteadOf";
  env["GIT_CONFIG_VALUE_0"] = "http://git.invalid/gx.git";
  // The dry run among the pulls below clones into TMPDIR, which is kept inside dir_.
  env["TMPDIR"] = dir_ + "/tmp";
  fs::create_directories(dir_ + "/tmp");
  const std::string outside = " is a link outside the compose repository; ";

  // All four stacks are skipped, hence status 1 with no create request.
  RunResult uploaded = run(upload({"linkding", "nginx", "homepage", "gitea"}), env);
  EXPECT_EQ(uploaded.exit_code, 1) << uploaded.err;
  std::string out = uploaded.err;
  for (const std::string& line : {"linkding/.env" + outside + "linkding skipped.\n",
                                  "nginx/docker-compose.yml" + outside + "nginx skipped.\n",
                                  "homepage/docker-compose.yml" + outside + "homepage skipped.\n",
                                  "gitea/.env" + outside + "gitea skipped.\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
  // The clone's config is really there as a regular file, so the refusals above come from where
  // the links lead and not from a broken link.
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/repo/.git/config"));

  // A swarm pull, a compose pull, and a compose dry run. The dry run prints the request it would
  // send, so its output must hold none of the config either.
  const std::vector<std::vector<std::string>> pulls = {
      {"-a", "create_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea", "-w", "swarm", "-m",
       "git", "-Z"},
      {"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s", "linkding", "-w", "compose",
       "-m", "git", "-Z"},
      {"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s", "linkding", "-w", "compose",
       "-m", "git", "--dry-run"},
  };
  // lines[i] is the line expected from pulls[i].
  const std::vector<std::string> lines = {"__swarm/gitea/.env" + outside + "gitea skipped.\n",
                                          "linkding/.env" + outside + "linkding skipped.\n",
                                          "linkding/.env" + outside + "linkding skipped.\n"};
  for (std::size_t i = 0; i < pulls.size(); ++i) {
    // The trace is the last argument, so the first two pulls, both ending in -Z, share it.
    SCOPED_TRACE(pulls[i].back());
    RunResult pulled = run(pulls[i], env);
    EXPECT_EQ(pulled.exit_code, 1) << pulled.err;
    out = pulled.err;
    EXPECT_NE(out.find(lines[i]), std::string::npos) << lines[i] << "in:\n" << out;
    EXPECT_EQ((pulled.out + pulled.err).find(password), std::string::npos) << pulled.out;
    // repositoryformatversion is a key git writes in every .git/config. Its absence shows the
    // config's content was not printed, on top of the password's absence.
    EXPECT_EQ(pulled.out.find("repositoryformatversion"), std::string::npos) << pulled.out;
  }
  EXPECT_EQ((uploaded.out + uploaded.err).find(password), std::string::npos);
  EXPECT_TRUE(entries_with("POST", "/stacks/create/").empty());
  expect_sent_nowhere(password);
  expect_sent_nowhere("repositoryformatversion");
}

// The clone put in place is read through the folder that was cloned: one that takes its place
// meanwhile (as whoever may write its parent could put there) is not what is read.
TEST_F(StackCloneTest, TheCloneReadIsTheOneClonedWhateverTakesItsPlaceMeanwhile) {
  Environment env = stack_environment(make_bare_repository());
  // rack's profile begins pihole, nginx: pihole's upload is slow, and meanwhile the folder is
  // swapped for one with the mark and a compose file of someone else's.
  sim().add_fault(
      {{"method", "POST"}, {"path", "/api/stacks/create/**"}, {"delay_ms", 1500}, {"times", 1}});
  // The run goes on another thread, so the test can act while pihole's upload is held.
  std::future<RunResult> running = std::async(std::launch::async, [&] {
    return run({"-a", "create_stack", "-t", "portainer", "-e", "rack", "-s", "all", "-w", "compose",
                "-m", "upload"},
               env);
  });
  // Polls every 20 ms, for at most 20 s, until the first create request is on record. The swap
  // must happen after the clone has been opened.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (entries_with("POST", "/stacks/create/").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(entries_with("POST", "/stacks/create/").empty());
  // The clone is moved aside and a marked folder takes its name. The new folder holds a compose
  // file for nginx, the next stack read.
  fs::rename(dir_ + "/repo", dir_ + "/cloned");
  fs::create_directories(dir_ + "/repo/nginx");
  write(dir_ + "/repo/nginx/docker-compose.yml", "services: {planted: {image: evil}}\n");
  plant_marked_clone(dir_ + "/repo");
  RunResult result = running.get();
  // The compose repository has no folder for most of rack's profile: those stacks failed.
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;

  // The nginx request must hold the cloned repository's compose content and none of the planted
  // one.
  bool nginx_sent = false;
  for (const Json& entry : entries_with("POST", "/stacks/create/")) {
    if (entry["parts"][1]["data"] != "nginx") continue;
    nginx_sent = true;
    EXPECT_EQ(entry.dump().find("planted"), std::string::npos) << entry.dump();
    EXPECT_NE(entry.dump().find("nginx:"), std::string::npos) << entry.dump();
  }
  EXPECT_TRUE(nginx_sent) << result.out;
}

TEST_F(StackCloneTest, AFolderSettingThatIsNoCloneOfTheToolIsRefusedAndKeptAsItWas) {
  Environment env = stack_environment(make_bare_repository());
  fs::create_directories(dir_ + "/mine");
  write(dir_ + "/mine/notes.txt", "my notes\n");
  write(dir_ + "/file.txt", "my notes\n");
  fs::create_directories(dir_ + "/cwd");
  write(dir_ + "/cwd/notes.txt", "my notes\n");
  // The user's own git work tree: a .git folder without the tool's mark.
  fs::create_directories(dir_ + "/worktree");
  write(dir_ + "/worktree/notes.txt", "my notes\n");
  // git init gives the work tree a .git folder of its own, without the tool's mark.
  run_tool({"git", "-C", dir_ + "/worktree", "init", "-q"});
  // Whoever may write the parent may put a folder of their own in the clone's place: even a
  // clone of the tool's is refused there.
  plant_marked_clone(dir_ + "/open/clone");
  // The open parent is writable by all without the sticky bit, and the group parent by its group.
  // Either lets others replace the clone, so both are refused though the clones carry the mark.
  ASSERT_EQ(::chmod((dir_ + "/open").c_str(), 0777), 0);
  plant_marked_clone(dir_ + "/group/clone");
  ASSERT_EQ(::chmod((dir_ + "/group").c_str(), 0770), 0);
  const std::string others_write = ", which other users may write without the sticky bit";
  // The two mine settings differ only by a trailing slash and must be refused alike.
  std::vector<Refusal> cases = {
      {dir_ + "/mine", "is not a clone made by portainerctl", dir_ + "/mine/notes.txt"},
      {dir_ + "/mine/", "is not a clone made by portainerctl", dir_ + "/mine/notes.txt"},
      {dir_ + "/file.txt", "is not a folder, nor a clone made by portainerctl", dir_ + "/file.txt"},
      {".", "is the current folder", dir_ + "/cwd/notes.txt"},
      {"..", "holds the current folder", dir_ + "/cwd/notes.txt"},
      {dir_ + "/worktree", "is not a clone made by portainerctl", dir_ + "/worktree/notes.txt"},
      {dir_ + "/open/clone", "lies in " + dir_ + "/open" + others_write,
       dir_ + "/open/clone/notes.txt"},
      {dir_ + "/group/clone", "lies in " + dir_ + "/group" + others_write,
       dir_ + "/group/clone/notes.txt"},
  };
  expect_refused(cases, env);
  // Each folder still holds one entry, its notes.txt: no clone or staging folder was put into it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/mine"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/cwd"), {}), 1);
  // The user's own repository is left intact.
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/worktree/.git/HEAD"));
}

// Another user's entries need the root user to make them; the same rules are pinned for any user
// by the clone folders' own tests, which look at the user's folders with another user id.
TEST_F(StackCloneTest, AnotherUsersFolderOrParentIsRefusedAndKeptAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another user needs the root user";
  Environment env = stack_environment(make_bare_repository());
  // As ssh with key files: in a folder everyone may write, another user's entry is not used.
  fs::create_directories(dir_ + "/shared/clone");
  write(dir_ + "/shared/clone/notes.txt", "my notes\n");
  ASSERT_EQ(::chmod((dir_ + "/shared").c_str(), 01777), 0);
  ASSERT_EQ(::chown((dir_ + "/shared/clone").c_str(), 65534, 65534), 0);
  // Nor anywhere else, nor a clone in a folder another user owns (who may rename its entries).
  plant_marked_clone(dir_ + "/plain/clone");
  ASSERT_EQ(::chown((dir_ + "/plain/clone").c_str(), 65534, 65534), 0);
  plant_marked_clone(dir_ + "/theirs/clone");
  ASSERT_EQ(::chown((dir_ + "/theirs").c_str(), 65534, 65534), 0);
  expect_refused({{dir_ + "/shared/clone",
                   "belongs to another user (uid 65534) in the shared folder " + dir_ + "/shared",
                   dir_ + "/shared/clone/notes.txt"},
                  {dir_ + "/plain/clone", "belongs to another user (uid 65534)",
                   dir_ + "/plain/clone/notes.txt"},
                  {dir_ + "/theirs/clone",
                   "lies in " + dir_ + "/theirs, which belongs to another user (uid 65534)",
                   dir_ + "/theirs/clone/notes.txt"}},
                 env);
}

TEST_F(StackCloneTest, AFolderInASharedStickyParentLikeTheDefaultIsTheUsersAndReplaced) {
  Environment env = stack_environment(make_bare_repository());
  fs::create_directories(dir_ + "/tmp");
  // The sticky bit on a folder open to all is what sets this apart from the refused open folder
  // above.
  ASSERT_EQ(::chmod((dir_ + "/tmp").c_str(), 01777), 0);
  env["PORTAINERCTL_REPO_DIR"] = dir_ + "/tmp/docker-compose";
  RunResult first = run(upload({"linkding"}), env);
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  // The file is left in the tool's clone. The next run replaces the whole clone, so the file must
  // be gone.
  write(dir_ + "/tmp/docker-compose/left-behind.txt", "");
  RunResult second = run(upload({"nginx"}), env);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_FALSE(fs::exists(dir_ + "/tmp/docker-compose/left-behind.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/tmp/docker-compose/nginx/docker-compose.yml"));
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 2u);
}

TEST_F(StackCloneTest, AFolderInsideTheHomeFolderIsReplacedButHomeAndWhatHoldsItAreRefused) {
  Environment env = stack_environment(make_bare_repository());
  fs::create_directories(dir_ + "/me");
  write(dir_ + "/me/notes.txt", "my notes\n");
  env["HOME"] = dir_ + "/me";
  env["PORTAINERCTL_REPO_DIR"] = dir_ + "/me/docker-compose";
  // Each run replaces the clone left by the one before, so the left-behind file written after the
  // first run is gone after the second.
  for (const std::string stack : {"linkding", "nginx"}) {
    RunResult result = run(upload({stack}), env);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/me/docker-compose/" + stack + "/docker-compose.yml"));
    write(dir_ + "/me/docker-compose/left-behind.txt", "");
  }
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 2u);
  // No .old- entry is left in the home folder: the clone that was replaced does not linger beside
  // the new one.
  EXPECT_TRUE(entries_named(dir_ + "/me", ".old-").empty());
  // The home folder, the same with a trailing slash, and the folder holding it are each refused
  // before anything is changed.
  for (const auto& [setting, reason] : {std::pair{dir_ + "/me", "is the home folder"},
                                        {dir_ + "/me/", "is the home folder"},
                                        {dir_, "holds the home folder"}}) {
    SCOPED_TRACE(setting);
    env["PORTAINERCTL_REPO_DIR"] = setting;
    RunResult result = run(upload({"linkding"}), env);
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(result.err, "PORTAINERCTL_REPO_DIR=" + setting + " " + reason +
                              "; move it away or choose another folder. Nothing was changed.\n");
  }
  EXPECT_EQ(read(dir_ + "/me/notes.txt"), "my notes\n");
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 2u);
}

TEST_F(StackCloneTest, LinksAreReplacedThemselvesAndAFailedCloneKeepsThePreviousOne) {
  const std::string bare = make_bare_repository();
  Environment env = stack_environment(bare);
  fs::create_directories(dir_ + "/target");
  write(dir_ + "/target/notes.txt", "my notes\n");
  // One link to a real folder holding the user's notes, and one dangling link. In both cases the
  // link itself is replaced by a clone, never followed.
  fs::create_symlink(dir_ + "/target", dir_ + "/link");
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  for (const std::string& setting : {dir_ + "/link/", dir_ + "/dangling"}) {
    SCOPED_TRACE(setting);
    env["PORTAINERCTL_REPO_DIR"] = setting;
    RunResult result = run(upload({"linkding"}), env);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    std::string path = setting;
    // The trailing slash is dropped, because is_symlink on "link/" would look at the target and
    // not the link.
    if (path.back() == '/') path.pop_back();
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_regular_file(path + "/linkding/docker-compose.yml"));
  }
  // The link's target is untouched and the dangling target was never made.
  EXPECT_EQ(read(dir_ + "/target/notes.txt"), "my notes\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/target"), {}), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 2u);

  env["PORTAINERCTL_REPO_DIR"] = dir_ + "/link";
  // A missing repository makes the clone fail after the earlier clone exists. The error names the
  // setting as given, and that clone stays in place.
  env["PORTAINER_GIT_URL"] = dir_ + "/missing.git";
  RunResult failed = run(upload({"pihole"}), env);
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_NE(failed.err.find("Cannot clone the compose repository into " + dir_ + "/link: "),
            std::string::npos)
      << failed.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/link/linkding/docker-compose.yml"));
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 2u);

  // The tool's own clone is replaced by the next one.
  env["PORTAINER_GIT_URL"] = bare;
  // The file in the tool's own clone goes with it when the next clone succeeds. No staging or old
  // entry is left in dir_.
  write(dir_ + "/link/left-behind.txt", "");
  RunResult replaced = run(upload({"pihole"}), env);
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/link/pihole/docker-compose.yml"));
  EXPECT_FALSE(fs::exists(dir_ + "/link/left-behind.txt"));
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 3u);
  EXPECT_TRUE(entries_named(dir_, ".new-").empty());
  EXPECT_TRUE(entries_named(dir_, ".old-").empty());
}

TEST_F(StackCloneTest, ADryRunLeavesTheFolderSettingAsItWas) {
  Environment env = stack_environment(make_bare_repository());
  env["TMPDIR"] = dir_ + "/tmp";
  fs::create_directories(dir_ + "/tmp");
  // A swarm stack pulled with git on m-s, as a dry run.
  const std::vector<std::string> dry_run{"-a",  "create_stack", "-t",       "portainer", "-e",
                                         "m-s", "-s",           "gitea",    "-w",        "swarm",
                                         "-m",  "git",          "--dry-run"};
  RunResult first = run(dry_run, env);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // The request shown holds the values of the files read.
  EXPECT_NE(after_startup(first).find("\"Env\":[{\"name\":\"TZ\",\"value\":\"Europe/Berlin\"}"),
            std::string::npos)
      << first.out;
  // The dry run made no clone at the folder setting, and it emptied its temporary folder again.
  EXPECT_FALSE(fs::exists(dir_ + "/repo"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));

  ASSERT_EQ(run(upload({"linkding"}), env).exit_code, 0);
  // This time a real clone exists. The dry run must leave it as it was, the extra file included.
  write(dir_ + "/repo/left-behind.txt", "");
  RunResult second = run(dry_run, env);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(fs::exists(dir_ + "/repo/left-behind.txt"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
  EXPECT_TRUE(entries_named(dir_, ".new-").empty());
  // Only the real upload created a stack; neither dry run sent one.
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 1u);
}

}  // namespace
}  // namespace pctl::testing
