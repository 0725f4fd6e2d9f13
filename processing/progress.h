// How the processing steps tell the run how far they are, without windows.
#ifndef SKALIVO_PROCESSING_PROGRESS_H_
#define SKALIVO_PROCESSING_PROGRESS_H_

namespace skalivo {

// The run connects this to the main window's progress bar and cursor. Calls
// come from the thread that runs Resize or ApplyFilter.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // A position of the bar, 0 to 100.
  virtual void SetProgress(int position) = 0;
  // The wait cursor, shown while a picture is resampled.
  virtual void SetWaitCursor() {}
};

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_PROGRESS_H_
