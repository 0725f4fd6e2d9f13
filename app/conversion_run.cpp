#include "app/conversion_run.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/file_notice.h"
#include "generated/skalivo_version.h"
#include "image/allocation.h"
#include "image/file_messages.h"
#include "image/messages.h"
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

// The memory one conversion of a batch is allowed for when the files are
// converted at once: a 24-megapixel photo's source (72 MB), an intermediate
// picture of about the same size and the result, with room to spare.
constexpr int64_t kBytesPerConversion = int64_t{256} << 20;

// How often a thread waiting for a batch's results looks at "Stop" again.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// Extensions of the files a folder in the batch list stands for: those the
// readers take.
constexpr const char* kPictureExtensions[] = {"jpg", "jpeg", "jpe",  "jfif", "bmp",  "dib",
                                              "tga", "png",  "webp", "heic", "heif", "avif"};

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

// Why a conversion failed, from what its report says. A text told twice
// (the input viewer reads the file again) is given once.
std::string FailureReason(const Report& report) {
  std::string reason;
  std::vector<std::string> told;
  for (const Message& m : report.messages()) {
    if (m.kind == MessageKind::kWarning) continue;
    const std::string text = Trimmed(m.text);
    if (std::find(told.begin(), told.end(), text) != told.end()) continue;
    told.push_back(text);
    if (!reason.empty()) reason += "; ";
    reason += SummaryReason(text);
  }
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

bool HasPictureExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find_if(std::begin(kPictureExtensions), std::end(kPictureExtensions),
                      [&ext](const char* known) { return ext == known; }) !=
         std::end(kPictureExtensions);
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
// system reports available allows; at least one.
int CoresToUse(size_t files) {
  if (const int forced = g_batchThreadsForTesting.load(); forced > 0) {
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(forced), files));
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int64_t byMemory = std::max<int64_t>(1, AvailableMemory() / kBytesPerConversion);
  return static_cast<int>(
      std::min<int64_t>({static_cast<int64_t>(cores), static_cast<int64_t>(files), byMemory}));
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

// Converts files[first..] several at once and shows their results in order.
// Returns the index of the first file not reached (files.size() when all
// were), or nothing when no thread could be made (nothing was converted).
std::optional<size_t> ConvertRestAtOnce(MainWindow& main, const std::vector<std::string>& files,
                                        size_t first, const ConversionSettings& base,
                                        Tally& tally) {
  const size_t count = files.size() - first;
  const int jobs = CoresToUse(count);
  // Results finished ahead of the one shown next are held; this many at
  // most, so memory stays bounded when an early file is slow.
  const size_t ahead = 2 * static_cast<size_t>(jobs);
  const Preferences preferences = main.preferences();

  struct Slot {
    std::unique_ptr<Conversion> conversion;
    ConversionEnd end = ConversionEnd::kFailed;
    bool done = false;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;       // the next file a thread takes
  size_t delivered = 0;  // files shown so far
  bool finished = false;

  auto take = [&]() -> std::optional<size_t> {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (finished || main.stopRequested() || next >= count) return std::nullopt;
      if (next < delivered + ahead) return next++;
      changed.wait_for(lock, kStopPoll);
    }
  };
  std::vector<std::thread> threads;
  const auto convert = [&] {
    while (const std::optional<size_t> k = take()) {
      auto conversion =
          std::make_unique<Conversion>(FileSettings(base, preferences, files[first + *k]));
      const ConversionEnd end = conversion->Run();
      // Only the result may still be shown.
      conversion->store().SourceImage.pixels.reset();
      const std::lock_guard<std::mutex> lock(mutex);
      slots[*k].conversion = std::move(conversion);
      slots[*k].end = end;
      slots[*k].done = true;
      changed.notify_all();
    }
  };
  for (int j = 0; j < jobs; ++j) {
    try {
      threads.emplace_back(convert);
    } catch (const std::system_error&) {
      break;  // the threads made so far do the work
    }
  }
  if (threads.empty()) return std::nullopt;

  Window& w = main.window();
  size_t k = 0;
  for (; k < count; ++k) {
    std::unique_ptr<Conversion> conversion;
    ConversionEnd end;
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!slots[k].done && !(k >= next && (main.stopRequested() || next >= count))) {
        changed.wait_for(lock, kStopPoll);
      }
      if (!slots[k].done) break;  // stopped before this file was begun
      conversion = std::move(slots[k].conversion);
      end = slots[k].end;
    }
    const std::string& file = files[first + k];
    SetBatchTitle(main, first + k, files.size(), file);
    w.SetText(ids::kInputField, file);
    w.SetText(ids::kOutputField, file);
    if (conversion->report().ok() || end == ConversionEnd::kWritten) {
      const OutputSize size = conversion->outputSize();
      w.SetText(ids::kOutputSize, msg::FormatMessage("%dx%d", size.width, size.height));
    }
    if (end == ConversionEnd::kWritten && w.IsChecked(ids::kDisplayOutput)) {
      ImageStore& store = main.formats().store();
      store.ResultImage = std::move(conversion->store().ResultImage);
      store.bitsPerPixel = conversion->store().bitsPerPixel;
      main.viewers().ShowResultImage();
    }
    Count(tally, file, end, conversion->report());
    KeepReport(main, conversion->report());
    main.SetProgress(static_cast<int>((first + k + 1) * 100 / files.size()));
    const std::lock_guard<std::mutex> lock(mutex);
    ++delivered;
    changed.notify_all();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  return first + k;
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
    if (DIR* dir = ::opendir(entry.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !HasPictureExtension(name)) continue;
        const std::string path = (entry.back() == '/' ? entry : entry + "/") + name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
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
    if (batch && count - index > 1 && CoresToUse(count - index) > 1 &&
        (forAll.save || !w.IsChecked(ids::kConfirmSave)) &&
        (forAll.overwrite || !w.IsChecked(ids::kWarnOnOverwrite)) &&
        PathsApart(files, index, main.preferences())) {
      ConversionSettings base = WindowConversionSettings(main);
      ApplyPreferences(main.preferences(), base);
      // No question can come up; should one all the same, it is answered
      // with the answer given for all, or No: nothing is written unasked.
      base.ask = [forAll](Question q, const std::string&) {
        const std::optional<bool> a = q == Question::kSave ? forAll.save : forAll.overwrite;
        return a.value_or(false);
      };
      base.errorSink = nullptr;
      if (const std::optional<size_t> reached =
              ConvertRestAtOnce(main, files, index, base, tally)) {
        if (*reached < count) {
          stopped = true;
          tally.notReached = static_cast<int>(count - *reached);
        }
        break;
      }
      // No thread could be made: one at a time, as below.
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
