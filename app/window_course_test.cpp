/*
 * Runs the window course on the console window system, so no display is needed. RunWindowCourse
 * returns only when its modal run ends, so a test that works the main window sets a modal hook
 * first, and the hook ends by pressing Esc. Errors and modal runs are recorded by the system and
 * checked afterwards. Other tests call the argument reading and the work area query directly.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/start_up.h"
#include "generated/skalivo_version.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "platform/console/console_backend.h"
#include "resources/control_ids.h"

namespace skalivo {
namespace {

// Each test gets a new system, so its records start empty.
class WindowCourseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
    system.SetPrintErrors(false);
  }

  ConsoleWindowSystem system;
};

TEST_F(WindowCourseTest, RunsTheStartedMainWindowModallyWithErrorNotices) {
  // Expectations inside a hook that is never called would pass unnoticed.
  bool hookRan = false;
  system.SetModalHook([&](ConsoleWindow& main) {
    hookRan = true;
    EXPECT_EQ(main.dialog().id, ids::kMainTemplate);
    EXPECT_EQ(main.Title(), kProgramTitle);
    EXPECT_EQ(main.Text(ids::kWidthField), "1024");
    EXPECT_TRUE(main.IsChecked(ids::kBestFit));
    // A reported error becomes the window system's error notice.
    main.Drop({"/a.jpg", "/b.jpg"});
    main.ChooseMenu(ids::kAboutCommand);
    main.PressEscape();
    EXPECT_TRUE(main.closed());
  });
  EXPECT_EQ(RunWindowCourse(system), 0);
  EXPECT_TRUE(hookRan);
  // The two files dropped while Multi is off give this one notice.
  EXPECT_EQ(system.errors(), std::vector<std::string>{msg::kOnlyOneName});
  EXPECT_EQ(system.modalsRun(), (std::vector<int>{ids::kMainTemplate, ids::kAboutTemplate}));

  // Once the course is over, errors no longer go to its windows.
  testing::internal::CaptureStderr();
  ProgramErrorSink().ShowError("after the course");
  const std::string printed = testing::internal::GetCapturedStderr();
  // Still the one notice from the drop: the new error went to standard error instead.
  EXPECT_EQ(system.errors().size(), 1u);
  EXPECT_NE(printed.find("after the course"), std::string::npos);
}

// `skalivo --window FILE...`: one file is the input, several stand in the
// Multi list.
TEST_F(WindowCourseTest, OpensWithTheFilesItWasGiven) {
  system.SetModalHook([](ConsoleWindow& main) {
    EXPECT_EQ(main.Text(ids::kInputField), "/photos/one.jpg");
    // A single file is also put in as the output.
    EXPECT_EQ(main.Text(ids::kOutputField), "/photos/one.jpg");
    EXPECT_FALSE(main.IsChecked(ids::kMulti));
    main.PressEscape();
  });
  EXPECT_EQ(RunWindowCourse(system, {"/photos/one.jpg"}), 0);

  system.SetModalHook([](ConsoleWindow& main) {
    EXPECT_TRUE(main.IsChecked(ids::kMulti));
    EXPECT_FALSE(main.IsEnabled(ids::kInputField));
    EXPECT_EQ(main.Text(ids::kInputField), "");
    main.PressEscape();
  });
  EXPECT_EQ(RunWindowCourse(system, {"/photos/a.jpg", "/photos/b.bmp"}), 0);
  EXPECT_TRUE(system.errors().empty());
}

TEST(WindowCourseFilesTest, OnlyTheWindowFormGivesFiles) {
  using Files = std::optional<std::vector<std::string>>;
  // An empty list means the window form without files, while nothing means another form. Only a
  // "--" right after "--window" is dropped, so a second "--window" there is a file name.
  const struct {
    std::vector<std::string> words;
    Files files;
  } cases[] = {
      {{"--window"}, Files{std::vector<std::string>{}}},
      {{"--window", "a.jpg"}, Files{{"a.jpg"}}},
      {{"--window", "a.jpg", "-b.jpg"}, Files{{"a.jpg", "-b.jpg"}}},
      {{"--window", "--", "--window"}, Files{{"--window"}}},
      {{"Ia.jpg", "--window"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // back() must not be called on the row without words.
    EXPECT_EQ(WindowCourseFiles(c.words), c.files) << (c.words.empty() ? "" : c.words.back());
  }
}

TEST_F(WindowCourseTest, WorkAreaThatCannotBeHadIsReported) {
  system.SetWorkArea(std::nullopt);
  // The course reports the failure and still runs to its normal end.
  EXPECT_EQ(RunWindowCourse(system), 0);
  EXPECT_EQ(system.errors(), std::vector<std::string>{msg::kGettingScreenSize});
}

TEST_F(WindowCourseTest, WorkAreaLosesSeventeenPixelsAtTheBottom) {
  system.SetWorkArea(Rect{0, 0, 1024, 768});
  // Only the bottom edge moves: 768 - 17 = 751, and below 1040 - 17 = 1023, also when the area
  // does not start at 0.
  EXPECT_EQ(QueryWorkArea(system), (Rect{0, 0, 1024, 751}));
  system.SetWorkArea(Rect{100, 40, 1920, 1040});
  EXPECT_EQ(QueryWorkArea(system), (Rect{100, 40, 1920, 1023}));
  EXPECT_TRUE(system.errors().empty());
}

}  // namespace
}  // namespace skalivo
