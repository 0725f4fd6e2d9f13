// One run of the job through the console windows: the order of what the
// window shows, the questions, and what is written or removed.
#include "app/conversion_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "generated/skalivo_version.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/formats/jpeg_format.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "platform/console/console_backend.h"
#include "resources/control_ids.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/photo_files.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::MakeBmp24;
using testing::ReadFile;
using testing::RecordingSink;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

// The console windows, with a hook that runs once, as the main window's
// progress bar is first set: the run sets it right after its read, so the
// hook acts between the run's read and the input viewer's.
class HookedConsole : public ConsoleWindowSystem {
 public:
  // Empty means no hook. A test assigns it just before calling ConversionRun, so that no earlier
  // progress call can use it up.
  std::function<void()> onFirstProgress;

  // Only the main template gets the hooked window; every other dialog is built by the base class
  // and behaves as an ordinary console window.
  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog,
                                       WindowEvents* events) override {
    if (dialog.id != ids::kMainTemplate) return ConsoleWindowSystem::CreateWindow(dialog, events);
    // The window keeps a reference to this console for its hook, so the console has to outlive it.
    return std::make_unique<HookedWindow>(dialog, events, *this);
  }

 private:
  class HookedWindow : public ConsoleWindow {
   public:
    HookedWindow(const DialogTemplate& dialog, WindowEvents* events, HookedConsole& owner)
        : ConsoleWindow(dialog, events), owner_(owner) {}
    void SetProgress(int id, int position) override {
      // The exchange empties the hook before calling it, so a progress call made from within the
      // hook does not run it again. The hook finishes before the position reaches the base class.
      if (owner_.onFirstProgress) std::exchange(owner_.onFirstProgress, nullptr)();
      ConsoleWindow::SetProgress(id, position);
    }

   private:
    HookedConsole& owner_;
  };
};

// Builds a real MainWindow on the console windows for each test. Errors land in `errors_` and
// questions in `system_`, so a test sets up a job, calls ConversionRun directly and then reads
// both, along with the window's own state and the files in `dir_`.
class ConversionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetErrorSink(&errors_);
    system_.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
    system_.SetPrintErrors(false);
    main_ = std::make_unique<MainWindow>(system_, formats_, kernel_, Rect{0, 0, 1024, 751});
    main_->Start();
  }
  // The sink points at a member of this fixture, so it has to be taken back before the fixture is
  // destroyed.
  void TearDown() override { SetErrorSink(nullptr); }

  // The cast is unchecked. It holds because the console above creates a ConsoleWindow subclass for
  // the main template.
  ConsoleWindow& window() { return static_cast<ConsoleWindow&>(main_->window()); }

  // Fills the settings first and then puts them into the window, whose fields and toggles the run
  // reads. The tests change checkboxes only after this call.
  void SetJob(const std::string& in, const std::string& out, uint32_t w, uint32_t h) {
    main_->settings().inputPath = in;
    main_->settings().outputPath = out;
    main_->settings().targetWidth = w;
    main_->settings().targetHeight = h;
    main_->PutSettings();
  }

  // The order of these members matters: `formats_` is built on `store_`, and `main_` refers to the
  // console, the formats and the kernel. Destruction runs in reverse, so `main_` goes before the
  // things it refers to.
  RecordingSink errors_;
  HookedConsole system_;
  ImageStore store_;
  FormatRegistry formats_{store_};
  FilterKernel kernel_;
  std::unique_ptr<MainWindow> main_;
  TempFolder dir_;
};

// A 40x30 picture fitted into 20x20 takes the smaller scale, 20/40, and comes out as 20x15.
TEST_F(ConversionRunTest, OneFileShowsItsStepsInOrder) {
  WriteFile(dir_ / "photo.bmp", MakeBmp24(40, 30));
  SetJob(dir_ / "photo.bmp", dir_ / "out.bmp", 20, 20);
  window().SetChecked(ids::kConfirmSave, false);
  ConversionRun(*main_);

  EXPECT_EQ(main_->report().status(), RunStatus::kOk);
  EXPECT_TRUE(errors_.texts.empty());
  EXPECT_EQ(window().Text(ids::kOutputSize), "20x15");
  EXPECT_EQ(window().Title(), kProgramTitle);
  const std::vector<int>& progress = window().progress(ids::kProgress);
  // Stops the test here if there are fewer entries, since the second to last is read below by
  // index.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress[progress.size() - 2], 100);  // no filter: 100 until the write is over
  EXPECT_EQ(progress.back(), 0);
  for (int id : {ids::kExecute, ids::kInputField, ids::kMulti, ids::kBrowseInput}) {
    EXPECT_TRUE(window().IsEnabled(id)) << id;
  }
  EXPECT_EQ(window().cursor(), CursorKind::kArrow);
  EXPECT_FALSE(main_->runInProgress());
  const std::vector<uint8_t> out = ReadFile(dir_ / "out.bmp");
  // 54 bytes of headers, then 15 rows of 20 * 3 = 60 bytes. 60 is a multiple of four, so the rows
  // carry no padding.
  ASSERT_EQ(out.size(), 54u + 60u * 15u);
  // Bytes 18 and 22 are the low bytes of the width and height in the BMP header.
  EXPECT_EQ(out[18], 20);
  EXPECT_EQ(out[22], 15);
}

// Each case sets the toggles, scripts the answers and compares the questions asked with those
// expected, in order and number. "Save" depends on the output viewer being on, and "Overwrite" on
// the output file existing.
TEST_F(ConversionRunTest, QuestionsDecideWhatIsWritten) {
  WriteFile(dir_ / "photo.bmp", MakeBmp24(16, 16));
  struct Case {
    const char* what;
    bool confirmSave, displayOutput, warn, outputExists;
    std::vector<bool> answers;
    std::vector<std::string> asked;
    bool written;
  } cases[] = {
      {"save refused", true, true, false, false, {false}, {"Save '%s'?"}, false},
      {"save accepted", true, true, false, false, {true}, {"Save '%s'?"}, true},
      {"no output viewer, no question", true, false, false, false, {}, {}, true},
      {"overwrite of a missing file asks nothing", false, true, true, false, {}, {}, true},
      {"overwrite refused", false, true, true, true, {false}, {"Overwrite '%s'?"}, false},
      {"both asked", true, true, true, true, {true, true}, {"Save '%s'?", "Overwrite '%s'?"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name of its own for each case, so that a file written by an earlier one does not count as
    // an existing output.
    const std::string out = dir_ / ("out" + std::to_string(n++) + ".bmp");
    // Three bytes are fewer than any BMP has, so the size check below tells an untouched file from
    // a converted one.
    if (c.outputExists) WriteFile(out, {1, 2, 3});
    SetJob(dir_ / "photo.bmp", out, 8, 8);
    window().SetChecked(ids::kConfirmSave, c.confirmSave);
    window().SetChecked(ids::kDisplayOutput, c.displayOutput);
    window().SetChecked(ids::kWarnOnOverwrite, c.warn);
    system_.ScriptAnswers(c.answers);
    // The console gathers questions over all the cases; this marks where the current one begins.
    const size_t before = system_.questions().size();
    main_->settings().deleteOriginal = true;
    ConversionRun(*main_);
    std::vector<std::string> asked(system_.questions().begin() + static_cast<long>(before),
                                   system_.questions().end());
    std::vector<std::string> expected;
    for (const std::string& q : c.asked)
      expected.push_back(msg::FormatMessage(q.c_str(), out.c_str()));
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(ReadFile(out).size() > 3, c.written);
    // A refused question is not a failure, so the status is kOk whether or not a file was written.
    EXPECT_EQ(main_->report().status(), RunStatus::kOk);
    // Deleting the original waits for a write that happened.
    EXPECT_EQ(fs::exists(dir_ / "photo.bmp"), !c.written);
    // A case that wrote its output has deleted the original, which the next case needs.
    if (!fs::exists(dir_ / "photo.bmp")) WriteFile(dir_ / "photo.bmp", MakeBmp24(16, 16));
  }
}

TEST_F(ConversionRunTest, EmptyInputFieldEndsTheRun) {
  SetJob("", dir_ / "out.bmp", 8, 8);
  ConversionRun(*main_);
  EXPECT_EQ(main_->report().status(), RunStatus::kNoInputFile);
  EXPECT_EQ(errors_.texts, std::vector<std::string>{msg::kNoInputFile});
}

// The input reads well and the run fails only at the write, because the output format is taken
// from the extension. No file is left behind.
TEST_F(ConversionRunTest, OutputWithoutExtensionWritesNothing) {
  WriteFile(dir_ / "photo.bmp", MakeBmp24(8, 8));
  SetJob(dir_ / "photo.bmp", dir_ / "out", 4, 4);
  window().SetChecked(ids::kConfirmSave, false);
  ConversionRun(*main_);
  EXPECT_EQ(main_->report().status(), RunStatus::kWriteFailed);
  EXPECT_EQ(errors_.texts, std::vector<std::string>{msg::kUnknownOutputFormat});
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// The folder's name ends in .bmp, so the format is known and the write itself fails. Deletion is
// switched on to show that the original survives a failed write.
TEST_F(ConversionRunTest, AFolderAtTheOutputPathIsNotAFileToOverwrite) {
  WriteFile(dir_ / "photo.bmp", MakeBmp24(8, 8));
  fs::create_directory(dir_ / "out.bmp");
  SetJob(dir_ / "photo.bmp", dir_ / "out.bmp", 4, 4);
  window().SetChecked(ids::kConfirmSave, false);
  window().SetChecked(ids::kWarnOnOverwrite, true);
  main_->settings().deleteOriginal = true;
  ConversionRun(*main_);
  EXPECT_TRUE(system_.questions().empty());
  EXPECT_EQ(main_->report().status(), RunStatus::kWriteFailed);
  EXPECT_TRUE(fs::is_directory(dir_ / "out.bmp"));
  EXPECT_TRUE(fs::exists(dir_ / "photo.bmp"));
}

TEST_F(ConversionRunTest, AFileTheInputViewerCannotReadAgainIsAFailure) {
  WriteFile(dir_ / "photo.bmp", MakeBmp24(8, 8));
  SetJob(dir_ / "photo.bmp", dir_ / "out.bmp", 4, 4);
  window().SetChecked(ids::kConfirmSave, false);
  // The file changes after the run has read it; the viewer reads it again
  // and is refused, which leaves nothing to convert.
  const std::string photo = dir_ / "photo.bmp";
  // The path is captured by value, and the hook is set last, right before the run.
  system_.onFirstProgress = [photo] { WriteFile(photo, {'B', 'A', 0, 0, 0, 0, 0, 0}); };
  ConversionRun(*main_);
  EXPECT_EQ(main_->report().status(), RunStatus::kReadFailed);
  EXPECT_EQ(errors_.texts.size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

// The input title takes the file name without its folder, while the output title is a fixed word;
// both add width, height and bits per pixel.
TEST_F(ConversionRunTest, InputViewerShowsTheFileByItsName) {
  WriteFile(dir_ / "photo.bmp", MakeBmp24(8, 8));
  SetJob(dir_ / "photo.bmp", dir_ / "out.bmp", 4, 4);
  window().SetChecked(ids::kConfirmSave, false);
  ConversionRun(*main_);
  EXPECT_EQ(main_->viewers().input().window().Title(), "photo.bmp (8x8x24)");
  EXPECT_EQ(main_->viewers().output().window().Title(), "OutputImage (4x4x24)");
  EXPECT_EQ(window().Text(ids::kSourceSize), "8x8");
}

// The window turns a sideways phone photo upright and keeps its profile,
// nothing else of its metadata.
TEST_F(ConversionRunTest, ThePhotoComesOutUprightWithItsProfile) {
  // 500 bytes fit into a single JPEG marker, hence marker 1 of 1 below.
  const testing::Bytes profile = testing::Noise(500, 2);
  testing::WriteFile(
      dir_ / "photo.jpg",
      testing::JpegWithMarkers(
          40, 20,
          {{JPEG_APP0 + 1, testing::ExifMarkerData(testing::MakeExif({.orientation = 6}).bytes)},
           {JPEG_APP0 + 2, testing::IccMarkerData(1, 1, profile)}}));
  SetJob(dir_ / "photo.jpg", dir_ / "out.jpg", 10, 10);
  window().SetChecked(ids::kConfirmSave, false);
  window().SetChecked(ids::kDisplayInput, true);
  ConversionRun(*main_);
  ASSERT_EQ(main_->report().status(), RunStatus::kOk);
  // Orientation 6 is a quarter turn, so 40x20 becomes 20x40, and fitting that into 10x10 scales by
  // 10/40 to 5x10. Without the turn it would be 10x5.
  EXPECT_EQ(window().Text(ids::kOutputSize), "5x10");
  // The input viewer shows the picture as it is converted.
  EXPECT_EQ(main_->viewers().input().window().Title(), "photo.jpg (20x40x24)");
  EXPECT_EQ(window().Text(ids::kSourceSize), "20x40");

  // Read back into a store of its own, so the checks see what the file holds and not what the
  // window's store still has.
  ImageStore written;
  Report report;
  JpegFormat(written).Read(dir_ / "out.jpg", report);
  EXPECT_EQ(written.SourceImage.width, 5);
  EXPECT_EQ(written.SourceImage.height, 10);
  EXPECT_EQ(written.SourceMetadata.icc, profile);
  // The orientation tag has to go along with the rest: the pixels are already upright, and a
  // program that obeyed the tag would turn them again.
  EXPECT_TRUE(written.SourceMetadata.exif.empty());
}

}  // namespace
}  // namespace skalivo
