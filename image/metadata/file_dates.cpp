/*
 * Takes a file's access and modification times from one stat call, nanoseconds included, so the
 * pair describes the same moment.
 */
#include "image/metadata/file_dates.h"

#include <sys/stat.h>

#include <cerrno>

#include "image/file_messages.h"
#include "image/messages.h"

namespace skalivo {

std::optional<FileTimes> InputFileTimes(const std::string& path, Report& report) {
  struct stat input {};
  if (::stat(path.c_str(), &input) != 0) {
    report.Warning(FileFailure(msg::kReadDatesFailed, path, errno));
    return std::nullopt;
  }
  return FileTimes{input.st_atim, input.st_mtim};
}

}  // namespace skalivo
