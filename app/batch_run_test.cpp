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

  // Fills the batch list so that the run meets `names` in this order (a
  // drop's names end up reversed).
  void DropInRunOrder(std::vector<std::string> names) {
    std::reverse(names.begin(), names.end());
    list().Drop(names);
  }

  TempFolder temp;
  const fs::path dir = temp.path();
};

TEST_F(BatchRunTest, ConvertsEveryEntryInPlaceAndABadOneStopsOnlyItself) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  const Bgr red{0, 0, 255}, green{0, 200, 0}, blue{180, 20, 20};
  // Three 4:3 pictures that Best Fit reduces to exactly 16 × 12 (area
  // averaging keeps a uniform picture uniform; enlarging would not: each
  // weighted term is truncated, so 255 between two 255s becomes 254).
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
  // "Warn on Ovrwrte" is on, and each output is its input: asked per file.
  system.ScriptAnswers({true, true, true});

  w().Click(ids::kExecute);

  EXPECT_EQ(
      system.questions(),
      (std::vector<std::string>{msg::FormatMessage(msg::kAskOverwrite, PathOf("a.bmp").c_str()),
                                msg::FormatMessage(msg::kAskOverwrite, PathOf("b.bmp").c_str()),
                                msg::FormatMessage(msg::kAskOverwrite, PathOf("c.bmp").c_str())}));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("a.bmp")), 16, 12, red));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("b.bmp")), 16, 12, green));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("c.bmp")), 16, 12, blue));
  EXPECT_EQ(ReadFile(PathOf("broken.bmp")), broken);
  EXPECT_FALSE(system.errors().empty());  // the reader's message
  // The last file went well.
  EXPECT_EQ(main.report().status(), RunStatus::kOk);

  // Nothing else in the folder: no temporary file left behind.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 4);

  // The end of the run.
  EXPECT_EQ(list().ListCount(ids::kBatchList), 0);
  EXPECT_TRUE(list().IsEnabled(ids::kBatchList));
  EXPECT_FALSE(w().IsEnabled(ids::kInputField));
  EXPECT_FALSE(w().IsEnabled(ids::kOutputField));
  for (int id : {ids::kBrowseInput, ids::kBrowseOutput, ids::kMulti, ids::kExecute,
                 ids::kConfirmSave, ids::kWidthField}) {
    EXPECT_TRUE(w().IsEnabled(id)) << id;
  }
  EXPECT_EQ(w().Title(), kProgramTitle);
  EXPECT_EQ(w().progress(ids::kProgress).back(), 0);
  EXPECT_EQ(w().cursor(), CursorKind::kArrow);
  EXPECT_FALSE(main.runInProgress());
}

TEST_F(BatchRunTest, NameThatCannotBeOpenedEndsTheRun) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  const Bgr grey{90, 90, 90};
  WriteFile(PathOf("first.bmp"), UniformBmp(32, 24, grey));
  const std::vector<uint8_t> last = UniformBmp(8, 6, grey);
  WriteFile(PathOf("last.bmp"), last);
  w().Type(ids::kWidthField, "16");
  w().Type(ids::kHeightField, "12");
  w().Click(ids::kConfirmSave);
  w().Click(ids::kWarnOnOverwrite);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("first.bmp"), PathOf("missing.bmp"), PathOf("last.bmp")});

  w().Click(ids::kExecute);

  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("first.bmp")), 16, 12, grey));
  EXPECT_EQ(ReadFile(PathOf("last.bmp")), last);  // never looked at
  EXPECT_EQ(system.errors(), std::vector<std::string>{msg::FormatMessage(
                                 msg::kErrorOpening, PathOf("missing.bmp").c_str())});
  EXPECT_EQ(main.report().status(), RunStatus::kCannotOpen);
  EXPECT_EQ(list().ListCount(ids::kBatchList), 0);
}

// A fatal error of the JPEG library fails its own file, once told; the files
// after it are converted.
TEST_F(BatchRunTest, BrokenJpegFailsOnlyItsOwnFile) {
  if (!ConversionAvailable()) GTEST_SKIP() << "BMP files or the resampler are not built yet";
  const Bgr grey{90, 90, 90};
  WriteFile(PathOf("a.bmp"), UniformBmp(32, 24, grey));
  WriteFile(PathOf("b.bmp"), UniformBmp(32, 24, grey));
  const std::vector<uint8_t> notJpeg = UniformBmp(4, 3, grey);
  WriteFile(PathOf("bad.jpg"), notJpeg);
  w().Type(ids::kWidthField, "16");
  w().Type(ids::kHeightField, "12");
  w().Click(ids::kConfirmSave);
  w().Click(ids::kWarnOnOverwrite);
  w().Click(ids::kMulti);
  DropInRunOrder({PathOf("a.bmp"), PathOf("bad.jpg"), PathOf("b.bmp")});

  w().Click(ids::kExecute);

  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("a.bmp")), 16, 12, grey));
  EXPECT_TRUE(IsUniformBmp(ReadFile(PathOf("b.bmp")), 16, 12, grey));
  EXPECT_EQ(ReadFile(PathOf("bad.jpg")), notJpeg);
  ASSERT_EQ(system.errors().size(), 1u);
  EXPECT_EQ(system.errors()[0].rfind("Not a JPEG file", 0), 0u) << system.errors()[0];
  EXPECT_EQ(main.report().status(), RunStatus::kOk);
  EXPECT_FALSE(main.runInProgress());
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
  EXPECT_EQ(system.errors(), std::vector<std::string>{
                                 msg::FormatMessage(msg::kCutOffKept, PathOf("cut.tga").c_str())});
  EXPECT_FALSE(main.runInProgress());
}

TEST_F(BatchRunTest, EmptyListOnlyRestoresTheWindow) {
  w().Click(ids::kMulti);
  w().Click(ids::kExecute);
  EXPECT_TRUE(system.errors().empty());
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
  EXPECT_EQ(list().ListCount(ids::kBatchList), 0);
  EXPECT_TRUE(w().IsEnabled(ids::kInputField));
  EXPECT_TRUE(w().IsEnabled(ids::kOutputField));
}

// Acts as the user while the run reports its error, that is, in the middle
// of the run.
class ActDuringRun : public ErrorSink {
 public:
  ActDuringRun(MainWindow& main, ConsoleWindowSystem& system) : main_(main), system_(system) {}
  void ShowError(std::string_view text) override {
    (void)text;
    auto& w = static_cast<ConsoleWindow&>(main_.window());
    auto& list = static_cast<ConsoleWindow&>(main_.listWindow());
    listEnabled = list.IsEnabled(ids::kBatchList);
    for (int id : {ids::kDisplayInput, ids::kDisplayOutput, ids::kSetup}) {
      stayEnabled = stayEnabled && w.IsEnabled(id);
    }
    executeEnabled = w.IsEnabled(ids::kExecute);
    list.Drop({"/pics/late.bmp"});
    system_.ScriptMenuChoice(ids::kClearList);
    list.RequestContextMenu(1, 1);
    system_.ScriptMenuChoice(0);
    entriesDuring = list.ListCount(ids::kBatchList);
    w.Click(ids::kExecute);
    w.PressEnter();
    closeAccepted = w.PressClose();
  }

  bool listEnabled = true;
  bool stayEnabled = true;
  bool executeEnabled = true;
  bool closeAccepted = true;
  int entriesDuring = -1;

 private:
  MainWindow& main_;
  ConsoleWindowSystem& system_;
};

TEST_F(BatchRunTest, WhileARunWorksTheListAndTheWindowRefuseChanges) {
  ActDuringRun during(main, system);
  SetErrorSink(&during);
  list().Drop({"/nonexistent/x.bmp"});
  w().Click(ids::kMulti);
  w().Click(ids::kExecute);

  EXPECT_FALSE(during.listEnabled);
  EXPECT_TRUE(during.stayEnabled);
  EXPECT_FALSE(during.executeEnabled);
  EXPECT_EQ(during.entriesDuring, 1);
  EXPECT_TRUE(system.menusShown().empty());
  EXPECT_FALSE(during.closeAccepted);
  EXPECT_FALSE(w().closed());
  EXPECT_EQ(system.workersStarted(), 1);
  // Afterwards the list is empty and usable again.
  EXPECT_EQ(list().ListCount(ids::kBatchList), 0);
  EXPECT_TRUE(list().IsEnabled(ids::kBatchList));
}

}  // namespace
}  // namespace skalivo
