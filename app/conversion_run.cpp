#include "app/conversion_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "image/stage_trace.h"
#include "processing/alpha.h"
#include "processing/progress.h"
#include "processing/resampler.h"
#include "processing/size_rule.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// The controls a run disables while it works.
constexpr int kRunControls[] = {
    ids::kMulti,           ids::kInputField,  ids::kOutputField, ids::kBrowseInput,
    ids::kBrowseOutput,    ids::kExecute,     ids::kWidthField,  ids::kHeightField,
    ids::kFitWidth,        ids::kFitHeight,   ids::kBestFit,     ids::kAtLeast,
    ids::kWarnOnOverwrite, ids::kApplyFilter, ids::kConfirmSave, ids::kDeleteOriginal,
};

// Resize and ApplyFilter report through the main window.
class RunProgress : public ProgressSink {
 public:
  explicit RunProgress(MainWindow& main) : main_(main) {}
  void SetProgress(int position) override { main_.SetProgress(position); }
  void SetWaitCursor() override { main_.SetCursor(CursorKind::kWait); }

 private:
  MainWindow& main_;
};

// A folder is not a file to overwrite: it does not open as one.
bool CanOpenForReading(const std::string& path) { return InputFile(path).is_open(); }

enum class FileEnd { kNext, kEndRun };

// One file of the run, steps 1 to 23.
FileEnd ConvertOneFile(MainWindow& main, int index, RunProgress& progress) {
  Window& w = main.window();
  JobSettings& settings = main.settings();
  ImageStore& store = main.formats().store();

  // Each file starts with a clean status, so one bad file of a batch does not
  // stop the files after it.
  SetRunStatus(RunStatus::kOk);

  if (w.IsChecked(ids::kMulti)) {
    const std::string entry = main.listWindow().ListText(ids::kBatchList, index);
    w.SetText(ids::kInputField, entry);
    w.SetText(ids::kOutputField, entry);
    settings.inputPath = entry;
    settings.outputPath = entry;
  }

  const std::string inputPath = w.Text(ids::kInputField);
  if (inputPath.empty()) {
    ReportError(msg::kNoInputFile);
    SetRunStatus(RunStatus::kNoInputFile);
    return FileEnd::kEndRun;
  }

  ImageFormat* reader = main.formats().DetectInputFormat(inputPath);
  if (reader == nullptr) return FileEnd::kEndRun;

  TraceStage("read");
  reader->Read(inputPath);
  // A reader that refused the file has reported why; the job must not end
  // as if it had succeeded.
  if (!store.SourceImage.HasPixels()) SetRunStatus(RunStatus::kReadFailed);
  main.SetProgress(0);

  if (w.IsChecked(ids::kDisplayInput)) main.viewers().ShowSourceImage();

  if (GetRunStatus() != RunStatus::kOk) {
    main.SetProgress(0);
    return FileEnd::kNext;
  }

  w.SetTitle(msg::FormatMessage("%s - Skalivo %s", FileNamePart(inputPath).c_str(), kVersionText));

  // The input viewer reads the file again; when that read was refused
  // there is nothing to convert, and that is a failure too.
  if (!store.SourceImage.HasPixels()) {
    SetRunStatus(RunStatus::kReadFailed);
    main.SetProgress(0);
    return FileEnd::kNext;
  }

  const RasterImage& source = store.SourceImage;
  if (source.width < 2 || source.height < 2) {
    ReportError(msg::FormatMessage(msg::kDimensionsTooSmall, source.width, source.height));
    SetRunStatus(RunStatus::kTooSmall);
    return FileEnd::kNext;
  }

  const OutputSize size =
      ComputeOutputSize(w.IsChecked(ids::kFitWidth), w.IsChecked(ids::kFitHeight),
                        w.IsChecked(ids::kBestFit), w.IsChecked(ids::kAtLeast),
                        settings.targetWidth, settings.targetHeight, source.width, source.height);
  w.SetText(ids::kOutputSize, msg::FormatMessage("%dx%d", size.width, size.height));

  TraceStage("resize");
  if (!ResizePicture(store, size.width, size.height, w.IsChecked(ids::kApplyFilter), &progress)) {
    return FileEnd::kNext;
  }
  if (!w.IsChecked(ids::kApplyFilter)) main.SetProgress(100);
  main.viewers().ShowResultImage();
  if (w.IsChecked(ids::kApplyFilter)) {
    TraceStage("filter");
    if (!ApplyFilter(store, main.kernel(), &progress)) return FileEnd::kNext;
    main.viewers().ShowResultImage();
  }
  main.SetCursor(CursorKind::kArrow);

  const std::string outputPath = settings.outputPath;
  if (w.IsChecked(ids::kDisplayOutput) && w.IsChecked(ids::kConfirmSave)) {
    if (!main.system().AskYesNo(&w, msg::FormatMessage(msg::kAskSave, outputPath.c_str()))) {
      return FileEnd::kNext;
    }
  }
  if (w.IsChecked(ids::kWarnOnOverwrite) && CanOpenForReading(outputPath)) {
    if (!main.system().AskYesNo(&w, msg::FormatMessage(msg::kAskOverwrite, outputPath.c_str()))) {
      return FileEnd::kNext;
    }
  }

  // Whether the output names the input file is decided before the write
  // replaces the output: after it, the two are different files even when
  // they were one before.
  const bool outputIsInput = SameFile(inputPath, outputPath);
  bool written = false;
  TraceStage("write");
  if (ImageFormat* writer = main.formats().FormatForOutput(outputPath)) {
    FlattenForWriter(store, *writer);
    written = writer->Write(outputPath);
  }
  if (!written) SetRunStatus(RunStatus::kWriteFailed);

  if (settings.deleteOriginal && written && !outputIsInput) {
    ::unlink(inputPath.c_str());  // a failed removal is not reported
  }
  TraceStage("written");
  main.SetProgress(0);
  return FileEnd::kNext;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ConversionRun(MainWindow& main) {
  Window& w = main.window();
  Window& list = main.listWindow();
  RunProgress progress(main);

  main.SetCursor(CursorKind::kWait);
  for (int id : kRunControls) w.Enable(id, false);
  list.Enable(ids::kBatchList, false);

  const bool multi = w.IsChecked(ids::kMulti);
  const int count = multi ? list.ListCount(ids::kBatchList) : 1;
  for (int index = 0; index < count; ++index) {
    if (ConvertOneFile(main, index, progress) == FileEnd::kEndRun) break;
  }

  w.SetTitle(msg::FormatMessage("Skalivo %s", kVersionText));
  main.SetProgress(0);
  list.ListReset(ids::kBatchList);
  const bool multiAtEnd = w.IsChecked(ids::kMulti);
  for (int id : kRunControls) {
    if ((id == ids::kInputField || id == ids::kOutputField) && multiAtEnd) continue;
    w.Enable(id, true);
  }
  list.Enable(ids::kBatchList, true);
  main.SetCursor(CursorKind::kArrow);
  main.SetRunInProgress(false);
}

}  // namespace skalivo
