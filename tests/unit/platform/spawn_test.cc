/*
 * Tests the process primitives. Spawn starts a program with a given argv, directory, environment
 * and descriptors. WaitForExit observes the end without reaping, Reap collects it, and SignalGroup
 * signals the child's process group. RunChild drives one child through all of these: it points
 * stdout and stderr at one pipe, reads to end of file, then waits, reaps and checks that both
 * report the same end. Shell builds options that run a script under /bin/sh -c.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace wf::platform {
namespace {

// Everything the child wrote to either stream, plus its reaped status.
struct Ran {
  std::string out;
  ExitStatus status;
};

// Runs `options` with one pipe on standard output and standard error and
// collects everything the child wrote.
Ran RunChild(SpawnOptions options) {
  Ran ran;
  Result<Pipe> pipe = MakePipe();
  EXPECT_TRUE(pipe.ok());
  // A failure returns an empty Ran, so the caller's expectations fail instead of touching a
  // missing pipe.
  if (!pipe.ok()) return ran;
  options.stdout_fd = pipe->write.get();
  options.stderr_fd = pipe->write.get();
  Result<pid_t> pid = Spawn(options);
  EXPECT_TRUE(pid.ok()) << pid.error().text();
  if (!pid.ok()) return ran;
  // The parent must close its write end. Otherwise the pipe keeps a writer after the child exits,
  // and read never sees end of file.
  pipe->write.Reset();
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe->read.get(), buf, sizeof buf)) > 0) ran.out.append(buf, n);
  // The wait that does not reap tells the same end as the reap.
  Result<ExitStatus> seen = WaitForExit(*pid);
  EXPECT_TRUE(seen.ok());
  // Reaping works after WaitForExit because that wait left the child unreaped.
  Result<ExitStatus> st = Reap(*pid);
  EXPECT_TRUE(st.ok());
  if (st.ok()) ran.status = *st;
  if (seen.ok() && st.ok()) {
    EXPECT_EQ(seen->Describe(), st->Describe());
    EXPECT_EQ(seen->ExitCode(), st->ExitCode());
  }
  return ran;
}

SpawnOptions Shell(const std::string& script, std::vector<std::string> extra = {}) {
  SpawnOptions o;
  o.path = "/bin/sh";
  o.argv = {"sh", "-c", script};
  // Extra arguments follow the script: the first becomes $0 and the rest $1 onward.
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  return o;
}

TEST(SpawnTest, ArgumentsReachTheChildUnchanged) {
  Ran r = RunChild(Shell("printf '%s|' \"$@\"", {"zero", "a b", "$HOME", "'q\"", "", ";ls", "*"}));
  // "zero" is absent because sh takes it as $0, which "$@" leaves out.
  EXPECT_EQ(r.out, "a b|$HOME|'q\"||;ls|*|");
  EXPECT_TRUE(r.status.success());
}

TEST(SpawnTest, WorkingDirectoryEnvironmentAndStdin) {
  SpawnOptions o = Shell("pwd; echo \"$FOO\"; echo \"${HOME-unset}\"; read x; echo \"read=$?\"");
  o.dir = "/tmp";
  // Setting env replaces the whole environment: HOME is not passed down, so the script prints
  // "unset".
  o.env = std::vector<std::string>{"FOO=bar baz"};
  Ran r = RunChild(o);
  // stdin is /dev/null, so read sees end of file at once.
  EXPECT_EQ(r.out, "/tmp\nbar baz\nunset\nread=1\n");
}

TEST(SpawnTest, RelativeProgramIsFoundFromTheServiceDirectory) {
  testing::TempDir tmp("wf_spawn_");
  const std::string dir = tmp.path();
  tmp.Write("bin/hello", "#!/bin/sh\necho hello from \"$(pwd)\"\n", 0755);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Both path and dir are relative. bin/hello is found from this directory, not from inside bin,
  // and the child still runs in dir/bin.
  ASSERT_EQ(chdir(dir.c_str()), 0);

  SpawnOptions o;
  o.path = "bin/hello";
  o.argv = {"bin/hello"};
  o.dir = "bin";
  Ran r = RunChild(o);
  EXPECT_EQ(r.out, "hello from " + dir + "/bin\n");

  // Restoring the directory keeps later tests and the temporary directory's cleanup unaffected.
  ASSERT_EQ(chdir(old), 0);
}

TEST(SpawnTest, ExitStatusTexts) {
  struct Case {
    std::string script;
    std::string describe;
    int exit_code;
  } cases[] = {
      {"exit 0", "exit status 0", 0},
      {"exit 3", "exit status 3", 3},
      {"kill -KILL $$", "signal: killed", -1},
      {"kill -TERM $$", "signal: terminated", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Ran r = RunChild(Shell(c.script));
    EXPECT_EQ(r.status.Describe(), c.describe);
    // A death by signal has no exit code: ExitCode gives -1 and Describe names the signal.
    EXPECT_EQ(r.status.ExitCode(), c.exit_code);
  }
}

TEST(SpawnTest, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
  // An ignored signal would survive exec; the child must not inherit it.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  // SIGTERM is ignored in the parent. If the child dies of its own TERM, the disposition was reset
  // for it.
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &old), 0);
  int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);

  // /proc/self/fd lists the child's open descriptors. "closed" shows the leaked descriptor is not
  // open in the child despite lacking close-on-exec.
  Ran fds = RunChild(Shell("if [ -e /proc/self/fd/" + std::to_string(leaked) +
                           " ]; then echo open; else echo closed; fi"));
  Ran term = RunChild(Shell("kill -TERM $$; echo survived"));

  // Restored only after both children ran, and before the checks.
  close(leaked);
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(fds.out, "closed\n");
  EXPECT_EQ(term.status.Describe(), "signal: terminated");
}

TEST(SpawnTest, ChildLeadsItsGroupAndWaitDoesNotReap) {
  // The child starts a grandchild in its group, then both sleep.
  SpawnOptions o = Shell("sleep 30 & wait");
  Result<pid_t> pid = Spawn(o);
  ASSERT_TRUE(pid.ok());
  // The child leads a new process group whose ID is its own PID.
  EXPECT_EQ(getpgid(*pid), *pid);
  ASSERT_TRUE(SignalGroup(*pid, SIGKILL).ok());
  Result<ExitStatus> seen = WaitForExit(*pid);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen->Describe(), "signal: killed");
  EXPECT_EQ(kill(*pid, 0), 0) << "ended but not yet reaped: the PID is still held";
  Result<ExitStatus> st = Reap(*pid);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Describe(), "signal: killed");
  // Once reaped, the PID is released, so probing it fails.
  EXPECT_NE(kill(*pid, 0), 0);
  // The grandchild got the signal too, so no member of the group is left.
  for (int i = 0; i < 200 && kill(-*pid, 0) == 0; ++i) usleep(10000);
  EXPECT_NE(kill(-*pid, 0), 0);
}

TEST(SpawnTest, LaunchFailuresCarryTheSystemReason) {
  SpawnOptions missing;
  missing.path = "/nonexistent/prog";
  missing.argv = {"prog"};
  Result<pid_t> r1 = Spawn(missing);
  ASSERT_FALSE(r1.ok());
  // Launch errors read "fork/exec", then the path, then the errno text.
  EXPECT_EQ(r1.error().text(), "fork/exec /nonexistent/prog: no such file or directory");

  char tmpl[] = "/tmp/wf_plain_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);  // mode 0600: no execute bit
  SpawnOptions plain;
  plain.path = tmpl;
  plain.argv = {"plain"};
  Result<pid_t> r2 = Spawn(plain);
  // Removed before the asserts, so a failure does not leave the file behind.
  unlink(tmpl);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().text(), "fork/exec " + std::string(tmpl) + ": permission denied");
}

}  // namespace
}  // namespace wf::platform
