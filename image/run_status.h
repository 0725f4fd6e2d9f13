// The status word of a conversion, the exit code of a command-line job.
#ifndef SKALIVO_IMAGE_RUN_STATUS_H_
#define SKALIVO_IMAGE_RUN_STATUS_H_

namespace skalivo {

enum class RunStatus : int {
  kOk = 0,
  kNoInputFile = 1,     // also a fatal error of the JPEG library in a job
  kTooSmall = 2,        // source narrower or lower than 2 pixels
  kResizeTmpBuf = 3,    // Resize: intermediate picture not allocated
  kResizeResult = 4,    // Resize: result pixels not allocated
  kFilterTmpBuf = 5,    // ApplyFilter: copy not allocated
  kSeveralDropped = 6,  // several names dropped on the main window
  kCannotOpen = 7,      // DetectInputFormat: the input cannot be opened
  kInputEmpty = 8,      // DetectInputFormat: the input is empty
  kUngetcFailed = 9,    // DetectInputFormat: first byte not pushed back
  kUnknownFormat = 10,  // DetectInputFormat: no handler takes the input
  kReadFailed = 11,     // a reader refused the input; nothing was written
  kWriteFailed = 12,    // no writer for the output name, or the write failed
  kBadArguments = 13,   // a job's W, H or F cannot make a run
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_RUN_STATUS_H_
