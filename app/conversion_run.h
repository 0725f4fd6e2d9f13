// The job itself: read, resize, filter, show, ask, write, and remove the
// original when asked, for one file or for every entry of the batch list.
#ifndef SKALIVO_APP_CONVERSION_RUN_H_
#define SKALIVO_APP_CONVERSION_RUN_H_

#include "app/main_window.h"

namespace skalivo {

// Runs one conversion run over `main`'s settings on the calling thread (the
// worker thread of "Execute", or the start-up thread for a command-line job).
// RunStatus is set back to 0 as each file begins and holds the last file's
// outcome at the end. The run ends by restoring the title, the progress bar,
// the controls, the cursor, emptying the batch list and clearing
// runInProgress.
void ConversionRun(MainWindow& main);

// Whether two paths name one file (same device and inode). False when either
// cannot be examined.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace skalivo

#endif  // SKALIVO_APP_CONVERSION_RUN_H_
