#include "image/metadata/file_dates.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "image/messages.h"

namespace skalivo {

bool CopyFileTimes(const std::string& inputPath, int fd, Report& report) {
  struct stat input {};
  if (stat(inputPath.c_str(), &input) != 0) {
    report.Warning(
        msg::FormatMessage(msg::kKeepDatesFailed, inputPath.c_str(), std::strerror(errno)));
    return false;
  }
  const timespec times[2] = {input.st_atim, input.st_mtim};
  if (futimens(fd, times) != 0) {
    report.Warning(
        msg::FormatMessage(msg::kKeepDatesFailed, inputPath.c_str(), std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace skalivo
