// The conversion of one file of a long-option batch.
#ifndef SKALIVO_APP_BATCH_CONVERSION_H_
#define SKALIVO_APP_BATCH_CONVERSION_H_

#include "app/batch.h"

namespace skalivo {

// Converts task.file as task.options say, with one conversion of its own
// (conversion/conversion.h), so an output the classic job could make has its
// bytes. Skips a file whose output exists (unless --overwrite or
// --in-place), and with --dry-run reads and sizes it but writes nothing. The
// outcome's status is the classic job's exit code for the file; its message
// says in words what went wrong. Any thread, many at once.
FileOutcome ConvertForBatch(const FileTask& task);

}  // namespace skalivo

#endif  // SKALIVO_APP_BATCH_CONVERSION_H_
