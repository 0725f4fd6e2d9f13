#include "app/conversion_run.h"

#include "generated/skalivo_version.h"

#include "app/file_notice.h"
#include "image/messages.h"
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

// The window's part of one file's conversion: the viewers, the title, the
// output size, the progress bar and the cursor.
class WindowObserver : public ConversionObserver {
 public:
  explicit WindowObserver(MainWindow& main) : main_(main) {}

  void OnRead(Conversion& conversion) override {
    main_.SetProgress(0);
    Report& report = conversion.report();
    if (main_.window().IsChecked(ids::kDisplayInput)) main_.viewers().ShowSourceImage(report);
    if (report.ok()) {
      main_.window().SetTitle(msg::FormatMessage(
          "%s - %s", FileNamePart(conversion.settings().inputPath).c_str(), kProgramTitle));
    }
    // Once the window shows which file it is. A cut-off file converted onto
    // itself is not converted at all: the conversion tells that instead.
    const ConversionSettings& s = conversion.settings();
    if (!(report.inputCutOff() && SameFile(s.inputPath, s.outputPath))) {
      main_.TellDamage(s.inputPath, report);
    }
  }
  void OnOutputSize(Conversion&, OutputSize size) override {
    main_.window().SetText(ids::kOutputSize, msg::FormatMessage("%dx%d", size.width, size.height));
  }
  void OnResized(Conversion& conversion) override {
    if (conversion.settings().filter == nullptr) main_.SetProgress(100);
    main_.viewers().ShowResultImage();
  }
  void OnFiltered(Conversion&) override { main_.viewers().ShowResultImage(); }
  void OnProcessed(Conversion&) override { main_.SetCursor(CursorKind::kArrow); }
  void OnWritten(Conversion&) override { main_.SetProgress(0); }
  void OnProgress(int position) override { main_.SetProgress(position); }
  void OnWaitCursor() override { main_.SetCursor(CursorKind::kWait); }

 private:
  MainWindow& main_;
};

}  // namespace

ConversionSettings WindowConversionSettings(MainWindow& main) {
  Window& w = main.window();
  const JobSettings& job = main.settings();
  ConversionSettings s;
  s.inputPath = w.Text(ids::kInputField);
  s.outputPath = job.outputPath;
  s.targetWidth = job.targetWidth;
  s.targetHeight = job.targetHeight;
  s.fitWidth = w.IsChecked(ids::kFitWidth);
  s.fitHeight = w.IsChecked(ids::kFitHeight);
  s.bestFit = w.IsChecked(ids::kBestFit);
  s.atLeast = w.IsChecked(ids::kAtLeast);
  s.filter = w.IsChecked(ids::kApplyFilter) ? &main.kernel() : nullptr;
  s.deleteOriginal = job.deleteOriginal;
  s.confirmSave = w.IsChecked(ids::kConfirmSave);
  s.warnOnOverwrite = w.IsChecked(ids::kWarnOnOverwrite);
  // "Save '%s'?" is asked only while the output viewer is on, as it stands
  // when the question comes up.
  s.ask = [&main](Question question, const std::string& text) {
    Window& window = main.window();
    if (question == Question::kSave && !window.IsChecked(ids::kDisplayOutput)) return true;
    return main.system().AskYesNo(&window, text);
  };
  s.errorSink = main.report().sink();
  s.showErrors = main.report().showErrors();
  return s;
}

void ConversionRun(MainWindow& main, bool fatalErrorEndsRun) {
  Window& w = main.window();
  Window& list = main.listWindow();
  WindowObserver observer(main);

  main.SetCursor(CursorKind::kWait);
  for (int id : kRunControls) w.Enable(id, false);
  list.Enable(ids::kBatchList, false);

  // The window's own notices, which each file's conversion names its file in.
  ErrorSink* const windowSink = main.report().sink();
  const bool multi = w.IsChecked(ids::kMulti);
  const int count = multi ? list.ListCount(ids::kBatchList) : 1;
  for (int index = 0; index < count; ++index) {
    if (w.IsChecked(ids::kMulti)) {
      const std::string entry = list.ListText(ids::kBatchList, index);
      w.SetText(ids::kInputField, entry);
      w.SetText(ids::kOutputField, entry);
      main.settings().inputPath = entry;
      main.settings().outputPath = entry;
    }
    ConversionSettings settings = WindowConversionSettings(main);
    settings.showFatalErrors = !fatalErrorEndsRun;
    // Its error boxes name the file and say what went wrong in words.
    FileNoticeSink notices(settings.errorSink, settings.inputPath);
    if (main.noticesInWords()) settings.errorSink = &notices;
    // Each file has a report of its own, so one bad file of a batch does not
    // stop the files after it; the window keeps the last one's.
    Conversion conversion(std::move(settings), main.formats().store());
    conversion.SetObserver(&observer);
    const ConversionEnd end = conversion.Run();
    main.report() = conversion.report();
    main.report().SetSink(windowSink);
    if (end == ConversionEnd::kNoInput || end == ConversionEnd::kNoReader) break;
    if (fatalErrorEndsRun && conversion.report().fatal()) break;
  }

  w.SetTitle(kProgramTitle);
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
