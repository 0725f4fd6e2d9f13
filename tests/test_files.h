// Small helpers for tests that run the program on real files.
#ifndef SKALIVO_TESTS_TEST_FILES_H_
#define SKALIVO_TESTS_TEST_FILES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace skalivo::testing {

// A fresh empty folder under the system's temporary folder, removed when the
// object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A 24-bit bottom-up BMP of width × height whose pixel (x, y) is
// blue = x, green = y, red = x + y (all modulo 256).
std::vector<uint8_t> MakeBmp24(int width, int height);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` (argv[1..]), without a display, standard input
// from /dev/null, in folder `cwd` when it is not empty, with the variables of
// `environment` ("NAME=value") set. A program still running after a minute
// is killed (exit code -1).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = "",
                         const std::vector<std::string>& environment = {});

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTS_TEST_FILES_H_
