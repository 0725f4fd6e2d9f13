// Whole files read and written in one call.
#ifndef SKALIVO_TESTING_FILES_H_
#define SKALIVO_TESTING_FILES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace skalivo::testing {

using Bytes = std::vector<uint8_t>;

// Writes `bytes` as the whole file at `path`, replacing what it held.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);

// The whole file at `path`; empty when it cannot be read.
Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_FILES_H_
