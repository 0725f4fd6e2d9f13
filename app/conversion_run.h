// The window's run: one conversion for one file or for every entry of the
// batch list, with the window's viewers, questions, progress bar, title and
// controls around it.
#ifndef SKALIVO_APP_CONVERSION_RUN_H_
#define SKALIVO_APP_CONVERSION_RUN_H_

#include "app/main_window.h"
#include "conversion/conversion.h"

namespace skalivo {

// Runs one conversion run over `main`'s settings on the calling thread (the
// worker thread of "Execute", or the start-up thread for a command-line job).
// Each file is one Conversion in the window's store, with a report of its
// own; main.report() holds the last file's report at the end. A file with
// an empty input path, or one no reader takes, ends the run. With
// `fatalErrorEndsRun` (a command-line job) a fatal error of a codec library
// is not shown but kept in main.report() for the caller, and ends the run.
// The run ends by restoring the title, the progress bar, the controls, the
// cursor, emptying the batch list and clearing runInProgress.
void ConversionRun(MainWindow& main, bool fatalErrorEndsRun = false);

// The settings of the window's conversion of the file in the Input field: the
// fields and toggles as they stand, the window's kernel when "Apply Filter"
// is on, its questions and its error notices.
ConversionSettings WindowConversionSettings(MainWindow& main);

}  // namespace skalivo

#endif  // SKALIVO_APP_CONVERSION_RUN_H_
