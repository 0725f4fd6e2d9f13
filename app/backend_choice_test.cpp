/*
 * Checks which system a job's windows and boxes reach, using a fake screen that counts probes and
 * openings and console systems that record notices and questions. The first test covers the pure
 * choice from the arguments, the next group drives the on-demand system directly, and the last
 * runs whole jobs on picture files in a temporary folder. ScreenDouble stands for the screen:
 * FakeScreen owns it and hands out forwarding objects, so its records can be read after a job has
 * destroyed the system it was given.
 */
#include "app/backend_choice.h"

#include <gtest/gtest.h>

#include "image/error_report.h"
#include "image/formats/jpeg_format.h"
#include "image/run_status.h"
#include "resources/control_ids.h"
#include "resources/templates.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::MakeBmp24;
using testing::TempFolder;
using testing::WriteFile;

// With a display the choice follows mayShow; without one it is the console for every row.
// ChooseJobBackend is given the display answer directly, so no screen is needed.
TEST(BackendChoice, QtOnlyForAJobThatMayShowAWindowAndHasADisplay) {
  struct Case {
    std::vector<std::string> words;
    bool mayShow;
  } cases[] = {
      {{"Ia.bmp", "Ob.bmp", "W4", "H4"}, false},
      // Questions and error boxes arise later and are made on demand.
      {{"Ia.bmp", "Ob.bmp", "C", "T", "D"}, false},
      {{"E", "Inone.bmp"}, false},
      {{"Ia.bmp", "VI"}, true},
      {{"VI"}, true},  // shows nothing yet, but the run may show the input
      {{"Ia.bmp", "Ob.bmp", "vo"}, true},
      {{"?"}, true},
      {{"W10", "?", "Ia.bmp"}, true},
      {{"X", "VO", "Y"}, true},
  };
  for (const Case& c : cases) {
    const ParsedArguments parsed = ParseArguments(c.words);
    SCOPED_TRACE(c.words.front() + " ... (" + std::to_string(c.words.size()) + " words)");
    EXPECT_EQ(JobMayShowWindows(parsed), c.mayShow);
    EXPECT_EQ(ChooseJobBackend(parsed, true), c.mayShow ? Backend::kQt : Backend::kConsole);
    EXPECT_EQ(ChooseJobBackend(parsed, false), Backend::kConsole);
  }
}

// A console system standing in for the screen: it counts the windows made on
// it and says it has a display, so the about box is run there.
class ScreenDouble : public ConsoleWindowSystem {
 public:
  // Quiet and unattended: notices and questions are kept in lists for the tests instead of being
  // printed or waiting for a person.
  ScreenDouble() {
    SetPrintErrors(false);
    SetQuestionPolicy(QuestionPolicy::kRecordOnly);
  }
  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog,
                                       WindowEvents* events) override {
    ++windowsMade;
    return ConsoleWindowSystem::CreateWindow(dialog, events);
  }
  // These calls, made by the job itself, do not add to FakeScreen's probes, which count only the
  // questions put to the JobScreen.
  bool HasDisplay() override { return true; }
  int windowsMade = 0;
};

// Counts what is asked of it; the system it opens stays readable after the
// job has ended with it.
class FakeScreen : public JobScreen {
 public:
  explicit FakeScreen(bool display) : display_(display) {}
  bool HasDisplay() override {
    ++probes;
    return display_;
  }
  std::unique_ptr<WindowSystem> Open() override {
    ++opens;
    // A new wrapper for each opening: whoever asked owns and destroys it, while double_ stays with
    // the FakeScreen.
    auto system = std::make_unique<Forwarding>(double_);
    return system;
  }
  ScreenDouble& opened() { return double_; }
  int probes = 0;
  int opens = 0;

 private:
  // Hands every call to the double, which outlives it.
  class Forwarding : public WindowSystem {
   public:
    explicit Forwarding(ScreenDouble& to) : to_(to) {}
    std::unique_ptr<Window> CreateWindow(const DialogTemplate& d, WindowEvents* e) override {
      return to_.CreateWindow(d, e);
    }
    void RunModal(Window& w, const std::function<void()>& onStart) override {
      to_.RunModal(w, onStart);
    }
    void ShowErrorNotice(std::string_view text) override { to_.ShowErrorNotice(text); }
    bool AskYesNo(Window* owner, std::string_view text) override {
      return to_.AskYesNo(owner, text);
    }
    void ShowInformation(Window* owner, std::string_view title, std::string_view text) override {
      to_.ShowInformation(owner, title, text);
    }
    void ShowFieldRefusal(Window* owner, std::string_view text) override {
      to_.ShowFieldRefusal(owner, text);
    }
    std::vector<std::string> OpenFilesDialog(Window* owner,
                                             const FileDialogOptions& options) override {
      return to_.OpenFilesDialog(owner, options);
    }
    SettingsStore& Settings() override { return to_.Settings(); }
    std::optional<std::string> OpenFileDialog(Window* owner,
                                              const FileDialogOptions& options) override {
      return to_.OpenFileDialog(owner, options);
    }
    void ShowContextMenu(Window* owner, const MenuTemplate& menu, const std::vector<bool>& enabled,
                         int x, int y) override {
      to_.ShowContextMenu(owner, menu, enabled, x, y);
    }
    std::optional<Rect> WorkArea() override { return to_.WorkArea(); }
    std::shared_ptr<ScreenBitmap> MakeBitmap(int w, int h, int64_t stride,
                                             const uint8_t* rows) override {
      return to_.MakeBitmap(w, h, stride, rows);
    }
    bool StartWorker(std::function<void()> routine) override {
      return to_.StartWorker(std::move(routine));
    }
    bool HasDisplay() override { return to_.HasDisplay(); }

   private:
    ScreenDouble& to_;
  };

  bool display_;
  ScreenDouble double_;
};

class BoxesOnDemandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.SetPrintErrors(false);
    // Questions without a scripted answer come back as No under this policy, which the tests below
    // rely on.
    console.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
  }
  ConsoleWindowSystem console;
};

TEST_F(BoxesOnDemandTest, WindowsStayOnTheConsoleAndNeverOpenTheScreen) {
  FakeScreen screen(true);
  BoxesOnDemandWindowSystem system(console, screen);
  auto viewer = system.CreateWindow(ViewerTemplate(), nullptr);
  viewer->Show(true);
  // Two rows at a stride of 6 bytes, as passed to MakeBitmap below.
  const std::vector<uint8_t> rows(12, 0);
  EXPECT_NE(system.MakeBitmap(2, 2, 6, rows.data()), nullptr);
  EXPECT_EQ(system.WorkArea(), console.WorkArea());
  EXPECT_FALSE(system.HasDisplay());
  // Neither count can be negative, so a sum of 0 means no probe and no opening, even after a
  // window was shown.
  EXPECT_EQ(screen.probes + screen.opens, 0);
  EXPECT_EQ(screen.opened().windowsMade, 0);
}

TEST_F(BoxesOnDemandTest, FirstBoxOpensTheScreenOnceAndEveryBoxGoesThere) {
  FakeScreen screen(true);
  BoxesOnDemandWindowSystem system(console, screen);
  auto main = system.CreateWindow(MainWindowTemplate(), nullptr);
  // The double exists before the screen is opened, so the answer can be set up in advance. Only
  // the screen has a Yes: had the question gone to the console, it would have come back as No.
  screen.opened().ScriptAnswers({true});
  system.ShowErrorNotice("Error opening 'a.bmp'");
  // The owner given is a console window; the wrapper replaces it with null on the way to the
  // screen.
  EXPECT_TRUE(system.AskYesNo(main.get(), "Save 'b.bmp'?"));
  system.ShowErrorNotice("JERR_BMP_NOT");
  EXPECT_EQ(screen.opens, 1);
  EXPECT_EQ(screen.opened().errors(),
            (std::vector<std::string>{"Error opening 'a.bmp'", "JERR_BMP_NOT"}));
  EXPECT_EQ(screen.opened().questions(), (std::vector<std::string>{"Save 'b.bmp'?"}));
  EXPECT_TRUE(console.errors().empty());
  EXPECT_TRUE(console.questions().empty());
}

// The counterpart of the test above: two boxes, one probe, no opening, and both texts in the
// console's lists.
TEST_F(BoxesOnDemandTest, WithoutADisplayBoxesKeepTheirConsoleForm) {
  FakeScreen screen(false);
  BoxesOnDemandWindowSystem system(console, screen);
  system.ShowErrorNotice("Error opening 'a.bmp'");
  EXPECT_FALSE(system.AskYesNo(nullptr, "Overwrite 'b.bmp'?"));
  EXPECT_EQ(screen.probes, 1);  // asked once, not for every box
  EXPECT_EQ(screen.opens, 0);
  EXPECT_EQ(console.errors(), (std::vector<std::string>{"Error opening 'a.bmp'"}));
  EXPECT_EQ(console.questions(), (std::vector<std::string>{"Overwrite 'b.bmp'?"}));
}

// Whole jobs, run in this process against the fake screen.
class JobBackendTest : public BoxesOnDemandTest {
 protected:
  // This override replaces the base version for the test framework, so the console is set up by
  // calling it explicitly.
  void SetUp() override {
    BoxesOnDemandTest::SetUp();
    WriteFile(dir / "photo.bmp", MakeBmp24(8, 6));
  }
  TempFolder dir;
};

TEST_F(JobBackendTest, ScreenIsOpenedOnlyForWindowsOrBoxesAndOnlyWithADisplay) {
  const std::string in = "I" + (dir / "photo.bmp");
  const std::string missing = "I" + (dir / "none.bmp");
  // Probes come from two places: the choice at the start, for jobs with a viewer or "?", and the
  // first box of other jobs. So "viewer, no display" probes once and opens nothing, while the
  // missing input with a display probes and opens once for its notice, with its windows still on
  // the console. Silenced errors raise no box, hence no probe, though the status stays 7.
  struct Case {
    const char* what;
    std::vector<std::string> words;
    bool display;
    int exitCode;
    int probes;
    int opens;
    bool windowsOnScreen;
    size_t errorsOnScreen;
    size_t errorsOnConsole;
  } cases[] = {
      {"no viewers", {in, "O" + (dir / "a.bmp"), "W4", "H4"}, true, 0, 0, 0, false, 0, 0},
      {"viewer", {in, "O" + (dir / "b.bmp"), "VI", "W4"}, true, 0, 1, 1, true, 0, 0},
      {"viewer, no display", {in, "O" + (dir / "c.bmp"), "VO"}, false, 0, 1, 0, false, 0, 0},
      {"about box", {"?"}, true, 0, 1, 1, true, 0, 0},
      {"error box on demand", {missing, "O" + (dir / "d.bmp")}, true, 7, 1, 1, false, 1, 0},
      {"error line, no display", {missing, "O" + (dir / "e.bmp")}, false, 7, 1, 0, false, 0, 1},
      {"errors silenced", {"E", missing, "O" + (dir / "f.bmp")}, true, 7, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh systems for each row, so that counts and recorded errors do not carry over.
    ConsoleWindowSystem jobConsole;
    jobConsole.SetPrintErrors(false);
    jobConsole.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
    FakeScreen screen(c.display);
    EXPECT_EQ(RunJobOnChosenBackend(c.words, jobConsole, screen), c.exitCode);
    EXPECT_EQ(screen.probes, c.probes);
    EXPECT_EQ(screen.opens, c.opens);
    EXPECT_EQ(screen.opened().windowsMade > 0, c.windowsOnScreen);
    EXPECT_EQ(screen.opened().errors().size(), c.errorsOnScreen);
    EXPECT_EQ(jobConsole.errors().size(), c.errorsOnConsole);
  }
}

TEST_F(JobBackendTest, AboutBoxOnTheScreenAndQuestionsOnDemand) {
  FakeScreen about(true);
  EXPECT_EQ(RunJobOnChosenBackend({"?"}, console, about), 0);
  // The about box is the only window the job runs modally; opened() can still be asked, though the
  // job's system is gone.
  EXPECT_EQ(about.opened().modalsRun(), (std::vector<int>{ids::kAboutTemplate}));

  // "Overwrite '%s'?" of a job without viewers: the job's windows stay on
  // the console, the question alone goes to the screen (answered No here).
  FakeScreen asked(true);
  const std::string out = dir / "out.bmp";
  // A 3 by 3 picture cannot be mistaken for the result, which would be made from the 8 by 6 photo
  // at width 4; unchanged bytes prove the No was obeyed.
  const std::vector<uint8_t> old = MakeBmp24(3, 3);
  WriteFile(out, old);
  EXPECT_EQ(
      RunJobOnChosenBackend({"I" + (dir / "photo.bmp"), "O" + out, "T", "W4"}, console, asked), 0);
  EXPECT_EQ(asked.opened().windowsMade, 0);
  ASSERT_EQ(asked.opened().questions().size(), 1u);
  EXPECT_EQ(asked.opened().questions()[0], "Overwrite '" + out + "'?");
  EXPECT_EQ(testing::ReadFile(out), old);
  EXPECT_TRUE(console.questions().empty());
}

}  // namespace
}  // namespace skalivo
