/*
 * Gives tests a scratch folder that deletes itself, a computed bitmap, whole-file reading and
 * writing, and a way to run a program and collect its exit code and output. RunProcess builds on
 * the folder: a TempFolder holds the child's two output streams as files, which are read back once
 * the child has ended and vanish with the folder on return.
 */
#include "tests/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace skalivo::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "skalivo-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  path_ = made != nullptr ? fs::path(made) : fs::temp_directory_path();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<uint8_t> MakeBmp24(int width, int height) {
  // Rounds the three bytes per pixel up to a multiple of 4, as BMP rows need: width 5 gives (15 +
  // 3) & ~3 = 16.
  const int row = (3 * width + 3) & ~3;
  const uint32_t size = 54 + static_cast<uint32_t>(row * height);
  // Zero fill covers the row padding and the header fields not set below, such as compression,
  // where 0 means uncompressed.
  std::vector<uint8_t> b(size, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  for (int i = 0; i < height; ++i) {
    const int y = height - 1 - i;  // file rows run from the bottom up
    for (int x = 0; x < width; ++x) {
      const size_t at = 54 + static_cast<size_t>(i) * row + 3 * static_cast<size_t>(x);
      b[at] = static_cast<uint8_t>(x);
      b[at + 1] = static_cast<uint8_t>(y);
      b[at + 2] = static_cast<uint8_t>(x + y);
    }
  }
  return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::vector<std::string>& environment) {
  TempFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Leaves with _exit, so buffers and exit handlers copied from the test process by fork don't
    // run twice; 126 marks a failed chdir, 127 below a failed execv.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // putenv keeps the pointer itself, so the strings must last until execv, as the caller's
    // vector does. Coming after the unsetenv calls, an entry can set DISPLAY again.
    for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    ::alarm(60);
    // The pending alarm outlives execv, so it limits the program itself.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  return result;
}

}  // namespace skalivo::testing
