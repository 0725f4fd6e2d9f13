// The window's run: one conversion for one file or for every entry of the
// batch list, with the window's viewers, questions, progress bar, title and
// controls around it.
#ifndef SKALIVO_APP_CONVERSION_RUN_H_
#define SKALIVO_APP_CONVERSION_RUN_H_

#include <string>
#include <vector>

#include "app/main_window.h"
#include "conversion/conversion.h"

namespace skalivo {

// Runs one conversion run over `main`'s settings on the calling thread (the
// worker thread of "Execute", or the start-up thread for a command-line job).
// Each file is one Conversion with a report of its own; main.report() holds
// the last file's report at the end.
//
// One file ("Multi" off): the conversion in the window's store, its errors
// shown as they happen; an empty input path or one no reader takes ends it.
//
// A batch ("Multi" on): the list's entries in their order, a folder standing
// for the pictures directly in it (ExpandBatchEntries). A file that fails is
// noted and the run goes on with the next; its errors are not shown one by
// one but gathered for the summary. The title reads "File 3 of 40 – a.jpg -
// Skalivo 2.1". A question offers "Yes to all" and "No to all", which answer
// that question for the rest of the batch. While no question can come up
// (neither "Confirm Save" nor "Warn on Ovrwrte" asks, or both were answered
// for all) and no two files share a path, the files still to go are
// converted several at once, each in a store of its own, on as many threads
// as there are cores and as the available memory allows; their results are
// shown in the list's order (the output viewer shows each result; the input
// viewer keeps the last picture it read), and the files written are the same
// as one at a time. With the preferences' batch
// folder on, each output goes there under the name pattern instead of over
// its file. The run ends with a summary box: how many were converted,
// skipped and failed, with each failure's name and reason.
//
// In both, "Execute" reads "Stop" while the run works (not for a command-line
// job); pressed, the run ends after the file at hand (the files at hand when
// several are converted at once), and the summary says how many were not
// reached.
//
// With `fatalErrorEndsRun` (a command-line job) a fatal error of a codec
// library is not shown but kept in main.report() for the caller, and ends the
// run. The run ends by restoring the title, the progress bar, the controls,
// the cursor, emptying the batch list and clearing runInProgress.
void ConversionRun(MainWindow& main, bool fatalErrorEndsRun = false);

// The settings of the window's conversion of the file in the Input field: the
// fields and toggles as they stand, the window's kernel when "Apply Filter"
// is on, its questions (Yes, No and, in a batch, for all), its error notices
// and the photo options of its settings (the window's defaults; none for a
// command-line job).
ConversionSettings WindowConversionSettings(MainWindow& main);

// How a batch's summary gives one of the program's messages: the reason in
// words, with the message itself in brackets (the message alone when it is
// plain enough). Pure.
std::string SummaryReason(const std::string& message);

// Tests set how many files a batch converts at once (0: as the cores and the
// memory allow, the default).
void SetBatchThreadsForTesting(int threads);

// The files of a batch list's entries, in their order: an entry that is a
// folder stands for the pictures directly in it (files whose extension names
// a format the readers take, hidden ones left out), sorted by name; every
// other entry is taken as it is, also one that does not exist (its
// conversion says what is wrong). A folder without pictures adds a line to
// `notes`. Any thread.
std::vector<std::string> ExpandBatchEntries(const std::vector<std::string>& entries,
                                            std::vector<std::string>* notes);

}  // namespace skalivo

#endif  // SKALIVO_APP_CONVERSION_RUN_H_
