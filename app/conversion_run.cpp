#include "app/conversion_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "app/file_notice.h"
#include "conversion/batch_files.h"
#include "conversion/batch_pool.h"
#include "conversion/batch_reasons.h"
#include "generated/skalivo_version.h"
#include "image/file_messages.h"
#include "image/messages.h"
#include "image/thread_pool.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// The controls a run disables while it works. "Execute" is one of them for
// a command-line job; a run from the window keeps it as "Stop".
constexpr int kRunControls[] = {
    ids::kMulti,           ids::kInputField,  ids::kOutputField, ids::kBrowseInput,
    ids::kBrowseOutput,    ids::kExecute,     ids::kWidthField,  ids::kHeightField,
    ids::kFitWidth,        ids::kFitHeight,   ids::kBestFit,     ids::kAtLeast,
    ids::kWarnOnOverwrite, ids::kApplyFilter, ids::kConfirmSave, ids::kDeleteOriginal,
};

// How often a thread waiting for a batch's results looks at "Stop" again.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// The window's part of one file's conversion: the viewers, the title, the
// output size, the progress bar and the cursor.
class WindowObserver : public ConversionObserver {
 public:
  // `titleSet`: a batch has put "File i of n" into the title already.
  WindowObserver(MainWindow& main, bool titleSet) : main_(main), titleSet_(titleSet) {}

  void OnRead(Conversion& conversion) override {
    main_.SetProgress(0);
    Report& report = conversion.report();
    if (main_.window().IsChecked(ids::kDisplayInput)) main_.viewers().ShowSourceImage(report);
    if (report.ok() && !titleSet_) {
      main_.window().SetTitle(msg::FormatMessage(
          "%s - %s", FileNamePart(conversion.settings().inputPath).c_str(), kProgramTitle));
    }
    // Once the window shows which file it is; a batch tells it in its
    // summary. A cut-off file converted onto itself is not converted at
    // all: the conversion tells that instead.
    const ConversionSettings& s = conversion.settings();
    if (!titleSet_ && !(report.inputCutOff() && SameFile(s.inputPath, s.outputPath))) {
      main_.TellDamage(s.inputPath, report);
    }
  }
  // The input viewer shows the picture that is converted: a sideways photo
  // upright, at its upright size.
  void OnTurnedUpright(Conversion&) override {
    if (main_.window().IsChecked(ids::kDisplayInput)) main_.viewers().ShowLoadedSource();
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
  bool titleSet_;
};

// What a batch did, for its summary.
struct Tally {
  int converted = 0;
  int skipped = 0;
  int failed = 0;
  int notReached = 0;
  std::vector<std::string> failures;  // "name: reason"
  std::vector<std::string> notes;
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string SummaryReason(const std::string& message) {
  const std::string words = ReasonInWords(message);
  return words.empty() ? message : words + " (" + message + ")";
}

namespace {

// Why a conversion failed, from what its report says.
std::string FailureReason(const Report& report) {
  std::string reason = ReasonsOf(report, SummaryReason);
  if (reason.empty()) {
    reason = "not converted (status " + std::to_string(static_cast<int>(report.status())) + ")";
  }
  return reason;
}

void Count(Tally& tally, const std::string& path, ConversionEnd end, const Report& report) {
  const std::string name = ShownPath(path.empty() ? std::string("(empty entry)") : path);
  switch (end) {
    case ConversionEnd::kWritten:
      ++tally.converted;
      break;
    case ConversionEnd::kDeclined:
      ++tally.skipped;
      break;
    default:
      ++tally.failed;
      tally.failures.push_back(name + ": " + FailureReason(report));
      break;
  }
  for (const Message& m : report.messages()) {
    if (m.kind == MessageKind::kWarning) tally.notes.push_back(name + ": " + Trimmed(m.text));
  }
}

std::string SummaryText(const Tally& t, bool stopped) {
  std::string text = std::to_string(t.converted) + " converted, " + std::to_string(t.skipped) +
                     " skipped, " + std::to_string(t.failed) + " failed.";
  if (stopped) {
    text += "\nStopped: " + std::to_string(t.notReached) +
            (t.notReached == 1 ? " file was" : " files were") + " not converted.";
  }
  if (!t.failures.empty()) {
    text += "\n\nFailed:";
    for (const std::string& f : t.failures) text += "\n  " + f;
  }
  if (!t.notes.empty()) {
    text += "\n\nNotes:";
    for (const std::string& n : t.notes) text += "\n  " + n;
  }
  return text;
}

// The answers given "for all" in this run, by question.
struct ForAll {
  std::optional<bool> save;
  std::optional<bool> overwrite;
  std::optional<bool>& of(Question q) { return q == Question::kSave ? save : overwrite; }
};

// The questions of the window's conversions: "Save" only while the output
// viewer is on, as it stands when the question comes up; in a batch with the
// "for all" answers, remembered in `forAll`.
std::function<bool(Question, const std::string&)> WindowQuestions(MainWindow& main, bool batch,
                                                                  ForAll* forAll) {
  return [&main, batch, forAll](Question question, const std::string& text) {
    Window& window = main.window();
    if (question == Question::kSave && !window.IsChecked(ids::kDisplayOutput)) return true;
    if (forAll != nullptr && forAll->of(question)) return *forAll->of(question);
    switch (main.system().AskQuestion(&window, text, batch)) {
      case Answer::kYes:
        return true;
      case Answer::kYesToAll:
        if (forAll != nullptr) forAll->of(question) = true;
        return true;
      case Answer::kNoToAll:
        if (forAll != nullptr) forAll->of(question) = false;
        return false;
      case Answer::kNo:
        break;
    }
    return false;
  };
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a path names, for telling two paths of one file apart from two
// files: the path with its folders' links resolved.
std::string Canonical(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ignored);
  return p.empty() ? path : p.string();
}

// The settings a batch's file is converted with, from the run's `base`.
ConversionSettings FileSettings(const ConversionSettings& base, const Preferences& preferences,
                                const std::string& file) {
  ConversionSettings s = base;
  s.inputPath = file;
  s.outputPath = file;
  if (preferences.batchIntoFolder) {
    s.outputPath = BatchOutputPath(preferences, file, OutputSize{0, 0});
    s.outputPathFor = [preferences, file](OutputSize size) {
      const std::string out = BatchOutputPath(preferences, file, size);
      // The folder is made when missing; one that cannot be made fails the
      // write, which says why.
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(out).parent_path(), ignored);
      return out;
    };
  }
  return s;
}

// Whether the files from `first` on can be converted at once: no file is
// another's output, and no two share an input or an output. Output names
// that depend on the result's size are compared with the size left out, so
// two that might meet count as meeting.
bool PathsApart(const std::vector<std::string>& files, size_t first,
                const Preferences& preferences) {
  std::map<std::string, size_t> owner;
  for (size_t i = first; i < files.size(); ++i) {
    const std::string in = Canonical(files[i]);
    const std::string out =
        preferences.batchIntoFolder
            ? Canonical(BatchOutputPath(preferences, files[i], OutputSize{0, 0}))
            : in;
    for (const std::string& p : {in, out}) {
      auto [it, fresh] = owner.emplace(p, i);
      if (!fresh && it->second != i) return false;
    }
  }
  return true;
}

std::atomic<int> g_batchThreadsForTesting{0};

// As many conversions at once as there are cores and as the memory the
// system reports available allows for the largest of `files` from `first`
// on; at least one.
int CoresToUse(const std::vector<std::string>& files, size_t first,
               const ConversionSettings& settings) {
  const size_t count = files.size() - first;
  if (const int forced = g_batchThreadsForTesting.load(); forced > 0) {
    return ChooseJobCount(forced, count, 0);
  }
  ResultBound bound;
  bound.width = static_cast<int32_t>(std::min<uint32_t>(settings.targetWidth, INT32_MAX));
  bound.height = static_cast<int32_t>(std::min<uint32_t>(settings.targetHeight, INT32_MAX));
  bound.withinBox = settings.bestFit || (settings.fitWidth && settings.fitHeight);
  const std::vector<std::string> rest(files.begin() + static_cast<std::ptrdiff_t>(first),
                                      files.end());
  return ChooseJobCount(0, count, LargestConversionEstimate(bound, rest));
}

// The window keeps the last file's report, with the window's own notices:
// a batch's conversions show none.
void KeepReport(MainWindow& main, const Report& report) {
  ErrorSink* const windowSink = main.report().sink();
  main.report() = report;
  main.report().SetSink(windowSink);
}

void SetBatchTitle(MainWindow& main, size_t index, size_t count, const std::string& file) {
  // "File 3 of 40 – a.jpg - Skalivo 2.1": the single file's title with the
  // place in the batch before it.
  main.window().SetTitle("File " + std::to_string(index + 1) + " of " + std::to_string(count) +
                         " \u2013 " + FileNamePart(file) + " - " + kProgramTitle);
}

// Converts files[first..] on `jobs` threads at once and shows their results
// in order. Returns the index of the first file not reached (files.size()
// when all were).
size_t ConvertRestAtOnce(MainWindow& main, const std::vector<std::string>& files, size_t first,
                         int jobs, const ConversionSettings& base, Tally& tally) {
  const size_t count = files.size() - first;
  const Preferences preferences = main.preferences();
  struct Converted {
    std::unique_ptr<Conversion> conversion;
    ConversionEnd end = ConversionEnd::kFailed;
  };
  InOrderLimits limits;
  limits.stop = [&main] { return main.stopRequested(); };
  limits.poll = kStopPoll;
  // Results finished ahead of the one shown next are held; this many at
  // most, so memory stays bounded when an early file is slow.
  limits.ahead = 2 * static_cast<size_t>(jobs);
  // The conversions at once share the passes' threads, so that together
  // they use no more than one conversion alone would.
  PassThreadShare passThreads(ThreadCount());

  Window& w = main.window();
  const size_t reached = RunInOrder(
      count, jobs,
      [&](size_t k) {
        Converted c;
        c.conversion =
            std::make_unique<Conversion>(FileSettings(base, preferences, files[first + k]));
        passThreads.Begin();
        c.end = c.conversion->Run();
        passThreads.End();
        // Only the result may still be shown.
        c.conversion->store().SourceImage.pixels.reset();
        return c;
      },
      [&](size_t k, Converted& c) {
        const std::string& file = files[first + k];
        SetBatchTitle(main, first + k, files.size(), file);
        w.SetText(ids::kInputField, file);
        w.SetText(ids::kOutputField, file);
        Conversion& conversion = *c.conversion;
        if (conversion.report().ok() || c.end == ConversionEnd::kWritten) {
          const OutputSize size = conversion.outputSize();
          w.SetText(ids::kOutputSize, msg::FormatMessage("%dx%d", size.width, size.height));
        }
        if (c.end == ConversionEnd::kWritten && w.IsChecked(ids::kDisplayOutput)) {
          ImageStore& store = main.formats().store();
          store.ResultImage = std::move(conversion.store().ResultImage);
          store.bitsPerPixel = conversion.store().bitsPerPixel;
          main.viewers().ShowResultImage();
        }
        Count(tally, file, c.end, conversion.report());
        KeepReport(main, conversion.report());
        main.SetProgress(static_cast<int>((first + k + 1) * 100 / files.size()));
      },
      limits);
  return first + reached;
}

}  // namespace

void SetBatchThreadsForTesting(int threads) { g_batchThreadsForTesting.store(threads); }

std::vector<std::string> ExpandBatchEntries(const std::vector<std::string>& entries,
                                            std::vector<std::string>* notes) {
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    if (entry.empty() || !IsFolder(entry)) {
      files.push_back(entry);
      continue;
    }
    std::vector<std::string> names;
    const std::string folder = entry.back() == '/' ? entry : entry + "/";
    for (const std::string& relative :
         PicturesInFolder(entry, false).value_or(std::vector<std::string>{})) {
      names.push_back(folder + relative);
    }
    if (names.empty() && notes != nullptr) {
      notes->push_back(ShownPath(entry) + ": no pictures in this folder");
    }
    files.insert(files.end(), names.begin(), names.end());
  }
  return files;
}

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
  s.photo = job.photo;
  s.confirmSave = w.IsChecked(ids::kConfirmSave);
  s.warnOnOverwrite = w.IsChecked(ids::kWarnOnOverwrite);
  s.ask = WindowQuestions(main, false, nullptr);
  s.errorSink = main.report().sink();
  s.showErrors = main.report().showErrors();
  return s;
}

void ConversionRun(MainWindow& main, bool fatalErrorEndsRun) {
  Window& w = main.window();
  Window& list = main.listWindow();
  const bool fromWindow = !fatalErrorEndsRun;

  main.ClearStopRequest();
  main.SetCursor(CursorKind::kWait);
  for (int id : kRunControls) {
    if (id == ids::kExecute && fromWindow) continue;
    w.Enable(id, false);
  }
  if (fromWindow) w.SetText(ids::kExecute, kStopText);
  list.Enable(ids::kBatchList, false);

  const bool multi = w.IsChecked(ids::kMulti);
  Tally tally;
  std::vector<std::string> files;
  if (multi) {
    std::vector<std::string> entries;
    const int entryCount = list.ListCount(ids::kBatchList);
    for (int i = 0; i < entryCount; ++i) entries.push_back(list.ListText(ids::kBatchList, i));
    files = ExpandBatchEntries(entries, &tally.notes);
  }
  const size_t count = multi ? files.size() : 1;
  const bool batch = multi && fromWindow;
  ForAll forAll;
  bool stopped = false;

  for (size_t index = 0; index < count; ++index) {
    if (main.stopRequested()) {
      stopped = true;
      tally.notReached = static_cast<int>(count - index);
      break;
    }
    if (batch && count - index > 1 && (forAll.save || !w.IsChecked(ids::kConfirmSave)) &&
        (forAll.overwrite || !w.IsChecked(ids::kWarnOnOverwrite)) &&
        PathsApart(files, index, main.preferences())) {
      ConversionSettings base = WindowConversionSettings(main);
      ApplyPreferences(main.preferences(), base);
      if (const int jobs = CoresToUse(files, index, base); jobs > 1) {
        // No question can come up; should one all the same, it is answered
        // with the answer given for all, or No: nothing is written unasked.
        base.ask = [forAll](Question q, const std::string&) {
          const std::optional<bool> a = q == Question::kSave ? forAll.save : forAll.overwrite;
          return a.value_or(false);
        };
        base.errorSink = nullptr;
        const size_t reached = ConvertRestAtOnce(main, files, index, jobs, base, tally);
        if (reached < count) {
          stopped = true;
          tally.notReached = static_cast<int>(count - reached);
        }
        break;
      }
    }

    if (multi) {
      const std::string& entry = files[index];
      w.SetText(ids::kInputField, entry);
      w.SetText(ids::kOutputField, entry);
      main.settings().inputPath = entry;
      main.settings().outputPath = entry;
    }
    if (batch) SetBatchTitle(main, index, count, files[index]);
    ConversionSettings settings = WindowConversionSettings(main);
    settings.showFatalErrors = !fatalErrorEndsRun;
    if (fromWindow) ApplyPreferences(main.preferences(), settings);
    if (batch) {
      settings = FileSettings(settings, main.preferences(), files[index]);
      settings.ask = WindowQuestions(main, true, &forAll);
      // A batch tells its failures in the summary, not one box at a time.
      settings.errorSink = nullptr;
    }
    // A command-line job ends with its run, so no one looks at its source
    // afterwards: without an input viewer it need never be held whole. The
    // window keeps its source for the viewer that may be opened later.
    settings.streamSource = fatalErrorEndsRun && !w.IsChecked(ids::kDisplayInput);
    // Its error boxes name the file and say what went wrong in words.
    FileNoticeSink notices(settings.errorSink, settings.inputPath);
    if (main.noticesInWords() && settings.errorSink != nullptr) settings.errorSink = &notices;
    WindowObserver observer(main, batch);
    Conversion conversion(std::move(settings), main.formats().store());
    conversion.SetObserver(&observer);
    const ConversionEnd end = conversion.Run();
    KeepReport(main, conversion.report());
    if (batch) {
      Count(tally, conversion.settings().inputPath, end, conversion.report());
      continue;
    }
    if (end == ConversionEnd::kNoInput || end == ConversionEnd::kNoReader) break;
    if (fatalErrorEndsRun && conversion.report().fatal()) break;
  }

  w.SetTitle(kProgramTitle);
  main.SetProgress(0);
  list.ListReset(ids::kBatchList);
  // A stopped batch keeps the files it did not reach, so that Execute goes
  // on with them.
  if (stopped) {
    for (size_t i = count - static_cast<size_t>(tally.notReached); i < count; ++i) {
      list.ListAppend(ids::kBatchList, files[i]);
    }
  }
  const bool multiAtEnd = w.IsChecked(ids::kMulti);
  if (fromWindow) w.SetText(ids::kExecute, kExecuteText);
  for (int id : kRunControls) {
    if ((id == ids::kInputField || id == ids::kOutputField) && multiAtEnd) continue;
    w.Enable(id, true);
  }
  list.Enable(ids::kBatchList, true);
  main.SetCursor(CursorKind::kArrow);
  main.ClearStopRequest();
  main.SetRunInProgress(false);

  if (batch && (count > 0 || !tally.notes.empty())) {
    main.system().ShowInformation(&w, stopped ? "Batch stopped" : "Batch finished",
                                  SummaryText(tally, stopped));
  }
}

}  // namespace skalivo
