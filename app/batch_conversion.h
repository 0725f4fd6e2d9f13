// The conversion of one file of a long-option batch.
#ifndef SKALIVO_APP_BATCH_CONVERSION_H_
#define SKALIVO_APP_BATCH_CONVERSION_H_

#include "app/batch.h"

namespace skalivo {

// Converts task.file as task.options say: reads it, sizes the result,
// resamples, filters when a kernel is given, and writes the output through
// the same readers, size rule, resampler, filter and writers as the classic
// job, so an output the classic job could make has its bytes. Skips a file
// whose output exists (unless --overwrite or --in-place), and with --dry-run
// reads and sizes it but writes nothing. The outcome's status is the classic
// job's exit code for the file; its message says in words what went wrong.
// Any thread; today's readers and writers share process-wide state, so calls
// are serialised inside.
FileOutcome ConvertForBatch(const FileTask& task);

}  // namespace skalivo

#endif  // SKALIVO_APP_BATCH_CONVERSION_H_
