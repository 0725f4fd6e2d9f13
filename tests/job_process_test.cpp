// Command-line jobs run as a user runs them: the built program as a process,
// judged by its exit status, its messages and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "generated/skalivo_version.h"
#include "image/formats/bmp_format.h"
#include "image/image_store.h"
#include "image/messages.h"
#include "image/report.h"
#include "processing/filter.h"
#include "processing/resampler.h"
#include "processing/size_rule.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/photo_files.h"
#include "testing/process.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::ChildProcess;
using testing::MakeBmp24;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

const std::string kProgram = SKALIVO_BINARY;

ProcessResult Job(const std::vector<std::string>& args) { return RunProcess(kProgram, args); }

TEST(JobProcess, ExitCodesTellWhatHappened) {
  TempFolder dir;
  WriteFile(dir / "photo.bmp", MakeBmp24(40, 30));
  WriteFile(dir / "thin.bmp", MakeBmp24(1, 480));
  WriteFile(dir / "empty.bmp", {});
  WriteFile(dir / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
  WriteFile(dir / "bad.bmp", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string in = "I" + (dir / "photo.bmp");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // expected on standard error, when not empty
  } cases[] = {
      {"success", {in, "O" + (dir / "a.bmp"), "W20", "H20"}, 0, ""},
      {"no input path", {"O" + (dir / "b.bmp")}, 1, msg::kNoInputFile},
      {"source below 2 x 2",
       {"I" + (dir / "thin.bmp"), "O" + (dir / "c.bmp")},
       2,
       "Dimensions must be greater than 1! (1 x 480)"},
      {"missing input", {"I" + (dir / "none.bmp"), "O" + (dir / "d.bmp")}, 7, "Error opening '"},
      {"empty input", {"I" + (dir / "empty.bmp"), "O" + (dir / "e.bmp")}, 8, msg::kInputEmpty},
      {"unknown input",
       {"I" + (dir / "notes.txt"), "O" + (dir / "f.bmp")},
       10,
       msg::kUnknownInputFormat},
      {"reader refused", {"I" + (dir / "bad.bmp"), "O" + (dir / "g.bmp")}, 11, msg::kBmpNot},
      {"no writer", {in, "O" + (dir / "h.gif")}, 12, msg::kUnknownOutputFormat},
      {"missing folder", {in, "O" + (dir / "no/such/i.bmp")}, 12, "while Creating '"},
      {"width out of range",
       {in, "O" + (dir / "j.bmp"), "W1"},
       13,
       msg::FormatIntegerBetween(2, 999999)},
      {"short filter", {in, "O" + (dir / "k.bmp"), "F1,2,3"}, 13, msg::kFilterNeeds26},
      // A refused size is told, and refuses the job, also after a VI that
      // could not open its file.
      {"width refused after a failed view",
       {"I" + (dir / "none.bmp"), "VI", "W1"},
       13,
       msg::FormatIntegerBetween(2, 999999)},
      {"errors silenced", {"E", "I" + (dir / "none.bmp")}, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Job(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(Job({"E", "I" + (dir / "none.bmp")}).err, "");
  // Nothing was written where a job failed.
  for (const char* name : {"b.bmp", "c.bmp", "d.bmp", "g.bmp", "h.gif", "j.bmp", "k.bmp"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  const std::vector<uint8_t> out = ReadFile(dir / "a.bmp");
  ASSERT_GE(out.size(), 54u);
  EXPECT_EQ(out[18], 20);  // Best Fit 40 x 30 into 20 x 20 gives 20 x 15
  EXPECT_EQ(out[22], 15);
}

TEST(JobProcess, HelpAboutAndVersion) {
  for (const char* word : {"?", "-h", "--help"}) {
    const ProcessResult r = Job({"W10", word, "Inone.bmp"});
    EXPECT_EQ(r.exitCode, 0) << word;
    EXPECT_NE(r.out.find(std::string("Skalivo Version ") + kVersion), std::string::npos) << word;
    EXPECT_NE(r.out.find("use filter with values:"), std::string::npos) << word;
  }
  // VI acts as it is read: its failure is told before a later "?" ends the job.
  TempFolder dir;
  const ProcessResult view = Job({"I" + (dir / "none.bmp"), "VI", "?"});
  EXPECT_EQ(view.exitCode, 0);
  EXPECT_NE(view.err.find("Error opening '" + (dir / "none.bmp")), std::string::npos) << view.err;
  // A fatal error of the JPEG library in a VI's read ends the job there, with
  // the library's line alone, whatever E says: no about text, no run.
  WriteFile(dir / "bad.jpg", MakeBmp24(4, 4));
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"I" + (dir / "bad.jpg"), "VI", "O" + (dir / "out.bmp"), "?"};
    if (quiet) args.insert(args.begin(), "E");
    const ProcessResult fatal = Job(args);
    EXPECT_EQ(fatal.exitCode, 1) << quiet;
    EXPECT_EQ(fatal.out, "") << quiet;
    EXPECT_EQ(fatal.err.rfind("Not a JPEG file", 0), 0u) << fatal.err;
    EXPECT_EQ(fatal.err.find('\n'), fatal.err.size() - 1) << fatal.err;
    EXPECT_FALSE(fs::exists(dir / "out.bmp")) << quiet;
  }
  const ProcessResult v = Job({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, std::string(kProgramTitle) + "\n");
}

TEST(JobProcess, QuestionsWithoutTerminalAnswerNoAndWriteNothing) {
  TempFolder dir;
  WriteFile(dir / "photo.bmp", MakeBmp24(8, 8));
  const std::vector<uint8_t> old = MakeBmp24(3, 3);
  WriteFile(dir / "out.bmp", old);
  const ProcessResult r =
      Job({"I" + (dir / "photo.bmp"), "O" + (dir / "out.bmp"), "T", "D", "W4", "H4"});
  EXPECT_EQ(r.exitCode, 0);  // No is the user's choice, not a failure
  EXPECT_NE(r.err.find("Overwrite '"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "out.bmp"), old);
  EXPECT_TRUE(fs::exists(dir / "photo.bmp"));
}

TEST(JobProcess, DeleteOriginalOnlyWhenOutputIsAnotherFile) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(8, 8));
  // The same file under another spelling is not removed.
  const ProcessResult same =
      RunProcess(kProgram, {"Ia.bmp", "O./a.bmp", "D", "W4", "H4"}, dir.path().string());
  EXPECT_EQ(same.exitCode, 0) << same.err;
  ASSERT_TRUE(fs::exists(dir / "a.bmp"));
  EXPECT_EQ(ReadFile(dir / "a.bmp")[18], 4);
  // Another file: the original goes once the output is whole.
  const ProcessResult other = Job({"I" + (dir / "a.bmp"), "O" + (dir / "b.bmp"), "D", "W2", "H3"});
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_FALSE(fs::exists(dir / "a.bmp"));
  EXPECT_TRUE(fs::exists(dir / "b.bmp"));
}

// The F argument for `values`: the 25 cells row by row, then the divisor.
std::string FilterArgument(const FilterValues& values) {
  std::string word = "F";
  for (const int32_t cell : values.cells) word += std::to_string(cell) + ",";
  return word + std::to_string(values.divisor);
}

// What a best-fit or at-least job with the filter on must write, made in this
// process from the same input: read, size rule, resize, filter, write. The
// calls into the core sit here alone.
std::vector<uint8_t> ConvertedInProcess(const std::string& input, const std::string& output,
                                        bool bestFit, uint32_t width, uint32_t height,
                                        const FilterValues& values) {
  ImageStore store;
  Report report;
  BmpFormat bmp(store);
  bmp.Read(input, report);
  if (!store.SourceImage.HasPixels()) return {};
  const OutputSize size = ComputeOutputSize(false, false, bestFit, !bestFit, width, height,
                                            store.SourceImage.width, store.SourceImage.height);
  FilterKernel kernel;
  kernel.Store(values);
  if (!Resize(store, size.width, size.height, true, nullptr, report) ||
      !ApplyFilter(store, kernel, nullptr, report) || !bmp.Write(output, report)) {
    return {};
  }
  return ReadFile(output);
}

// A job with the filter on, from a picture made here (no files from outside
// the checkout): the written file has the bytes of the same conversion done
// in this process, for the default kernel and for another, and the filter
// changed the picture.
TEST(JobProcess, FilteredJobWritesTheFilteredPicture) {
  TempFolder dir;
  std::vector<uint8_t> input = MakeBmp24(37, 23);
  uint32_t seed = 12345;
  for (size_t i = 54; i < input.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    input[i] = static_cast<uint8_t>(seed >> 24);
  }
  WriteFile(dir / "in.bmp", input);

  FilterValues blur;
  blur.cells.fill(1);
  blur.divisor = 25;
  struct Case {
    const char* what;
    const char* fit;
    FilterValues values;
  } cases[] = {
      {"best fit, default kernel", "B", FilterValues{}},
      {"at least, blurring kernel", "L", blur},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool bestFit = std::string(c.fit) == "B";
    const ProcessResult r = Job({"I" + (dir / "in.bmp"), "O" + (dir / "job.bmp"), "W50", "H10",
                                 c.fit, FilterArgument(c.values)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> expected =
        ConvertedInProcess(dir / "in.bmp", dir / "here.bmp", bestFit, 50, 10, c.values);
    ASSERT_FALSE(expected.empty());
    const std::vector<uint8_t> written = ReadFile(dir / "job.bmp");
    ASSERT_EQ(written.size(), expected.size());
    const auto diff = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_TRUE(diff.first == written.end())
        << "first different byte at offset " << (diff.first - written.begin());

    const ProcessResult plain =
        Job({"I" + (dir / "in.bmp"), "O" + (dir / "plain.bmp"), "W50", "H10", c.fit});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::vector<uint8_t> unfiltered = ReadFile(dir / "plain.bmp");
    ASSERT_EQ(unfiltered.size(), expected.size());
    EXPECT_NE(unfiltered, expected);
  }
}

// The classic job takes a phone photo as it is stored: sideways, and written
// without its profile or metadata, byte for byte the file it writes for the
// same picture without them.
TEST(JobProcess, ClassicJobTakesAPhotoAsStored) {
  TempFolder dir;
  const std::vector<testing::Marker> markers = {
      {JPEG_APP0 + 1, testing::ExifMarkerData(testing::MakeExif({.orientation = 6}).bytes)},
      {JPEG_APP0 + 2, testing::IccMarkerData(1, 1, testing::Noise(500, 2))}};
  WriteFile(dir / "photo.jpg", testing::JpegWithMarkers(40, 20, markers));
  WriteFile(dir / "plain.jpg", testing::JpegWithMarkers(40, 20, {}));
  for (const char* name : {"photo", "plain"}) {
    const ProcessResult r = Job({"I" + (dir / (std::string(name) + ".jpg")),
                                 "O" + (dir / (std::string(name) + "_out.jpg")), "W10", "H10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::vector<uint8_t> out = ReadFile(dir / "photo_out.jpg");
  EXPECT_EQ(out, ReadFile(dir / "plain_out.jpg"));
  EXPECT_EQ(testing::WithoutMetadataMarkers(out), out);
  // The frame header says 10 × 5, the stored picture's landscape.
  const uint8_t frame[] = {0xFF, 0xC0};
  const auto at = std::search(out.begin(), out.end(), std::begin(frame), std::end(frame));
  ASSERT_LT(at + 9, out.end());
  EXPECT_EQ((at[5] << 8) | at[6], 5);   // height
  EXPECT_EQ((at[7] << 8) | at[8], 10);  // width
}

// The display module is taken from beside the program or from its
// installation's lib/skalivo/modules/, and from nowhere else: not from the
// current folder, not from a folder the environment names. A job that shows
// its picture (Qt's offscreen platform is a display) tells whether it had the
// module; without it the job goes on without windows, while the window
// course cannot and ends with 2.
TEST(JobProcess, DisplayModuleComesOnlyFromBesideTheProgramOrItsInstallation) {
  const fs::path module = fs::path(kProgram).parent_path() / "libskalivo_qt.so";
  if (!fs::exists(module)) GTEST_SKIP() << "built without the display module";
  TempFolder dir;
  WriteFile(dir / "photo.bmp", MakeBmp24(8, 6));
  fs::create_directories(dir.path() / "alone");
  fs::create_directories(dir.path() / "planted");
  fs::create_directories(dir.path() / "prefix/bin");
  fs::create_directories(dir.path() / "prefix/lib/skalivo/modules");
  fs::create_directories(dir.path() / "stale/bin");
  fs::create_directories(dir.path() / "stale/lib/skalivo/modules");
  for (const char* copy : {"alone/skalivo", "prefix/bin/skalivo", "stale/bin/skalivo"}) {
    fs::copy_file(kProgram, dir.path() / copy);
  }
  fs::copy_file(module, dir.path() / "planted/libskalivo_qt.so");
  fs::copy_file(module, dir.path() / "prefix/lib/skalivo/modules/libskalivo_qt.so");
  fs::copy_file(module, dir.path() / "stale/lib/skalivo/modules/libskalivo_qt.so");
  // Beside the program, a library of the same name that is no module of
  // this build (as one an old installation left there would be).
  fs::copy_file(SKALIVO_NO_MODE_BITS_SHIM, dir.path() / "stale/bin/libskalivo_qt.so");
  ProcessOptions options;
  options.cwd = dir / "planted";
  options.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"LD_LIBRARY_PATH", dir / "planted"}};
  // Runs `program` there; one that does not end in a minute is killed.
  const auto run = [&](const std::string& program, const std::vector<std::string>& args) {
    ChildProcess child(program, args, options);
    if (!child.ReadUntil(ChildProcess::Clock::now() + std::chrono::minutes(1))) child.Kill();
    ProcessResult result;
    result.exitCode = child.Wait();
    result.err = child.err();
    return result;
  };

  struct Case {
    const char* what;
    std::string program;
    bool hasModule;
  } cases[] = {
      {"the build tree", kProgram, true},
      {"an installation", dir / "prefix/bin/skalivo", true},
      {"an installation with a stale module beside the program", dir / "stale/bin/skalivo", true},
      {"a copy on its own", dir / "alone/skalivo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.path() / "small.bmp");
    const ProcessResult job =
        run(c.program, {"I" + (dir / "photo.bmp"), "O" + (dir / "small.bmp"), "VI", "W4", "H4"});
    EXPECT_EQ(job.exitCode, 0) << job.err;
    EXPECT_EQ(job.err.find("display module") == std::string::npos, c.hasModule) << job.err;
    EXPECT_TRUE(fs::exists(dir / "small.bmp"));
  }
  const ProcessResult course = run(dir / "alone/skalivo", {});
  EXPECT_EQ(course.exitCode, 2);
  EXPECT_NE(course.err.find("needs the display module"), std::string::npos) << course.err;
}

// The backend is chosen from the arguments: only a job that may show a window
// loads the display module, and only when there is a display (Qt's offscreen
// platform is one). The dynamic linker's log tells what was loaded.
TEST(JobProcess, OnlyAJobThatMayShowAWindowLoadsTheDisplayModule) {
  if (!fs::exists(fs::path(kProgram).parent_path() / "libskalivo_qt.so")) {
    GTEST_SKIP() << "built without the display module";
  }
  TempFolder dir;
  WriteFile(dir / "photo.bmp", MakeBmp24(8, 6));
  const std::string in = "I" + (dir / "photo.bmp");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool display;
    bool loads;
  } cases[] = {
      {"no viewers", {in, "O" + (dir / "a.bmp"), "W4", "H4"}, true, false},
      {"questions only, none asked", {in, "O" + (dir / "b.bmp"), "T", "C"}, true, false},
      {"input viewer", {in, "O" + (dir / "c.bmp"), "VI", "W4"}, true, true},
      {"input viewer, no display", {in, "O" + (dir / "d.bmp"), "VI", "W4"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir / "ld";
    ProcessOptions options;
    options.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", log}};
    if (c.display) options.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    ChildProcess child(kProgram, c.args, options);
    if (!child.ReadUntil(ChildProcess::Clock::now() + std::chrono::minutes(1))) child.Kill();
    EXPECT_EQ(child.Wait(), 0) << child.err();
    std::string loaded;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind("ld.", 0) != 0) continue;
      const std::vector<uint8_t> bytes = ReadFile(entry.path().string());
      loaded.append(bytes.begin(), bytes.end());
      fs::remove(entry.path());
    }
    ASSERT_FALSE(loaded.empty()) << "no log of the dynamic linker";
    EXPECT_EQ(loaded.find("libskalivo_qt.so") != std::string::npos, c.loads);
  }
}

}  // namespace
}  // namespace skalivo
