// The long-option command line run as a user runs it: the built program as a
// process, judged by its exit status, what it tells and the files it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/photo_files.h"
#include "testing/process.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::MakeBmp24;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

// The path is fixed at compile time by the build, so these tests run the program of their own
// build tree and not one found through PATH.
const std::string kProgram = SKALIVO_BINARY;
// A folder beside the source tree that a checkout may lack. Each test that uses it asks fs::exists
// first and goes on with the pictures it made itself, so its absence narrows a test but does not
// fail it.
const std::string kPictures = SKALIVO_SOURCE_DIR "/../shared/pictures";

// Tests that pass a folder as `cwd` can give short relative names, and then expect the same short
// names in messages, JSON lines and dry-run output.
ProcessResult Skalivo(const std::vector<std::string>& args, const std::string& cwd = "") {
  return RunProcess(kProgram, args, cwd);
}

// Every file below `folder` (relative path → bytes).
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Only regular files are recorded. An empty folder left by a run does not show in Tree or in
    // Names, so neither can prove that no folder was made.
    if (e.is_regular_file()) {
      // The key is the path below `folder`, so the trees of two different folders compare equal
      // when their names and bytes agree.
      files[e.path().lexically_relative(folder).string()] = ReadFile(e.path().string());
    }
  }
  return files;
}

// The names come in the map's order, which compares bytes: '-' sorts before '.', so "a-20x15.bmp"
// stands before "a.bmp", and digits stand before letters. Expected lists in the tests must be
// written in this order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Tree(folder)) names.push_back(name);
  return names;
}

// Gives the lines that end in a newline, without it. Text after the last newline is dropped:
// "a\nb" gives only "a", while "a\n\n" gives "a" and an empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // The condition sets `nl` before the body or the step reads it, and the search resumes one past
  // the newline just found.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

TEST(LongOptionsProcess, TheTrapIsRefusedAndWritesNothing) {
  TempFolder dir;
  // The contents are a BMP under a JPEG name. That plays no part here: the run has to be refused
  // for its options.
  WriteFile(dir / "in.jpg", MakeBmp24(8, 8));
  const auto before = Names(dir.path());
  const ProcessResult r =
      Skalivo({"--input", "in.jpg", "--output", "out.jpg", "--width", "640"}, dir.path().string());
  EXPECT_EQ(r.exitCode, 13);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_GE(lines.size(), 2u) << r.err;
  // rfind with position 0 matches only at the start of the line, so the complaint about the option
  // must be the very first thing told, and the usage line must follow it.
  EXPECT_EQ(lines[0].rfind("skalivo: --input: unknown option", 0), 0u) << r.err;
  EXPECT_NE(lines[1].find("Usage: skalivo [OPTIONS]"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Names(dir.path()), before);
}

// Words that are not long options stay the classic job, with its exit codes;
// a note says how it read what surely meant something else.
TEST(LongOptionsProcess, ClassicJobsThatMisreadTheirWordsSaySo) {
  TempFolder dir;
  WriteFile(dir / "IMG_1234.JPG", MakeBmp24(8, 8));
  WriteFile(dir / "photo.bmp", MakeBmp24(8, 8));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string note;  // empty: no note
  } cases[] = {
      {{"IMG_1234.JPG"}, 7, "'IMG_1234.JPG' is read as the classic job's argument I"},
      {{"IMG_1234.JPG", "--size", "640x"}, 7, "argument I ('MG_1234.JPG')"},
      {{"photo.jpg", "--size", "640x"}, 1, "the classic job ignores '--size'"},
      {{"Iphoto.bmp", "Oout.bmp", "W4", "H4"}, 0, ""},
      // The window with files is neither: without a display it says so.
      {{"--window", "photo.bmp"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult r = Skalivo(c.args, dir.path().string());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // An empty note demands that no note at all is printed, so a proper classic job is not
    // bothered with one.
    if (c.note.empty()) {
      EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("skalivo: note: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
  }
}

// Command lines and the files they leave in a folder that holds a.bmp
// (40 x 30) and b.bmp (20 x 20).
TEST(LongOptionsProcess, CommandLinesAndTheFilesTheyLeave) {
  // Sizes in the names follow from the box. 40 x 30 into 20x20 gives 20 x 15 and into 8x8 gives 8
  // x 6; a width of 10 alone gives a height of 7.5, cut to 7. With --shrink-only the 20 x 20
  // picture is not enlarged to 30x30, so its output is named b-20x20.bmp, and --delete-original
  // then removes b.bmp.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // Compared as a whole with what Names gives, so a missing file, an extra file or a list out of
    // byte order fails the case.
    std::vector<std::string> files;  // the folder's files afterwards
  } cases[] = {
      {{"-s", "20x20", "a.bmp"}, 0, {"a-20x15.bmp", "a.bmp", "b.bmp"}},
      {{"-s", "20x20", "."}, 0, {"a-20x15.bmp", "a.bmp", "b-20x20.bmp", "b.bmp"}},
      {{"--size=10x", "-f", "tga", "a.bmp"}, 0, {"a-10x7.tga", "a.bmp", "b.bmp"}},
      {{"--scale", "50%", "--name", "{stem}.small.{ext}", "b.bmp"},
       0,
       {"a.bmp", "b.bmp", "b.small.bmp"}},
      {{"-s", "8x8", "-o", "out/x.bmp", "a.bmp"}, 12, {"a.bmp", "b.bmp"}},  // no such folder
      {{"-s", "8x8", "-d", "out", "a.bmp", "b.bmp"},
       0,
       {"a.bmp", "b.bmp", "out/a-8x6.bmp", "out/b-8x8.bmp"}},
      {{"--shrink-only", "-s", "30x30", "--delete-original", "b.bmp"}, 0, {"a.bmp", "b-20x20.bmp"}},
      {{"-s", "8x8", "--in-place", "a.bmp"}, 0, {"a.bmp", "b.bmp"}},
      {{"-s", "8x8", "-n", "a.bmp", "b.bmp"}, 0, {"a.bmp", "b.bmp"}},
      {{"-s", "8x8", "missing.bmp"}, 7, {"a.bmp", "b.bmp"}},
      {{"-s", "8x8", "-f", "png", "a.bmp"}, 0, {"a-8x6.png", "a.bmp", "b.bmp"}},
      // A name whose extension no writer makes gets no file of other bytes.
      {{"-s", "8x8", "-o", "out.avif", "a.bmp"}, 12, {"a.bmp", "b.bmp"}},
      {{"-s", "8x8", "-o", "out.gif", "a.bmp"}, 12, {"a.bmp", "b.bmp"}},
      {{"-s", "8x8", "-o", "x.bmp", "a.bmp", "b.bmp"}, 13, {"a.bmp", "b.bmp"}},
      {{"-s", "8x8", "-o", "x.bmp", "."}, 13, {"a.bmp", "b.bmp"}},
  };
  for (const Case& c : cases) {
    // Reads the first two words, so each case needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    // A new folder for each case, because --in-place and --delete-original change the inputs and
    // an output left by one case would make a later one skip.
    TempFolder dir;
    WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
    WriteFile(dir / "b.bmp", MakeBmp24(20, 20));
    const ProcessResult r = Skalivo(c.args, dir.path().string());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Names alone are compared here. That --in-place really replaces the contents is checked by
    // the next test, which reads the width from the file.
    EXPECT_EQ(Names(dir.path()), c.files) << r.err;
  }
}

TEST(LongOptionsProcess, InPlaceAndOverwriteReplaceWhileExistingOutputsAreSkipped) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
  // A 3 x 3 picture stands where the output would go. Its size differs from the 20 x 15 result, so
  // the header tells which of the two is in the file.
  const std::vector<uint8_t> old = MakeBmp24(3, 3);
  WriteFile(dir / "a-20x15.bmp", old);
  const ProcessResult skipped = Skalivo({"-s", "20x20", "--json", "a.bmp"}, dir.path().string());
  // An output skipped because it exists is no failure: the status stays 0, and the skip is told
  // both in the JSON on standard output and in words on standard error.
  EXPECT_EQ(skipped.exitCode, 0);
  EXPECT_NE(skipped.out.find("\"outcome\":\"skipped\""), std::string::npos) << skipped.out;
  EXPECT_NE(skipped.err.find("skalivo: a.bmp: skipped, a-20x15.bmp exists"), std::string::npos)
      << skipped.err;
  EXPECT_EQ(ReadFile(dir / "a-20x15.bmp"), old);

  EXPECT_EQ(Skalivo({"-s", "20x20", "--overwrite", "a.bmp"}, dir.path().string()).exitCode, 0);
  // Offset 18 of a BMP file is the low byte of its little-endian width. It reads 3 in the old file
  // and 20 in the new one, and the width fits in that byte for the small pictures used here.
  EXPECT_EQ(ReadFile(dir / "a-20x15.bmp")[18], 20);
  // The source is still 40 x 30 at this point, as the runs above wrote only beside it. Afterwards
  // its own header has to say 10.
  EXPECT_EQ(Skalivo({"-s", "10x10", "--in-place", "a.bmp"}, dir.path().string()).exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "a.bmp")[18], 10);
}

// A batch run again over the folder it wrote into skips what it made and does
// not take its outputs for new pictures.
TEST(LongOptionsProcess, RunningAgainLeavesTheSameFiles) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
  WriteFile(dir / "b.bmp", MakeBmp24(20, 20));
  const std::string cwd = dir.path().string();
  // Leaves a-16x12.bmp and b-16x16.bmp beside the two sources, so the second run finds four
  // pictures in the folder.
  ASSERT_EQ(Skalivo({"-s", "16x16", "."}, cwd).exitCode, 0);
  const auto once = Tree(dir.path());
  const ProcessResult again = Skalivo({"-s", "16x16", "."}, cwd);
  EXPECT_EQ(again.exitCode, 0);
  // Two of the four pictures are set aside as outputs, and the two sources are skipped because
  // their outputs exist. Without the first step the outputs would be converted too, and the folder
  // would grow with every run.
  EXPECT_NE(again.err.find("left out 2 pictures named as the outputs"), std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("0 converted, 2 skipped, 0 failed"), std::string::npos) << again.err;
  // Tree holds the bytes as well as the names, so an output written again with other contents
  // would also show.
  EXPECT_EQ(Tree(dir.path()), once);
}

// Two inputs that would write one output: the first in the list writes it,
// the other fails and says why, at every job count.
TEST(LongOptionsProcess, TwoFilesNeverShareAnOutput) {
  struct Case {
    std::vector<std::string> naming;
    const char* jobs;
    std::string output;
  } cases[] = {
      {{"--name", "{stem}.{ext}"}, "1", "out/a.bmp"},
      {{"--name", "{stem}.{ext}"}, "4", "out/a.bmp"},
      {{}, "1", "out/a-8x8.bmp"},
      {{}, "4", "out/a-8x8.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " at " + c.jobs);
    TempFolder dir;
    for (const char* folder : {"one", "two", "three"}) fs::create_directory(dir / folder);
    // The three pictures differ in size but all come out as 8 x 8, so even the default name, which
    // carries the size, is the same for all of them: a-8x8.bmp.
    WriteFile(dir / "one/a.bmp", MakeBmp24(16, 16));
    WriteFile(dir / "two/a.bmp", MakeBmp24(8, 8));
    WriteFile(dir / "three/a.bmp", MakeBmp24(12, 12));
    std::vector<std::string> args = {"-s", "8x8", "-d", "out", "-j", c.jobs};
    args.insert(args.end(), c.naming.begin(), c.naming.end());
    // The order given is neither alphabetical nor the order of creation. The winner, two/a.bmp, is
    // therefore the first on the command line and not the first by name, and with four jobs not
    // merely the first to finish.
    args.insert(args.end(), {"two", "one", "three"});
    const ProcessResult r = Skalivo(args, dir.path().string());
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_NE(r.err.find("skalivo: one/a.bmp: " + c.output + " is also the output of two/a.bmp"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skalivo: three/a.bmp: "), std::string::npos) << r.err;
    // two/a.bmp is 8 x 8 already: its output holds its own pixels, after
    // the 54 bytes of headers.
    const std::vector<uint8_t> written = ReadFile(dir / c.output);
    const std::vector<uint8_t> own = MakeBmp24(8, 8);
    // The sizes must agree before the comparison below, since std::equal takes the length from the
    // first range alone and would run past the end of a shorter second one.
    ASSERT_EQ(written.size(), own.size());
    EXPECT_TRUE(std::equal(written.begin() + 54, written.end(), own.begin() + 54));
  }
}

TEST(LongOptionsProcess, ABadFileAmongGoodOnesFailsAloneAndNamesItself) {
  TempFolder dir;
  fs::create_directory(dir / "photos");
  WriteFile(dir / "photos/a.bmp", MakeBmp24(12, 12));
  // Starts with the bytes "BA" and not "BM", so it is refused with code 11, while the empty d.bmp
  // further on has a different failure of its own.
  WriteFile(dir / "photos/b.bmp", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  WriteFile(dir / "photos/c.bmp", MakeBmp24(12, 12));
  WriteFile(dir / "photos/d.bmp", {});
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    // The second round writes into the folder the first one filled. Without --overwrite it would
    // count two skipped files in place of two converted ones.
    const ProcessResult r = Skalivo({"-s", "6x6", "--overwrite", "-j", jobs, "-d", "out", "photos"},
                                    dir.path().string());
    EXPECT_EQ(r.exitCode, 11) << r.err;  // the first failed file's code in the list's order
    EXPECT_NE(r.err.find("skalivo: photos/b.bmp: the file starts like a BMP picture but is none "
                         "(JERR_BMP_NOT)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skalivo: photos/d.bmp: the file is empty (JERR_INPUT_EMPTY)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 converted, 0 skipped, 2 failed"), std::string::npos) << r.err;
    EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"a-6x6.bmp", "c-6x6.bmp"}));
  }
}

// One file's exit status is the classic job's, also for the JPEG library's
// own fatal errors (1) among the readers' refusals.
TEST(LongOptionsProcess, OneFileEndsWithTheClassicJobsCode) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
  // The classic job makes a real JPEG first, which serves as the good input and as the source of
  // the cut one.
  ASSERT_EQ(Skalivo({"I" + (dir / "a.bmp"), "O" + (dir / "a.jpg"), "W40", "H30"}).exitCode, 0);
  std::vector<uint8_t> jpeg = ReadFile(dir / "a.jpg");
  // Keeps just the first 200 bytes, so the file begins as a JPEG and ends early.
  jpeg.resize(200);
  WriteFile(dir / "cut.jpg", jpeg);
  // BMP bytes under a JPEG name, to compare what the two command lines make of contents that do
  // not fit the extension.
  WriteFile(dir / "bm.jpg", MakeBmp24(4, 4));
  WriteFile(dir / "empty.jpg", {});
  WriteFile(dir / "tiny.bmp", MakeBmp24(1, 5));
  WriteFile(dir / "bad.bmp", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (const char* name :
       {"a.jpg", "cut.jpg", "bm.jpg", "empty.jpg", "missing.jpg", "tiny.bmp", "bad.bmp"}) {
    SCOPED_TRACE(name);
    // The classic job's own status is the expected value, so no codes are listed here and the two
    // command lines cannot drift apart unnoticed. E silences its messages; only the status is
    // used.
    const int classic =
        Skalivo({"E", "I" + (dir / name), "O" + (dir / "classic.bmp"), "W8", "H8"}).exitCode;
    const ProcessResult r = Skalivo({"-s", "8x8", "--overwrite", "-f", "bmp", dir / name});
    EXPECT_EQ(r.exitCode, classic) << r.err;
    // A file that converts needs no message. One that fails must be named with the path as it was
    // given, which is absolute here because no working folder is passed.
    if (classic != 0) {
      EXPECT_NE(r.err.find("skalivo: " + (dir / name) + ": "), std::string::npos) << r.err;
    }
  }
}

TEST(LongOptionsProcess, DryRunPrintsAndWritesNothing) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
  const ProcessResult r = Skalivo({"-n", "-s", "20x20", "-d", "out", "a.bmp"}, dir.path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The whole of standard output is compared, so in a dry run nothing but the plan line may be
  // printed there.
  EXPECT_EQ(r.out, "a.bmp -> out/a-20x15.bmp (20x15)\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.bmp"});
}

// The photo options on the command line: a portrait stored sideways
// (orientation 6) comes out upright unless told not to, and EXIF goes out
// only to say how a picture left as stored is to be shown, or when asked.
TEST(LongOptionsProcess, PhotoOptionsTurnTheStoredPictureAndChooseItsMetadata) {
  TempFolder dir;
  testing::ExifShape shape;
  // Orientation 6 means the stored picture is to be turned a quarter clockwise for viewing, so 40
  // x 30 as stored is 30 x 40 upright.
  shape.orientation = 6;
  const testing::Bytes exif = testing::ExifMarkerData(testing::MakeExif(shape).bytes);
  WriteFile(dir / "p.jpg", testing::JpegWithMarkers(40, 30, {{JPEG_APP0 + 1, exif}}));
  // The length is given because the text holds two zero bytes. Without it the string would end at
  // "Exif", and any such word in the file would count as the marker's start.
  const std::string exifStart("Exif\0\0", 6);
  struct Case {
    std::vector<std::string> options;
    const char* output;
    bool carriesExif;
  } cases[] = {
      {{}, "p-30x40.jpg", false},
      {{"--keep-metadata"}, "p-30x40.jpg", true},
      {{"--no-auto-orient"}, "p-40x30.jpg", true},
      {{"--no-auto-orient", "--strip"}, "p-40x30.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + std::string(c.carriesExif ? " with EXIF" : ""));
    // Two cases share each output name, and a file left by the earlier one would make the later
    // run skip and then be judged in its place.
    std::filesystem::remove_all(dir / "out");
    // At 100% the picture keeps its size, so the numbers in the output's name tell only whether it
    // was turned.
    std::vector<std::string> args = {"--scale", "100%", "-d", dir / "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "p.jpg");
    const ProcessResult r = Skalivo(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const testing::Bytes written = ReadFile(dir / ("out/" + std::string(c.output)));
    ASSERT_FALSE(written.empty());
    // Looks for the EXIF signature anywhere in the written file, which shows whether the marker is
    // there but not what orientation it carries.
    const bool hasExif = std::search(written.begin(), written.end(), exifStart.begin(),
                                     exifStart.end()) != written.end();
    EXPECT_EQ(hasExif, c.carriesExif);
  }
}

TEST(LongOptionsProcess, ProgressAndPhotoOptionsOnStandardError) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
  WriteFile(dir / "b.bmp", MakeBmp24(40, 30));
  const std::string cwd = dir.path().string();
  const ProcessResult always = Skalivo({"-n", "--progress", "always", "a.bmp", "b.bmp"}, cwd);
  EXPECT_NE(always.err.find("2/2 files"), std::string::npos) << always.err;
  // Standard error is a pipe here: auto shows no progress.
  const ProcessResult automatic = Skalivo({"-n", "a.bmp", "b.bmp"}, cwd);
  // Looks for the bare word "files", so a summary line that uses it would fail this as much as a
  // progress line would.
  EXPECT_EQ(automatic.err.find("files"), std::string::npos) << automatic.err;

  // The BMP made here has no metadata to keep. The option must be accepted without any message,
  // not refused or warned about.
  const ProcessResult metadata = Skalivo({"--keep-metadata", "-s", "8x8", "a.bmp"}, cwd);
  EXPECT_EQ(metadata.exitCode, 0);
  EXPECT_EQ(metadata.err, "");

  // --keep-dates gives the output the input's modification time.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "b.bmp").c_str(), times, 0), 0);
  ASSERT_EQ(Skalivo({"--keep-dates", "-s", "8x8", "b.bmp"}, cwd).exitCode, 0);
  struct stat st;
  ASSERT_EQ(::stat((dir / "b-8x6.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
}

TEST(LongOptionsProcess, RecursiveIntoAFolderKeepsTheTree) {
  TempFolder dir;
  fs::create_directories(dir / "in/2020/june");
  WriteFile(dir / "in/a.bmp", MakeBmp24(8, 8));
  WriteFile(dir / "in/2020/june/b.bmp", MakeBmp24(8, 8));
  // A file that is no picture lies in the tree. The recursive run has to pass over it without an
  // output and without failing.
  WriteFile(dir / "in/2020/notes.txt", {'x'});
  const ProcessResult r = Skalivo({"-r", "-s", "4x4", "-d", "out", "--name", "{stem}.{ext}", "in"},
                                  dir.path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The folder named on the command line is not repeated below `out`: in/2020/june/b.bmp becomes
  // 2020/june/b.bmp. It is listed first because '2' sorts before 'a'.
  EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"2020/june/b.bmp", "a.bmp"}));
}

TEST(LongOptionsProcess, JsonDescribesEachFile) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(40, 30));
  WriteFile(dir / "bad.bmp", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const ProcessResult r =
      Skalivo({"--json", "-s", "20x20", "a.bmp", "bad.bmp"}, dir.path().string());
  // The status is that of the failed file, although the one before it was converted.
  EXPECT_EQ(r.exitCode, 11);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The size is read from the output itself, so the JSON must state what was really written. The
  // source's 3654 bytes are fixed by its format: 54 bytes of headers and 30 rows of 40 x 3 = 120
  // bytes, which need no padding.
  const std::string bytes = std::to_string(ReadFile(dir / "a-20x15.bmp").size());
  // The parts are looked for separately, so other fields may stand between them, but the fields
  // within one part must keep their order.
  for (const std::string& part :
       {std::string("{\"input\":\"a.bmp\",\"output\":\"a-20x15.bmp\",\"status\":0,"
                    "\"outcome\":\"converted\",\"message\":\"\","),
        std::string("\"source_width\":40,\"source_height\":30,\"source_bytes\":3654,"),
        "\"result_width\":20,\"result_height\":15,\"result_bytes\":" + bytes + ","}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0] << "\n" << part;
  }
  EXPECT_NE(lines[1].find("\"status\":11,\"outcome\":\"failed\",\"message\":\"the file starts like "
                          "a BMP picture but is none (JERR_BMP_NOT)\""),
            std::string::npos)
      << lines[1];
}

TEST(LongOptionsProcess, QualityScalesTheJpegTables) {
  TempFolder dir;
  WriteFile(dir / "a.bmp", MakeBmp24(120, 90));
  std::map<std::string, size_t> sizes;
  for (const char* q : {"20", "75", "95"}) {
    // The box equals the picture's own size, so the three files differ by quality alone. The name
    // pattern has no placeholder, which gives each quality a file of its own.
    const ProcessResult r = Skalivo(
        {"-s", "120x90", "-f", "jpg", "-q", q, "--name", std::string("q") + q + ".jpg", "a.bmp"},
        dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sizes[q] = ReadFile(dir / (std::string("q") + q + ".jpg")).size();
  }
  // A higher quality divides the coefficients by smaller numbers, so more of them survive and the
  // file grows. Only the order of the sizes is checked, not their values.
  EXPECT_LT(sizes["20"], sizes["75"]);
  EXPECT_LT(sizes["75"], sizes["95"]);
  // Quality 75 is the classic job's file.
  ASSERT_EQ(Skalivo({"I" + (dir / "a.bmp"), "O" + (dir / "classic.jpg"), "W120", "H90"}).exitCode,
            0);
  // Compared inside EXPECT_TRUE so that a failure does not print the contents of the two files.
  EXPECT_TRUE(ReadFile(dir / "q75.jpg") == ReadFile(dir / "classic.jpg"));
}

TEST(LongOptionsProcess, HelpShowsBothCommandLines) {
  // The second set shows that help is given even when other options stand beside it and no input
  // is named.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h", "-s", "9x9"}}) {
    const ProcessResult r = Skalivo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("use filter with values:"), std::string::npos);
    EXPECT_NE(r.out.find("skalivo [OPTIONS] FILE|FOLDER..."), std::string::npos);
    EXPECT_NE(r.out.find("--shard K/N"), std::string::npos);
  }
  // The text is compared whole, with the version number written out, so a new version number needs
  // a change here too. --json does not alter this output.
  EXPECT_EQ(Skalivo({"--json", "--version"}).out, "Skalivo 2.1\n");
}

// Each option set the classic job can express gives the classic job's bytes,
// at every count of files at once.
TEST(LongOptionsProcess, OutputsEqualTheClassicJobsBytesAtEveryJobCount) {
  // The 25 cells row by row, then the divisor. The cells add up to 4 - 2 + 13 - 2 + 4 = 17, the
  // same as the divisor, so an even area keeps its brightness.
  const std::string kernel = "1,0,2,0,1,0,-1,0,-1,0,2,0,9,0,2,0,-1,0,-1,0,1,0,2,0,1,17";
  const std::string classicKernel = "F" + kernel;
  // Each pair of argument lists must ask for the same conversion. In the classic words X alone
  // goes by the width and Y alone by the height, while both together give the exact size.
  // --sharpen stands for the kernel with 10 in the middle and -1 at its four neighbours: 10 - 4 =
  // 6, the divisor.
  struct Case {
    const char* what;
    std::vector<std::string> longArgs;
    std::vector<std::string> classicArgs;
    const char* extension;
  } cases[] = {
      {"best fit", {"-s", "64x48"}, {"W64", "H48", "B"}, "bmp"},
      {"at least, as JPEG",
       {"-s", "50x50", "--fit", "atleast", "-f", "jpg"},
       {"W50", "H50", "L"},
       "jpg"},
      {"width, as TGA", {"-s", "70x", "-f", "tga"}, {"W70", "X"}, "tga"},
      {"height", {"-s", "x33"}, {"H33", "Y"}, "bmp"},
      {"exact and sharpened",
       {"-s", "31x47", "--fit", "exact", "--sharpen"},
       {"W31", "H47", "X", "Y", "F0,0,0,0,0,0,0,-1,0,0,0,-1,10,-1,0,0,0,-1,0,0,0,0,0,0,0,6"},
       "bmp"},
      {"a kernel of its own, enlarged",
       {"-s", "300x300", "--kernel", kernel, "-f", "jpg"},
       {"W300", "H300", classicKernel},
       "jpg"},
  };
  TempFolder dir;
  fs::create_directory(dir / "in");
  std::vector<std::string> inputs;
  // More files than the most jobs, one of them large enough that its passes
  // are cut into bands for however many threads they get.
  for (int i = 0; i < 9; ++i) {
    const std::string name = "in/p" + std::to_string(i) + ".bmp";
    // Widths run from 97 to 201 in steps of 13, so many rows do not fill a multiple of four bytes
    // and need padding: 97 pixels take 291 bytes, stored as 292.
    WriteFile(dir / name, i == 4 ? MakeBmp24(1201, 907) : MakeBmp24(97 + 13 * i, 61 + 7 * i));
    inputs.push_back(name);
  }
  // A real photograph too, when the shared pictures are there.
  if (fs::exists(kPictures + "/src-canon-1280.jpg")) {
    fs::copy_file(kPictures + "/src-canon-1280.jpg", dir / "in/photo.jpg");
    inputs.push_back("in/photo.jpg");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keyed by the name without folder or extension, as the batch names its outputs by {stem} too.
    // Inputs added to this test need distinct stems, or one would hide another here.
    std::map<std::string, std::vector<uint8_t>> classic;
    for (const std::string& input : inputs) {
      const std::string out = dir / ("classic." + std::string(c.extension));
      std::vector<std::string> args = {"I" + (dir / input), "O" + out};
      args.insert(args.end(), c.classicArgs.begin(), c.classicArgs.end());
      const ProcessResult r = Skalivo(args);
      ASSERT_EQ(r.exitCode, 0) << input << ": " << r.err;
      // Read at once, because the next input's job writes to the same path.
      classic[fs::path(input).stem().string()] = ReadFile(out);
    }
    for (const char* jobs : {"1", "3", "8"}) {
      SCOPED_TRACE(jobs);
      // With the outputs of the previous job count still there, this run would skip them all and
      // the comparison would look at old files.
      fs::remove_all(dir / "out");
      // --strip: the photograph's colour profile is kept by default, and the
      // classic job writes none.
      std::vector<std::string> args = c.longArgs;
      args.insert(args.end(), {"--strip", "-j", jobs, "-d", dir / "out", "--name",
                               std::string("{stem}.") + c.extension, dir / "in"});
      const ProcessResult r = Skalivo(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      for (const auto& [stem, bytes] : classic) {
        // The loop goes over the classic results, so an output the batch failed to write is found
        // as a difference.
        EXPECT_TRUE(ReadFile(dir / ("out/" + stem + "." + c.extension)) == bytes) << stem;
      }
    }
  }
}

// GNU parallel running every share of a folder on this machine leaves the
// same files as one batch, and the shares' JSON lines name each file once.
TEST(LongOptionsProcess, GnuParallelOverSharesEqualsOneBatch) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (Debian: apt-get install parallel)";
  }
  TempFolder dir;
  fs::create_directories(dir / "in/sub");
  for (int i = 0; i < 11; ++i) {
    // Numbers 0, 3, 6 and 9 go into the subfolder and the other seven beside it, so the shares
    // have to cut up a tree and not one flat folder.
    const std::string name = (i % 3 == 0 ? "in/sub/f" : "in/f") + std::to_string(i) + ".bmp";
    WriteFile(dir / name, MakeBmp24(30 + i, 20 + i));
  }
  const ProcessResult one = Skalivo({"-r", "-s", "16x16", "-d", dir / "one", dir / "in"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // Parallel puts 0, 1, 2 and 3 in place of {}, so the shares count from zero: 0/4 to 3/4. All
  // four write into the same folder, `shared`. The paths stand in single quotes for the shell, so
  // they must not hold one themselves.
  const std::string command = "cd '" + dir.path().string() + "' && parallel -j 4 '" + kProgram +
                              "' --shard {}/4 --json -r -s 16x16 -d shared in ::: 0 1 2 3 "
                              "> shares.json 2> shares.err";
  // GNU parallel ends with 0 only when every job did, so this also checks the status of each
  // share.
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "shares.err").size();
  EXPECT_EQ(Tree(dir / "shared"), Tree(dir / "one"));
  const std::vector<uint8_t> json = ReadFile(dir / "shares.json");
  const std::vector<std::string> lines = Lines(std::string(json.begin(), json.end()));
  std::vector<std::string> inputs;
  for (const std::string& line : lines) {
    // 9 is the length of the searched text "input":" with its quotes, so `start` is the first
    // character of the path. The path is taken up to the next quote, which holds for these names
    // because none contains an escaped one.
    const size_t start = line.find("\"input\":\"") + 9;
    inputs.push_back(line.substr(start, line.find('"', start) - start));
  }
  std::sort(inputs.begin(), inputs.end());
  // Together with the check below this means each of the 11 files was named exactly once. Sorting
  // comes first because adjacent_find sees only equal neighbours.
  EXPECT_EQ(inputs.size(), 11u);
  EXPECT_EQ(std::adjacent_find(inputs.begin(), inputs.end()), inputs.end());
}

// Like Skalivo, but for runs that need an environment or a file size limit. The texts are taken
// after Wait, so they are those of the ended process.
ProcessResult RunWith(const std::vector<std::string>& args,
                      const testing::ProcessOptions& options) {
  testing::ChildProcess child(kProgram, args, options);
  ProcessResult r;
  r.exitCode = child.Wait();
  r.out = child.out();
  r.err = child.err();
  return r;
}

// A JPEG output is encoded while the column pass makes its rows on several
// threads (the trace shows the stage), and is the single thread's file byte
// for byte, in the classic job and the batch alike: reducing, enlarging, odd
// sizes, the shared photograph when it is there. A file size limit reached
// mid-way fails the job as on one thread and leaves the old file whole.
TEST(LongOptionsProcess, JpegOutputsAreTheSameAtEveryThreadCount) {
  TempFolder dir;
  fs::create_directory(dir / "in");
  // Neither 1201 nor 907 is a multiple of 8, so the blocks at the right and bottom edges of a JPEG
  // of this size are only partly filled.
  WriteFile(dir / "in/odd.bmp", MakeBmp24(1201, 907));
  ASSERT_EQ(
      Skalivo({"I" + (dir / "in/odd.bmp"), "O" + (dir / "in/made.jpg"), "W1201", "H907", "X", "Y"})
          .exitCode,
      0);
  // Names relative to the test's folder. The shared photograph is added as an absolute path, and
  // the leading '/' is what tells the two kinds apart further down.
  std::vector<std::string> inputs = {"in/odd.bmp", "in/made.jpg"};
  if (fs::exists(kPictures + "/big-phone.jpg")) inputs.push_back(kPictures + "/big-phone.jpg");
  const auto traced = [](int threads) {
    testing::ProcessOptions options;
    options.environment = {{"SKALIVO_THREADS", std::to_string(threads)}, {"SKALIVO_TRACE", "1"}};
    return options;
  };
  const std::string overlapped = "skalivo-stage columns+encode ";
  // For the 1201 x 907 pictures the first box is limited by its height (about 397 x 300), the
  // second is filled exactly, out of proportion, and the third enlarges, limited by its width
  // (about 2001 x 1511).
  struct Box {
    const char* w;
    const char* h;
    const char* fit;  // the classic job's
    const char* longFit;
  } boxes[] = {
      {"400", "300", "B", "best"}, {"333", "251", "X", "exact"}, {"2001", "1601", "B", "best"}};
  for (const std::string& input : inputs) {
    const std::string in = input.front() == '/' ? input : dir / input;
    for (const Box& b : boxes) {
      // The photograph, at 12 MP, is reduced to the benchmark's box only.
      if (input.front() == '/' && &b != &boxes[0]) continue;
      SCOPED_TRACE(input + " " + b.w + "x" + b.h);
      std::vector<std::string> classic = {"I" + in, "O" + (dir / "classic.jpg"),
                                          std::string("W") + b.w, std::string("H") + b.h, b.fit};
      // The exact size takes both letters in the classic job; X alone would go by the width.
      if (std::string(b.fit) == "X") classic.push_back("Y");
      testing::Bytes alone;
      // 1 has to stay first in this list: that round fills `alone`, the file each later round and
      // each batch run is compared with.
      for (const int threads : {1, 2, 5, 15}) {
        SCOPED_TRACE(threads);
        // Removed so that a job that wrote nothing cannot pass with the previous round's file.
        fs::remove(dir / "classic.jpg");
        const ProcessResult r = RunWith(classic, traced(threads));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Checked in both directions. With one thread the overlapped stage must not appear, and
        // with more it must, or equal bytes would say nothing about the threaded path.
        EXPECT_EQ(r.err.find(overlapped) != std::string::npos, threads > 1) << r.err;
        const testing::Bytes bytes = ReadFile(dir / "classic.jpg");
        if (threads == 1) alone = bytes;
        EXPECT_TRUE(bytes == alone);
        fs::remove_all(dir / "out");
        const ProcessResult batch =
            RunWith({"-s", std::string(b.w) + "x" + b.h, "--fit", b.longFit, "-f", "jpg", "--strip",
                     "-d", dir / "out", "--name", "{stem}.jpg", in},
                    traced(threads));
        ASSERT_EQ(batch.exitCode, 0) << batch.err;
        EXPECT_EQ(batch.err.find(overlapped) != std::string::npos, threads > 1) << batch.err;
        EXPECT_TRUE(ReadFile(dir / ("out/" + fs::path(in).stem().string() + ".jpg")) == alone);
      }
    }
  }

  const testing::Bytes old = {'o', 'l', 'd'};
  std::string told;
  for (const int threads : {1, 5}) {
    SCOPED_TRACE(threads);
    // Put back before each round, so that each thread count has an old file of its own to leave
    // alone.
    WriteFile(dir / "full.jpg", old);
    testing::ProcessOptions options = traced(threads);
    // 100000 lies between 65536 and 131072: a first block of 64 KiB still fits and a second does
    // not, so the write fails after part of the picture is out. The output must stay large enough
    // to pass the limit.
    options.fileSizeLimit = 100000;  // past the first 64 KiB the stream gives
    const ProcessResult r = RunWith(
        {"I" + (dir / "in/odd.bmp"), "O" + (dir / "full.jpg"), "W2400", "H2400", "B"}, options);
    EXPECT_EQ(r.exitCode, 12) << r.err;
    std::string messages;
    for (const std::string& line : Lines(r.err)) {
      // The trace lines share standard error with the messages and differ with the thread count,
      // so they are taken out before the texts are compared.
      if (line.rfind("skalivo-stage ", 0) != 0) messages += line + "\n";
    }
    // The single thread's messages become the measure for the other round. The check that they are
    // not empty keeps two silent failures from counting as equal.
    if (threads == 1) told = messages;
    EXPECT_EQ(messages, told);
    EXPECT_FALSE(told.empty());
    EXPECT_TRUE(ReadFile(dir / "full.jpg") == old);
    // A name that starts with a dot would be a partial output left behind by the failed write.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_NE(e.path().filename().string().front(), '.') << "left beside it: " << e.path();
    }
  }
}

}  // namespace
}  // namespace skalivo
