/*
 * Re-executes the running test binary with posix_spawn and collects its standard output and error
 * through one pipe. start builds the arguments and environment, then hands the pid and the pipe's
 * read end to a ChildProcess, which owns both from then on. waitForOutput and wait read the same
 * pipe and share output_, so text the first has read still appears in the second's result. wait
 * reaps the child and sets reaped_; after that signal and the destructor leave the pid alone,
 * since the system may have given it to another process.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kelto::testsupport {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& testName, const Environment& environment) {
  char self[4096];
  // readlink writes no terminating null, so one byte of the buffer is kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  self[n] = '\0';

  std::vector<std::string> args = {self, "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : environment) {
      // Comparing up to and including the "=" keeps longer names apart: an override of "HOME"
      // drops "HOME=/root" but leaves "HOMEPAGE=x".
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    // A child must not write results where the parent's gtest writes its own.
    if (entry.rfind("GTEST_OUTPUT=", 0) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);

  // These pointers refer into the strings of args and env, so neither vector may change until
  // posix_spawn has returned.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps other programs this process starts from inheriting the write end, which
  // would hold back end of file. The copies made by dup2 below don't carry the flag, so the child
  // keeps its output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipeFds[0]));
}

ChildProcess::Result ChildProcess::run(const std::string& testName, const Environment& environment,
                                       double timeoutSeconds) {
  auto child = start(testName, environment);
  if (!child) {
    Result r;
    r.output = "the child process could not be started";
    return r;
  }
  return child->wait(timeoutSeconds);
}

std::optional<std::string> ChildProcess::environmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool ChildProcess::waitForOutput(const std::string& text, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (fd_ >= 0 && output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes back to the top, where the remaining time decides.
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // At end of file the descriptor stays open; wait meets the same end and does the reaping.
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return output_.find(text) != std::string::npos;
}

void ChildProcess::signal(int signalNumber) {
  if (!reaped_) ::kill(pid_, signalNumber);
}

// A second call finds nothing to read or reap and returns a default Result, with finished false.
ChildProcess::Result ChildProcess::wait(double timeoutSeconds) {
  Result result;
  result.output = std::move(output_);
  output_.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool timedOut = false;
  // Reading until end of file is the wait: the pipe closes when the child (and anything it
  // spawned with the same output) has ended.
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  // The kill has to come before waitpid, which would otherwise block for as long as the stuck
  // child runs.
  if (timedOut && !reaped_) ::kill(pid_, SIGKILL);
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    result.finished = !timedOut;
    // The exit status is defined only for a normal exit; a child ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return result;
}

ChildProcess::~ChildProcess() {
  // Covers a child that was never waited for: it is killed and reaped, so no zombie is left
  // behind.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelto::testsupport
