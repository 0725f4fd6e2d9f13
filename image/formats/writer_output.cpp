/*
 * Opens and finishes a writer's output file, reporting failures; the writer puts its bytes in
 * between.
 */
#include "image/formats/writer_output.h"

#include "image/file_messages.h"
#include "image/messages.h"

namespace skalivo {

bool OpenWriterOutput(AtomicOutputFile& out, const std::string& path,
                      const std::optional<FileTimes>& times, Report& report) {
  if (!out.Open(path)) {
    report.Error(FileFailure(msg::kWhileCreating, path, out.error()));
    return false;
  }
  out.SetTimes(times);
  return true;
}

bool StoreWriterOutput(AtomicOutputFile& out, bool complete, const std::string& path,
                       Report& report) {
  // An incomplete file is never committed.
  if (complete && out.Commit()) {
    // The file is already in place, so dates that could not be set only warn.
    if (out.timesError() != 0) {
      report.Warning(FileFailure(msg::kGiveDatesFailed, path, out.timesError()));
    }
    return true;
  }
  report.Error(FileFailure(msg::kCouldNotWrite, path, out.error()));
  return false;
}

}  // namespace skalivo
