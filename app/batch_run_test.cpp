// Runs started from the main window with "Multi" on: every entry of the batch
// list converted onto itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "app/conversion_run.h"
#include "app/main_window.h"
#include "generated/skalivo_version.h"
#include "image/error_report.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "platform/console/console_backend.h"
#include "processing/resampler.h"
#include "processing/size_rule.h"
#include "resources/control_ids.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/main_window_fixture.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

class NoProgress : public ProgressSink {
 public:
  void SetProgress(int position) override { (void)position; }
};

struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

// A 24-bit BMP of one colour, rows from the bottom up, each padded to 4
// bytes with zeros.
std::vector<uint8_t> UniformBmp(int width, int height, Bgr colour) {
  std::vector<uint8_t> v = testing::MakeBmp24(width, height);
  const size_t stride = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &v[54 + stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(x)];
      p[0] = colour.b;
      p[1] = colour.g;
      p[2] = colour.r;
    }
  }
  return v;
}

// Whether `bytes` is a 24-bit BMP of width × height whose every pixel is
// `colour`.
::testing::AssertionResult IsUniformBmp(const std::vector<uint8_t>& bytes, int width, int height,
                                        Bgr colour) {
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
    return ::testing::AssertionFailure() << "not a BMP file";
  }
  const int w = static_cast<int>(ReadLe32(bytes, 18));
  const int h = static_cast<int>(ReadLe32(bytes, 22));
  const int bits = ReadLe16(bytes, 28);
  if (w != width || h != height || bits != 24) {
    return ::testing::AssertionFailure() << w << "x" << h << "x" << bits;
  }
  const size_t offset = ReadLe32(bytes, 10);
  const size_t stride = (3 * static_cast<size_t>(w) + 3) & ~size_t{3};
  if (bytes.size() < offset + stride * static_cast<size_t>(h)) {
    return ::testing::AssertionFailure() << "cut short";
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p =
          &bytes[offset + stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(x)];
      if (!(Bgr{p[0], p[1], p[2]} == colour)) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class BatchRunTest : public testing::MainWindowFixture {
 protected:
  ConsoleWindow& list() { return static_cast<ConsoleWindow&>(main.listWindow()); }
  std::string PathOf(const char* name) { return (dir / name).string(); }

  // The conversion needs the BMP reader and writer and the resampler; until
  // they are built the batch tests are skipped. Probes a round trip through
  // a store of its own.
  bool ConversionAvailable() {
    ImageStore probeStore;
    FormatRegistry probe(probeStore);
    const std::string path = PathOf("probe.bmp");
    WriteFile(path, UniformBmp(4, 3, {1, 2, 3}));
    Report quiet;
    probe.bmp().Read(path, quiet);
    NoProgress none;
    const bool ok = probeStore.SourceImage.HasPixels() && probeStore.SourceImage.width == 4 &&
                    Resize(probeStore, 8, 6, false, &none, quiet) && probe.bmp().Write(path, quiet);
    fs::remove(path);
    return ok;
  }

  // Fills the batch list, which keeps the drop's order.
  void DropInRunOrder(std::vector<std::string> names) { list().Drop(names); }

  // The one summary box the run ended with.
  std::string Summary() {
    EXPECT_EQ(system.informations().size(), 1u);
    return system.informations().empty() ? std::string() : system.informations().back().second;
  }

  // Four 4:3 pictures that Best Fit reduces to exactly 16 x 12 (area
  // averaging keeps a uniform picture uniform).
  void MakeFour() {
    WriteFile(PathOf("a.bmp"), UniformBmp(32, 24, red));
    WriteFile(PathOf("b.bmp"), UniformBmp(20, 15, green));
    WriteFile(PathOf("c.bmp"), UniformBmp(48, 36, blue));
    WriteFile(PathOf("d.bmp"), UniformBmp(64, 48, red));
    w().Type(ids::kWidthField, "16");
    w().Type(ids::kHeightField, "12");
  }

  const Bgr red{0, 0, 255}, green{0, 200, 0}, blue{180, 20, 20};
  TempFolder temp;
  const fs::path dir = temp.path();
};

int FilesIn(const fs::path& dir) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  return files;
}

TEST_F(BatchRunTest, ConvertsEveryEntryInPlaceAndABadOneStopsOnlyItself) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  WriteFile(PathOf("a.bmp"), UniformBmp(32, 24, red));
  WriteFile(PathOf("b.bmp"), UniformBmp(20, 15, green));
  WriteFile(PathOf("c.bmp"), UniformBmp(48, 36, blue));
  // Read as BMP by its first byte, refused by the reader.
  const std::vector<uint8_t> broken = {'B', 'X', 1, 2, 3, 4, 5, 6, 7, 8};
  WriteFile(PathOf("broken.bmp"), broken);

  w().Type(ids::kWidthField, "16");
  w().Type(ids::kHeightField, "12");
  w().Click(ids::kConfirmSave);  // off: no "Save" question
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("a.bmp"), PathOf("broken.bmp"), PathOf("b.bmp"), PathOf("c.bmp")});
  ASSERT_EQ(list().ListCount(ids::kBatchList), 4);
  // "Warn on Ovrwrte" is on, and each output is its input: asked per file,
  // with the answers for all offered.
  system.ScriptAnswers({true, true, true});
  ErrorSink* const windowSink = main.report().sink();

  w().Click(ids::kExecute);

  EXPECT_EQ(
      system.questions(),
      (std::vector<std::string>{msg::FormatMessage(msg::kAskOverwrite, PathOf("a.bmp").c_str()),
                                msg::FormatMessage(msg::kAskOverwrite, PathOf("b.bmp").c_str()),
                                msg::FormatMessage(msg::kAskOverwrite, PathOf("c.bmp").c_str())}));
  EXPECT_EQ(system.questionsForAll(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("a.bmp")), 16, 12, red));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("b.bmp")), 16, 12, green));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("c.bmp")), 16, 12, blue));
  EXPECT_EQ(ReadFile(PathOf("broken.bmp")), broken);
  // The failure is told once, in the summary, with its file and reason.
  EXPECT_TRUE(system.errors().empty());
  EXPECT_EQ(system.informations().back().first, "Batch finished");
  EXPECT_EQ(Summary(), "3 converted, 0 skipped, 1 failed.\n\nFailed:\n  " + PathOf("broken.bmp") +
                           ": " + SummaryReason(msg::kBmpHeaderEof));
  // The last file went well, and the window's own notices still show.
  EXPECT_EQ(main.report().status(), RunStatus::kOk);
  EXPECT_EQ(main.report().sink(), windowSink);
  // Nothing else in the folder: no temporary file left behind.
  EXPECT_EQ(FilesIn(dir), 4);

  // The end of the run.
  EXPECT_EQ(list().ListCount(ids::kBatchList), 0);
  EXPECT_TRUE(list().IsEnabled(ids::kBatchList));
  EXPECT_FALSE(w().IsEnabled(ids::kInputField));
  EXPECT_FALSE(w().IsEnabled(ids::kOutputField));
  for (int id : {ids::kBrowseInput, ids::kBrowseOutput, ids::kMulti, ids::kExecute,
                 ids::kConfirmSave, ids::kWidthField}) {
    EXPECT_TRUE(w().IsEnabled(id)) << id;
  }
  EXPECT_EQ(w().Text(ids::kExecute), "Execute");
  EXPECT_EQ(w().Title(), kProgramTitle);
  EXPECT_EQ(w().progress(ids::kProgress).back(), 0);
  EXPECT_EQ(w().cursor(), CursorKind::kArrow);
  EXPECT_FALSE(main.runInProgress());
}

// A name that cannot be opened, a JPEG the library refuses and an empty
// entry each fail their own file; the files after them are converted.
TEST_F(BatchRunTest, FailedFilesAreNotedAndTheRunGoesOn) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  const Bgr grey{90, 90, 90};
  WriteFile(PathOf("first.bmp"), UniformBmp(32, 24, grey));
  WriteFile(PathOf("last.bmp"), UniformBmp(32, 24, grey));
  const std::vector<uint8_t> notJpeg = UniformBmp(4, 3, grey);
  WriteFile(PathOf("bad.jpg"), notJpeg);
  w().Type(ids::kWidthField, "16");
  w().Type(ids::kHeightField, "12");
  w().Click(ids::kConfirmSave);
  system.ScriptChoices({Answer::kYesToAll});
  w().Click(ids::kMulti);
  DropInRunOrder(
      {PathOf("first.bmp"), PathOf("missing.bmp"), PathOf("bad.jpg"), "", PathOf("last.bmp")});

  w().Click(ids::kExecute);

  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("first.bmp")), 16, 12, grey));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("last.bmp")), 16, 12, grey));
  EXPECT_EQ(ReadFile(PathOf("bad.jpg")), notJpeg);
  EXPECT_TRUE(system.errors().empty());
  const std::string summary = Summary();
  const std::string missing = "Error opening '" + PathOf("missing.bmp") + "'";
  EXPECT_EQ(
      summary.rfind("2 converted, 0 skipped, 3 failed.\n\nFailed:\n  " + PathOf("missing.bmp") +
                        ": " + SummaryReason(missing) + "\n  " + PathOf("bad.jpg") + ": ",
                    0),
      0u)
      << summary;
  EXPECT_NE(summary.find("(Not a JPEG file"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n  (empty entry): " + SummaryReason(msg::kNoInputFile)),
            std::string::npos)
      << summary;
  EXPECT_EQ(main.report().status(), RunStatus::kOk);
  EXPECT_FALSE(main.runInProgress());
}

// "Yes to all" answers that question for the rest of the batch, which is
// then converted without asking (several at once); "No to all" skips the
// rest.
TEST_F(BatchRunTest, AnswersForAll) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  MakeFour();
  w().Click(ids::kConfirmSave);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("a.bmp"), PathOf("b.bmp"), PathOf("c.bmp"), PathOf("d.bmp")});
  system.ScriptChoices({Answer::kYes, Answer::kYesToAll});
  w().Click(ids::kExecute);
  EXPECT_EQ(system.questions().size(), 2u);
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("a.bmp")), 16, 12, red));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("b.bmp")), 16, 12, green));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("c.bmp")), 16, 12, blue));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("d.bmp")), 16, 12, red));
  EXPECT_EQ(Summary(), "4 converted, 0 skipped, 0 failed.");

  // The answers hold for one run only.
  const std::vector<uint8_t> before = ReadFile(PathOf("a.bmp"));
  w().Type(ids::kWidthField, "8");
  w().Type(ids::kHeightField, "6");
  DropInRunOrder({PathOf("a.bmp"), PathOf("b.bmp"), PathOf("c.bmp")});
  system.ScriptChoices({Answer::kNoToAll});
  w().Click(ids::kExecute);
  EXPECT_EQ(system.questions().size(), 3u);
  EXPECT_EQ(ReadFile(PathOf("a.bmp")), before);
  EXPECT_EQ(system.informations().back().second, "0 converted, 3 skipped, 0 failed.");
}

// Acts as the user while the run asks its first question, that is, in the
// middle of the run.
TEST_F(BatchRunTest, StopEndsTheRunAfterTheFileAtHand) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  MakeFour();
  const std::vector<uint8_t> c = ReadFile(PathOf("c.bmp"));
  w().Click(ids::kConfirmSave);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("a.bmp"), PathOf("b.bmp"), PathOf("c.bmp")});
  std::string title, executeText, stoppingText;
  bool listEnabled = true, stayEnabled = true, executeEnabled = false, closeAccepted = true;
  int entriesDuring = -1;
  system.SetQuestionHook([&](std::string_view) {
    title = w().Title();
    executeText = w().Text(ids::kExecute);
    executeEnabled = w().IsEnabled(ids::kExecute);
    listEnabled = list().IsEnabled(ids::kBatchList);
    for (int id : {ids::kDisplayInput, ids::kDisplayOutput, ids::kSetup}) {
      stayEnabled = stayEnabled && w().IsEnabled(id);
    }
    list().Drop({"/pics/late.bmp"});
    system.ScriptMenuChoice(ids::kClearList);
    list().RequestContextMenu(1, 1);
    system.ScriptMenuChoice(0);
    entriesDuring = list().ListCount(ids::kBatchList);
    w().PressEnter();  // not a second run, and not "Stop"
    closeAccepted = w().PressClose();
    w().Click(ids::kExecute);  // "Stop"
    stoppingText = w().Text(ids::kExecute);
    return Answer::kYes;
  });

  w().Click(ids::kExecute);

  EXPECT_EQ(title, "File 1 of 3 \u2013 a.bmp - " + std::string(kProgramTitle));
  EXPECT_EQ(executeText, "Stop");
  EXPECT_TRUE(executeEnabled);
  EXPECT_EQ(stoppingText, "Stopping...");
  EXPECT_FALSE(listEnabled);
  EXPECT_TRUE(stayEnabled);
  EXPECT_EQ(entriesDuring, 3);
  EXPECT_TRUE(system.menusShown().empty());
  EXPECT_FALSE(closeAccepted);
  EXPECT_FALSE(w().closed());
  EXPECT_EQ(system.workersStarted(), 1);
  // The file at hand was finished; the others were not touched.
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("a.bmp")), 16, 12, red));
  EXPECT_EQ(ReadFile(PathOf("c.bmp")), c);
  EXPECT_EQ(system.questions().size(), 1u);
  EXPECT_EQ(system.informations().back().first, "Batch stopped");
  EXPECT_EQ(Summary(), "1 converted, 0 skipped, 0 failed.\nStopped: 2 files were not converted.");
  // Afterwards the list holds the files not reached and is usable again, and
  // Execute starts runs.
  ASSERT_EQ(list().ListCount(ids::kBatchList), 2);
  EXPECT_EQ(list().ListText(ids::kBatchList, 0), PathOf("b.bmp"));
  EXPECT_EQ(list().ListText(ids::kBatchList, 1), PathOf("c.bmp"));
  EXPECT_TRUE(list().IsEnabled(ids::kBatchList));
  EXPECT_EQ(w().Text(ids::kExecute), "Execute");
  EXPECT_TRUE(w().IsEnabled(ids::kExecute));
  EXPECT_FALSE(main.stopRequested());
}

TEST_F(BatchRunTest, AFolderStandsForItsPictures) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  fs::create_directories(dir / "pics" / "sub");
  fs::create_directories(dir / "empty");
  WriteFile(PathOf("pics/b.bmp"), UniformBmp(32, 24, green));
  WriteFile(PathOf("pics/a.BMP"), UniformBmp(32, 24, red));
  WriteFile(PathOf("pics/.hidden.bmp"), UniformBmp(32, 24, red));
  WriteFile(PathOf("pics/notes.txt"), {'h', 'i'});
  WriteFile(PathOf("pics/sub/deep.bmp"), UniformBmp(32, 24, red));
  WriteFile(PathOf("z.bmp"), UniformBmp(32, 24, blue));
  std::vector<std::string> notes;
  EXPECT_EQ(
      ExpandBatchEntries({PathOf("pics"), PathOf("z.bmp"), PathOf("empty"), "gone.jpg"}, &notes),
      (std::vector<std::string>{PathOf("pics/a.BMP"), PathOf("pics/b.bmp"), PathOf("z.bmp"),
                                "gone.jpg"}));
  EXPECT_EQ(notes, std::vector<std::string>{PathOf("empty") + ": no pictures in this folder"});

  w().Type(ids::kWidthField, "16");
  w().Type(ids::kHeightField, "12");
  w().Click(ids::kConfirmSave);
  w().Click(ids::kWarnOnOverwrite);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("pics"), PathOf("z.bmp")});
  w().Click(ids::kExecute);
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("pics/a.BMP")), 16, 12, red));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("pics/b.bmp")), 16, 12, green));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("z.bmp")), 16, 12, blue));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("pics/.hidden.bmp")), 32, 24, red));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("pics/sub/deep.bmp")), 32, 24, red));
  EXPECT_EQ(Summary(), "3 converted, 0 skipped, 0 failed.");
}

// Several files at once write exactly what one at a time writes, the filter
// and a file of its own size each included.
TEST_F(BatchRunTest, AtOnceWritesWhatOneAtATimeWrites) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  fs::create_directories(dir / "seq");
  fs::create_directories(dir / "par");
  std::vector<std::string> seq, par;
  for (int i = 0; i < 7; ++i) {
    const std::string name = "p" + std::to_string(i) + ".bmp";
    const std::vector<uint8_t> bytes = testing::MakeBmp24(40 + 13 * i, 30 + 7 * i);
    WriteFile(dir / "seq" / name, bytes);
    WriteFile(dir / "par" / name, bytes);
    seq.push_back((dir / "seq" / name).string());
    par.push_back((dir / "par" / name).string());
  }
  w().Type(ids::kWidthField, "37");
  w().Type(ids::kHeightField, "23");
  w().Click(ids::kApplyFilter);
  w().Click(ids::kConfirmSave);
  w().Click(ids::kMulti);

  // One at a time: each file asked about.
  DropInRunOrder(seq);
  system.ScriptAnswers(std::vector<bool>(seq.size(), true));
  w().Click(ids::kExecute);
  ASSERT_EQ(system.questions().size(), seq.size());

  // At once: nothing to ask.
  w().Click(ids::kWarnOnOverwrite);
  DropInRunOrder(par);
  w().Click(ids::kExecute);
  EXPECT_EQ(system.questions().size(), seq.size());
  EXPECT_EQ(system.informations().back().second, "7 converted, 0 skipped, 0 failed.");
  EXPECT_NE(main.report().sink(), nullptr);
  for (size_t i = 0; i < seq.size(); ++i) {
    EXPECT_EQ(ReadFile(par[i]), ReadFile(seq[i])) << i;
    EXPECT_NE(ReadFile(par[i]),
              testing::MakeBmp24(40 + 13 * static_cast<int>(i), 30 + 7 * static_cast<int>(i)));
  }
  // The last file's result is what the output viewer shows.
  EXPECT_EQ(store.ResultImage.width,
            ComputeOutputSize(false, false, true, false, 37, 23, 118, 72).width);
  // The same file twice is converted twice, one after the other.
  DropInRunOrder({par[0], par[0]});
  w().Click(ids::kExecute);
  EXPECT_EQ(system.informations().back().second, "2 converted, 0 skipped, 0 failed.");
}

// Console windows whose main window presses "Stop" when the run's title has
// named `after` files.
class StopAfterTitles : public ConsoleWindowSystem {
 public:
  explicit StopAfterTitles(int after) : after_(after) {}
  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog,
                                       WindowEvents* events) override {
    if (dialog.id != ids::kMainTemplate) return ConsoleWindowSystem::CreateWindow(dialog, events);
    return std::make_unique<Main>(dialog, events, after_);
  }

 private:
  class Main : public ConsoleWindow {
   public:
    Main(const DialogTemplate& dialog, WindowEvents* events, int after)
        : ConsoleWindow(dialog, events), left_(after) {}
    void SetTitle(std::string_view title) override {
      ConsoleWindow::SetTitle(title);
      if (title.rfind("File ", 0) == 0 && --left_ == 0) {
        events()->OnCommand(ids::kExecute, CommandKind::kClicked);
      }
    }

   private:
    int left_;
  };
  int after_;
};

// "Stop" while files are converted at once: the files begun are finished and
// shown, the others are not touched, and what was converted is the start of
// the list.
TEST(BatchStopTest, StopWhileConvertingAtOnceFinishesWhatWasBegun) {
  StopAfterTitles system(2);
  system.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
  system.SetPrintErrors(false);
  ImageStore store;
  FormatRegistry formats(store);
  FilterKernel kernel;
  MainWindow main(system, formats, kernel, Rect{0, 0, 1024, 751});
  main.Start();
  testing::TempFolder dir;
  auto& w = static_cast<ConsoleWindow&>(main.window());
  const Bgr grey{90, 90, 90};
  constexpr int kFiles = 20;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(dir / ("f" + std::to_string(i) + ".bmp"));
    WriteFile(files.back(), UniformBmp(32, 24, grey));
  }
  w.Type(ids::kWidthField, "16");
  w.Type(ids::kHeightField, "12");
  w.Click(ids::kConfirmSave);
  w.Click(ids::kWarnOnOverwrite);
  w.Click(ids::kMulti);
  static_cast<ConsoleWindow&>(main.listWindow()).Drop(files);
  SetBatchThreadsForTesting(2);
  w.Click(ids::kExecute);
  SetBatchThreadsForTesting(0);

  int converted = 0;
  for (const std::string& f : files) {
    if (!IsUniformBmp(ReadFile(f), 16, 12, grey)) break;
    ++converted;
  }
  for (int i = converted; i < kFiles; ++i) {
    EXPECT_TRUE(IsUniformBmp(ReadFile(files[i]), 32, 24, grey)) << i;
  }
  // Two threads and at most four results held ahead of the one shown.
  EXPECT_GE(converted, 2);
  EXPECT_LE(converted, 2 + 4 + 2);
  ASSERT_EQ(system.informations().size(), 1u);
  EXPECT_EQ(system.informations()[0].second,
            std::to_string(converted) + " converted, 0 skipped, 0 failed.\nStopped: " +
                std::to_string(kFiles - converted) + " files were not converted.");
  EXPECT_EQ(w.Text(ids::kExecute), "Execute");
}

TEST_F(BatchRunTest, BatchIntoAFolderKeepsOrTrashesTheOriginals) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  MakeFour();
  const std::vector<uint8_t> a = ReadFile(PathOf("a.bmp"));
  main.preferences().batchIntoFolder = true;
  main.preferences().batchFolder = "out";
  w().Click(ids::kConfirmSave);
  w().Click(ids::kWarnOnOverwrite);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("a.bmp"), PathOf("b.bmp")});
  w().Click(ids::kExecute);
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("out/a-16x12.bmp")), 16, 12, red));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("out/b-16x12.bmp")), 16, 12, green));
  EXPECT_EQ(ReadFile(PathOf("a.bmp")), a);

  // "Delete Original" with the Trash: the originals go to the trash, whole.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string oldDataHome = old != nullptr ? old : "";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  main.preferences().deleteToTrash = true;
  main.preferences().namePattern = "small-{stem}.{ext}";
  w().Click(ids::kDeleteOriginal);
  DropInRunOrder({PathOf("a.bmp"), PathOf("c.bmp")});
  w().Click(ids::kExecute);
  if (old != nullptr) {
    ::setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("out/small-c.bmp")), 16, 12, blue));
  EXPECT_FALSE(fs::exists(PathOf("a.bmp")));
  EXPECT_FALSE(fs::exists(PathOf("c.bmp")));
  EXPECT_EQ(ReadFile(dir / "data" / "Trash" / "files" / "a.bmp"), a);
  EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "c.bmp.trashinfo"));
}

// A TGA that ends half-way is the only copy of its picture: the batch, which
// converts in place, keeps it and says so, and goes on with the next file.
TEST_F(BatchRunTest, CutOffFileInTheListIsKept) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  const Bgr grey{90, 90, 90};
  WriteFile(PathOf("a.bmp"), UniformBmp(32, 24, grey));
  WriteFile(PathOf("b.bmp"), UniformBmp(32, 24, grey));
  // Uncompressed 24-bit, 32 x 24, top row first, with 12 of its 24 rows.
  std::vector<uint8_t> cut(18, 0);
  cut[2] = 2;
  cut[12] = 32;
  cut[14] = 24;
  cut[16] = 24;
  cut[17] = 0x20;
  cut.resize(18 + 3 * 32 * 12, 90);
  WriteFile(PathOf("cut.tga"), cut);
  w().Type(ids::kWidthField, "16");
  w().Type(ids::kHeightField, "12");
  w().Click(ids::kConfirmSave);
  w().Click(ids::kWarnOnOverwrite);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("a.bmp"), PathOf("cut.tga"), PathOf("b.bmp")});

  w().Click(ids::kExecute);

  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("a.bmp")), 16, 12, grey));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("b.bmp")), 16, 12, grey));
  EXPECT_EQ(ReadFile(PathOf("cut.tga")), cut);
  EXPECT_EQ(Summary(),
            "2 converted, 0 skipped, 1 failed.\n\nFailed:\n  " + PathOf("cut.tga") + ": " +
                SummaryReason(msg::FormatMessage(msg::kCutOffKept, PathOf("cut.tga").c_str())));
  EXPECT_FALSE(main.runInProgress());
}

TEST_F(BatchRunTest, EmptyListOnlyRestoresTheWindow) {
  w().Click(ids::kMulti);
  w().Click(ids::kExecute);
  EXPECT_TRUE(system.errors().empty());
  EXPECT_TRUE(system.informations().empty());
  EXPECT_EQ(w().Title(), kProgramTitle);
  EXPECT_EQ(w().progress(ids::kProgress), std::vector<int>{0});
  EXPECT_FALSE(w().IsEnabled(ids::kInputField));
  EXPECT_TRUE(w().IsEnabled(ids::kBrowseInput));
  EXPECT_TRUE(w().IsEnabled(ids::kExecute));
  EXPECT_FALSE(main.runInProgress());
}

TEST_F(BatchRunTest, SingleFileRunEmptiesTheListToo) {
  list().Drop({"/pics/x.bmp", "/pics/y.bmp"});
  w().Click(ids::kExecute);  // the Input field is empty
  EXPECT_EQ(system.errors(), std::vector<std::string>{msg::kNoInputFile});
  EXPECT_TRUE(system.informations().empty());  // no summary for one file
  EXPECT_EQ(list().ListCount(ids::kBatchList), 0);
  EXPECT_TRUE(w().IsEnabled(ids::kInputField));
  EXPECT_TRUE(w().IsEnabled(ids::kOutputField));
}

}  // namespace
}  // namespace skalivo
