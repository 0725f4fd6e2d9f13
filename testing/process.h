// The built program run as a child process, as a user runs it.
#ifndef SKALIVO_TESTING_PROCESS_H_
#define SKALIVO_TESTING_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace skalivo::testing {

// The parent's environment without the display variables (so that nothing
// waits for a user), with each of `extra` added in place of a variable of the
// same name.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra = {});

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// How a child process starts.
struct ProcessOptions {
  std::string cwd;                   // its folder, when not empty
  int64_t fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, when >= 0
  bool ignoreFileSizeSignal = true;  // SIGXFSZ ignored before the program starts, with the limit
  std::vector<std::pair<std::string, std::string>> environment;  // added to its environment
  // Run as this user and group, with no other groups, when not 0 (the
  // parent must be root).
  uid_t uid = 0;
  gid_t gid = 0;
  int64_t processLimit = -1;         // RLIMIT_NPROC, when >= 0
  bool closedStandardError = false;  // standard error a pipe that nobody reads
};

// A child process without a display, standard input from /dev/null, and its
// standard output and error on pipes that the parent reads as it goes (a
// pipe, unlike a file, is not bound by the child's file-size limit). The
// destructor kills and reaps a child still running.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const ProcessOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The moment just before the fork.
  Clock::time_point started() const { return started_; }

  // Reads what the child writes until `deadline`, until both pipes are
  // closed (the child has ended), or until `stop` (when given) returns true
  // after something new was read. True when the pipes are closed.
  bool ReadUntil(Clock::time_point deadline, const std::function<bool()>& stop = {});

  // Sends SIGKILL.
  void Kill();
  // Sends `sig`.
  void Signal(int sig);

  // Reads both pipes to their end and reaps the child: its exit status, or
  // -1 when a signal ended it.
  int Wait();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // After Wait(): the signal that ended the child (0 when it exited), and
  // its own peak memory (resident bytes).
  int termSignal() const;
  int64_t peakBytes() const { return peakBytes_; }

 private:
  pid_t pid_ = -1;
  int outPipe_ = -1;
  int errPipe_ = -1;
  Clock::time_point started_;
  std::string out_;
  std::string err_;
  int status_ = -1;
  int64_t peakBytes_ = 0;
};

// Runs `program` with `args` (argv[1..]) to its end as a ChildProcess, in
// folder `cwd` when it is not empty, with the file-size limit when it is not
// negative. A child still running after two minutes is killed (exit code -1).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = "", int64_t fileSizeLimit = -1);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_PROCESS_H_
