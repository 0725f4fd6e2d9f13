// Keeping an input's dates on the file written from it.
#ifndef SKALIVO_IMAGE_METADATA_FILE_DATES_H_
#define SKALIVO_IMAGE_METADATA_FILE_DATES_H_

#include <optional>
#include <string>

#include "image/file_times.h"
#include "image/report.h"

namespace skalivo {

// The access and modification times of the file at `path` (a link is
// followed), for a writer to give its output (AtomicOutputFile::SetTimes).
// When `path` cannot be examined: nullopt, with a warning in `report`.
// Any thread.
std::optional<FileTimes> InputFileTimes(const std::string& path, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_METADATA_FILE_DATES_H_
