/*
 * Starts a program with fork and execve, gathers its two output streams through non-blocking pipes
 * and reaps it with wait4. When a pipe or the fork fails, pid_ stays negative: signals are then
 * dropped and Wait returns -1. status_ holds -1 until Wait has reaped the child, so no signal goes
 * to a pid the system may have reused. ReadUntil may be called repeatedly before Wait, with each
 * call appending to the same two strings.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>

namespace skalivo::testing {

// The display filter applies to inherited entries only, so `extra` can still set DISPLAY. An
// inherited A=1 with {A, 2} in `extra` leaves just A=2.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM") continue;
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

namespace {

// Appends what `fd` holds now to `text`; false at its end (the fd is closed then).
bool Drain(int& fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // This relies on O_NONBLOCK: a blocking read on an emptied pipe would hold up the other pipe
    // and the deadline.
    if (n < 0 && errno == EAGAIN) return true;
    ::close(fd);
    fd = -1;
    return false;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  // Everything the child needs is made before the fork; between fork and exec
  // it calls only what is safe there.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp points into these strings, so `env` must live until the fork.
  const std::vector<std::string> env = ChildEnvironment(options.environment);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // The child's original pipe ends close at execve, while the copies dup2 makes on 1 and 2 do not
  // carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  started_ = Clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Each setup step that fails has its own exit status, which the parent gets from Wait. _exit
    // skips the exit handlers and stdio buffers inherited from the parent.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (options.closedStandardError) {
      int broken[2];
      if (::pipe(broken) != 0) _exit(124);
      ::close(broken[0]);
      ::dup2(broken[1], 2);
    }
    if (options.processLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.processLimit),
                         static_cast<rlim_t>(options.processLimit)};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(123);
    }
    if (options.uid != 0) {
      // The user is changed last, because without root the group calls would fail.
      if (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0 ||
          ::setuid(options.uid) != 0) {
        _exit(122);
      }
    }
    // An ignored signal stays ignored across execve, whereas a handler would be reset.
    if (options.fileSizeLimit >= 0) {
      // A write past the limit then fails with EFBIG, as on a full disk,
      // instead of ending the process.
      if (options.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  // The parent has closed its write ends, so end of file comes once no other process holds one.
  outPipe_ = out[0];
  errPipe_ = err[0];
  ::fcntl(outPipe_, F_SETFL, O_NONBLOCK);
  ::fcntl(errPipe_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // Killing comes first because Wait has no deadline of its own.
  if (pid_ > 0 && status_ == -1) {
    Kill();
    Wait();
  }
  if (outPipe_ >= 0) ::close(outPipe_);
  if (errPipe_ >= 0) ::close(errPipe_);
}

bool ChildProcess::ReadUntil(Clock::time_point deadline, const std::function<bool()>& stop) {
  while (outPipe_ >= 0 || errPipe_ >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outPipe_ >= 0) fds[count++] = {outPipe_, POLLIN, 0};
    if (errPipe_ >= 0) fds[count++] = {errPipe_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // The deadline has come: take what is already in the pipes and stop.
      if (outPipe_ >= 0) Drain(outPipe_, out_);
      if (errPipe_ >= 0) Drain(errPipe_, err_);
      break;
    }
    // For example, 1500000000 ns left becomes 1 s and 500000000 ns.
    const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                        static_cast<long>(left.count() % 1000000000)};
    const int ready = ::ppoll(fds, count, &wait, nullptr);
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupted wait goes round again, so that the deadline branch does the last
    // drain.
    if (ready <= 0) continue;
    if (outPipe_ >= 0) Drain(outPipe_, out_);
    if (errPipe_ >= 0) Drain(errPipe_, err_);
    if (stop && stop()) break;
  }
  return outPipe_ < 0 && errPipe_ < 0;
}

void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Signal(int sig) {
  if (pid_ > 0 && status_ == -1) ::kill(pid_, sig);
}

int ChildProcess::termSignal() const {
  return status_ != -1 && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (status_ == -1) {
    // Reading must precede wait4: a child blocked on a full pipe would never exit.
    ReadUntil(Clock::time_point::max());
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    status_ = status;
    // Linux counts ru_maxrss in units of 1024 bytes, so 2048 becomes 2097152.
    peakBytes_ = int64_t{usage.ru_maxrss} * 1024;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, int64_t fileSizeLimit) {
  ProcessOptions options;
  options.cwd = cwd;
  options.fileSizeLimit = fileSizeLimit;
  ChildProcess child(program, args, options);
  // After a failed start there are no pipes, so this returns true at once and the result is -1
  // with empty texts.
  if (!child.ReadUntil(ChildProcess::Clock::now() + std::chrono::minutes(2))) child.Kill();
  ProcessResult result;
  result.exitCode = child.Wait();
  result.out = child.out();
  result.err = child.err();
  return result;
}

}  // namespace skalivo::testing
