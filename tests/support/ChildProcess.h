#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelto::testsupport {

// Runs this test program again, as a real second process, limited to one test (usually a
// DISABLED_ChildHalf... helper that only makes sense as a child), with extra environment
// variables. A relaunch test writes through the library in the parent and checks in the child,
// or the other way round.
class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  struct Result {
    bool finished = false;  // false: it did not end within the guard and was killed
    int exitCode = -1;      // -1 when it ended by a signal
    std::string output;     // its standard output and error, for the failure message
    bool passed() const { return finished && exitCode == 0; }
  };

  // Starts the child: the same executable with --gtest_filter=<testName> (disabled tests are run
  // too). Null when it could not be started.
  static std::unique_ptr<ChildProcess> start(const std::string& testName, const Environment& environment = {});
  // Start and wait.
  static Result run(const std::string& testName, const Environment& environment = {}, double timeoutSeconds = 120.0);

  // The value of an environment variable in this process (how a child reads what it was given).
  static std::optional<std::string> environmentValue(const std::string& name);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child to end, collecting its output; a child still running after the real-time
  // guard is killed (a stuck child must not hang the suite).
  Result wait(double timeoutSeconds = 120.0);

  // Reads the child's output until the text has appeared in it (true) or the child has ended or
  // the real-time guard has passed (false). What is read is kept for wait's result.
  bool waitForOutput(const std::string& text, double timeoutSeconds = 60.0);
  // Sends the signal to a child not yet waited for (a kill test's own SIGKILL).
  void signal(int signalNumber);

 private:
  ChildProcess(pid_t pid, int outputFd) : pid_(pid), fd_(outputFd) {}
  pid_t pid_;
  int fd_;
  bool reaped_ = false;
  std::string output_;  // read by waitForOutput, not yet handed out
};

}  // namespace kelto::testsupport
