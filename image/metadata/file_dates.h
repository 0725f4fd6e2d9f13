// Keeping an input's dates on the file written from it.
#ifndef SKALIVO_IMAGE_METADATA_FILE_DATES_H_
#define SKALIVO_IMAGE_METADATA_FILE_DATES_H_

#include <string>

#include "image/report.h"

namespace skalivo {

// Gives the open file `fd` the access and modification times of the file at
// `inputPath` (to the nanosecond, through futimens). Call it on the temporary
// output once every byte has been written and flushed, just before the rename
// that puts it in place: a write after it would set the modification time
// again, and the rename keeps it.
// Returns true then. Returns false, records a warning in `report` and leaves
// the times of `fd` alone when `inputPath` cannot be examined or the times
// cannot be set. Any thread.
bool CopyFileTimes(const std::string& inputPath, int fd, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_METADATA_FILE_DATES_H_
