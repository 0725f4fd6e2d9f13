// The file every writer makes: opened beside its name, given the dates the
// result is to keep, and stored whole or not at all, with each failure told
// in the same words for every format.
#ifndef SKALIVO_IMAGE_FORMATS_WRITER_OUTPUT_H_
#define SKALIVO_IMAGE_FORMATS_WRITER_OUTPUT_H_

#include <optional>
#include <string>

#include "image/atomic_file.h"
#include "image/file_times.h"
#include "image/report.h"

namespace skalivo {

// Opens `out` for the file at `path`, to be given `times` when it is stored.
// False, after recording why in `report`, when it cannot be made.
bool OpenWriterOutput(AtomicOutputFile& out, const std::string& path,
                      const std::optional<FileTimes>& times, Report& report);

// Stores the file when every byte reached it (`complete`), with a warning
// when its dates could not be given. False, after recording why, when it was
// not stored; the old file at `path`, if any, is then untouched.
bool StoreWriterOutput(AtomicOutputFile& out, bool complete, const std::string& path,
                       Report& report);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_WRITER_OUTPUT_H_
