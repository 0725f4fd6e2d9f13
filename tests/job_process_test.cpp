// Command-line jobs run as a user runs them: the built program as a process,
// judged by its exit status, its messages and the files it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "image/messages.h"
#include "tests/test_files.h"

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
    EXPECT_NE(r.out.find("Skalivo Version 2.1"), std::string::npos) << word;
    EXPECT_NE(r.out.find("use filter with values:"), std::string::npos) << word;
  }
  // VI acts as it is read: its failure is told before a later "?" ends the job.
  TempFolder dir;
  const ProcessResult view = Job({"I" + (dir / "none.bmp"), "VI", "?"});
  EXPECT_EQ(view.exitCode, 0);
  EXPECT_NE(view.err.find("Error opening '" + (dir / "none.bmp")), std::string::npos) << view.err;
  const ProcessResult v = Job({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "Skalivo 2.1\n");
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
  for (const char* copy : {"alone/skalivo", "prefix/bin/skalivo"}) {
    fs::copy_file(kProgram, dir.path() / copy);
  }
  fs::copy_file(module, dir.path() / "planted/libskalivo_qt.so");
  fs::copy_file(module, dir.path() / "prefix/lib/skalivo/modules/libskalivo_qt.so");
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

}  // namespace
}  // namespace skalivo
