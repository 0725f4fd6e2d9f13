#include "app/main_window.h"

#include <gtest/gtest.h>

#include "app/file_notice.h"
#include "conversion/conversion.h"

#include "generated/skalivo_version.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "platform/console/console_backend.h"
#include "resources/control_ids.h"
#include "resources/templates.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/main_window_fixture.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

class MainWindowTest : public testing::MainWindowFixture {
 protected:
  // The window course's messages: error boxes in words.
  void SetUp() override {
    main.SetNoticesInWords(true);
    MainWindowFixture::SetUp();
  }
  ConsoleWindow& Console(Window& window) { return static_cast<ConsoleWindow&>(window); }
  bool Visible(ViewerWindow& v) { return v.window().IsVisible(); }
};

TEST_F(MainWindowTest, StartSetsTheDefaults) {
  EXPECT_EQ(w().Title(), kProgramTitle);
  EXPECT_EQ(w().Text(ids::kVersionText), std::string("Version ") + kVersion);
  EXPECT_EQ(w().Text(ids::kWidthField), "1024");
  EXPECT_EQ(w().Text(ids::kHeightField), "768");
  for (int id : {ids::kDisplayInput, ids::kDisplayOutput, ids::kBestFit, ids::kWarnOnOverwrite,
                 ids::kConfirmSave}) {
    EXPECT_TRUE(w().IsChecked(id)) << id;
  }
  for (int id : {ids::kFitWidth, ids::kFitHeight, ids::kAtLeast, ids::kMulti, ids::kApplyFilter,
                 ids::kDeleteOriginal}) {
    EXPECT_FALSE(w().IsChecked(id)) << id;
  }
  EXPECT_EQ(w().windowMenu(), (std::vector<std::pair<int, std::string>>{
                                  {ids::kAboutCommand, AboutMenuText()},
                                  {ids::kPreferencesCommand, PreferencesMenuText()}}));
  EXPECT_FALSE(main.listWindow().IsVisible());
  EXPECT_FALSE(main.filterWindow().window().IsVisible());
  EXPECT_EQ(w().cursor(), CursorKind::kArrow);
  EXPECT_EQ(w().focus(), ids::kInputField);
}

TEST_F(MainWindowTest, SeveralFilesOpenedStandInTheMultiListInTheirOrder) {
  main.OpenFiles({"/p/b.jpg", "/p/a.jpg", "/p/c.tga"});
  Window& list = main.listWindow();
  ASSERT_EQ(list.ListCount(ids::kBatchList), 3);
  EXPECT_EQ(list.ListText(ids::kBatchList, 0), "/p/b.jpg");
  EXPECT_EQ(list.ListText(ids::kBatchList, 2), "/p/c.tga");
  EXPECT_TRUE(list.IsVisible());
  EXPECT_TRUE(w().IsChecked(ids::kMulti));
  EXPECT_FALSE(w().IsEnabled(ids::kInputField));
}

// Each case starts from the states given ("Width", "Height", "Best Fit",
// "AtLeast"), clicks one toggle and expects the four states after it.
TEST_F(MainWindowTest, FitInterlock) {
  struct Fits {
    bool width, height, bestFit, atLeast;
    bool operator==(const Fits&) const = default;
  };
  struct Case {
    Fits before;
    int clicked;
    Fits after;
  };
  const Fits kBest{false, false, true, false};
  const Fits kLeast{false, false, false, true};
  const Fits kWidth{true, false, false, false};
  const Fits kHeight{false, true, false, false};
  const Fits kBoth{true, true, false, false};
  const Case cases[] = {
      {kBest, ids::kFitWidth, kWidth},
      {kWidth, ids::kFitWidth, kBest},
      {kBest, ids::kFitHeight, kHeight},
      {kHeight, ids::kFitHeight, kBest},
      {kWidth, ids::kFitHeight, kBoth},
      {kBoth, ids::kFitWidth, kHeight},  // Height still on: no Best Fit
      {kBoth, ids::kFitHeight, kWidth},
      {kLeast, ids::kFitWidth, kWidth},
      {kBest, ids::kBestFit, kLeast},  // Best Fit off turns AtLeast on
      {kBoth, ids::kBestFit, kBest},
      {kLeast, ids::kAtLeast, kBest},  // AtLeast off turns Best Fit on
      {kBoth, ids::kAtLeast, kLeast},
      {kBest, ids::kAtLeast, kLeast},
      {kLeast, ids::kBestFit, kBest},
  };
  auto set = [&](const Fits& f) {
    w().SetChecked(ids::kFitWidth, f.width);
    w().SetChecked(ids::kFitHeight, f.height);
    w().SetChecked(ids::kBestFit, f.bestFit);
    w().SetChecked(ids::kAtLeast, f.atLeast);
  };
  auto get = [&] {
    return Fits{w().IsChecked(ids::kFitWidth), w().IsChecked(ids::kFitHeight),
                w().IsChecked(ids::kBestFit), w().IsChecked(ids::kAtLeast)};
  };
  int index = 0;
  for (const Case& c : cases) {
    set(c.before);
    w().Click(c.clicked);
    EXPECT_TRUE(get() == c.after) << "case " << index;
    ++index;
  }

  // From the start, every sequence of clicks leaves exactly one choice: a
  // size fit, Best Fit alone, or AtLeast alone.
  const int toggles[] = {ids::kFitWidth, ids::kFitHeight, ids::kBestFit, ids::kAtLeast};
  for (int sequence = 0; sequence < 4 * 4 * 4 * 4 * 4; ++sequence) {
    set(kBest);
    for (int n = sequence, step = 0; step < 5; ++step, n /= 4) {
      w().Click(toggles[n % 4]);
      const Fits f = get();
      const bool sizeFit = (f.width || f.height) && !f.bestFit && !f.atLeast;
      ASSERT_TRUE(sizeFit || f == kBest || f == kLeast) << "sequence " << sequence;
    }
  }
}

// Execute takes the fields in a fixed order and stops at the first one refused: what comes before
// it is stored, while the refused field and what comes after it keep their old values.
TEST_F(MainWindowTest, RefusedNumbersAndWhatStaysStored) {
  struct Case {
    const char* width;
    const char* height;
    std::string refusal;  // empty: taken
    int focus;
  };
  // The lower limits differ: a width may be 2, a height must be at least 3. So "2" is accepted as
  // a width and refused as a height, and 999999 is the largest value taken.
  const Case cases[] = {
      {"abc", "480", msg::kNotPositiveInteger, ids::kWidthField},
      {"", "480", msg::kNotPositiveInteger, ids::kWidthField},
      {"-5", "480", msg::kNotPositiveInteger, ids::kWidthField},
      {"640x", "480", msg::kNotPositiveInteger, ids::kWidthField},
      {"1", "480", "Please enter an integer between 2 and 999999.", ids::kWidthField},
      {"0", "480", "Please enter an integer between 2 and 999999.", ids::kWidthField},
      {"1000000", "480", "Please enter an integer between 2 and 999999.", ids::kWidthField},
      {"640", "2", "Please enter an integer between 3 and 999999.", ids::kHeightField},
      {"640", "x", msg::kNotPositiveInteger, ids::kHeightField},
      {" \t640  ", "3", "", kNoControlId},
      {"2", "999999", "", kNoControlId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " / " + c.height);
    main.settings() = JobSettings{};
    // Stored as true while the box is switched off below. The value turns false only if Execute
    // gets as far as that box, which shows where it stopped.
    main.settings().deleteOriginal = true;
    // Clears the focus, so that a focus on the refused field can only come from the refusal.
    w().FocusControl(kNoControlId);
    w().Type(ids::kInputField, "in.bmp");
    w().Type(ids::kOutputField, "out.bmp");
    w().Type(ids::kWidthField, c.width);
    w().Type(ids::kHeightField, c.height);
    w().SetChecked(ids::kDeleteOriginal, false);
    // The record grows over the whole loop, so each case compares with the count before its own
    // click.
    const size_t refusalsBefore = system.refusals().size();

    w().Click(ids::kExecute);

    const JobSettings& s = main.settings();
    // The paths come first and are always stored.
    EXPECT_EQ(s.inputPath, "in.bmp");
    EXPECT_EQ(s.outputPath, "out.bmp");
    if (c.refusal.empty()) {
      EXPECT_EQ(system.refusals().size(), refusalsBefore);
      // std::stoul skips leading white space and stops at the first character that is no digit, so
      // " \t640  " gives 640 here as well.
      EXPECT_EQ(s.targetWidth, std::stoul(c.width));
      EXPECT_FALSE(s.deleteOriginal);
      continue;
    }
    // An assertion, because back() on an empty record would be undefined.
    ASSERT_EQ(system.refusals().size(), refusalsBefore + 1);
    EXPECT_EQ(system.refusals().back(), c.refusal);
    EXPECT_EQ(w().focus(), c.focus);
    EXPECT_TRUE(s.deleteOriginal);  // below the refused field: kept
    if (c.focus == ids::kWidthField) {
      EXPECT_EQ(s.targetWidth, 1024u);
      // The typed height of 480 is valid but comes after the refused width, so it is not taken
      // either.
      EXPECT_EQ(s.targetHeight, 768u);
    } else {
      EXPECT_EQ(s.targetWidth, 640u);  // above the refused field: stored
      EXPECT_EQ(s.targetHeight, 768u);
    }
  }
  // Only the two accepted cases started a run.
  EXPECT_EQ(system.workersStarted(), 2);
}

TEST_F(MainWindowTest, BrowseInputCancelledTakesThenPutsTheSettings) {
  w().Type(ids::kWidthField, "640");
  system.ScriptFileDialogs({std::nullopt});
  w().Click(ids::kBrowseInput);

  ASSERT_EQ(system.fileDialogs().size(), 1u);
  const FileDialogOptions& o = system.fileDialogs()[0];
  EXPECT_EQ(o.title, "Input Image");
  EXPECT_EQ(o.filters,
            (std::vector<std::pair<std::string, std::string>>{{"All Files", "*.*"},
                                                              {"Jpg (jpg)", "*.jpg"},
                                                              {"Bmp (bmp)", "*.bmp"},
                                                              {"Targa (tga)", "*.tga"}}));
  EXPECT_EQ(o.initialName, "");
  EXPECT_FALSE(o.mayNotExist);
  EXPECT_EQ(main.settings().targetWidth, 640u);
  EXPECT_EQ(w().Text(ids::kInputField), "");
  // The empty input path shows nothing.
  EXPECT_EQ(main.viewers().input().window().Title(), "Input Image");
  EXPECT_TRUE(system.errors().empty());

  // A refused width is shown, the dialog comes all the same, and the stored
  // width goes back into the field.
  w().Type(ids::kWidthField, "1");
  system.ScriptFileDialogs({std::nullopt});
  w().Click(ids::kBrowseInput);
  EXPECT_EQ(system.refusals().size(), 1u);
  EXPECT_EQ(system.fileDialogs().size(), 2u);
  EXPECT_EQ(w().Text(ids::kWidthField), "640");
}

TEST_F(MainWindowTest, BrowseInputPickedFillsBothFieldsAndShowsThePicture) {
  const std::string picked = "/nonexistent/pics/photo.jpg";
  system.ScriptFileDialogs({picked, std::nullopt});
  w().Click(ids::kBrowseInput);
  EXPECT_EQ(w().Text(ids::kInputField), picked);
  EXPECT_EQ(w().Text(ids::kOutputField), picked);
  EXPECT_EQ(main.settings().inputPath, picked);
  EXPECT_EQ(main.settings().outputPath, picked);
  // ShowSourceImage tried to read it.
  EXPECT_EQ(system.errors(), std::vector<std::string>{FileNotice(
                                 msg::FormatMessage(msg::kErrorOpening, picked.c_str()), picked)});
  EXPECT_EQ(main.report().status(), RunStatus::kCannotOpen);

  // The next dialog of the same button starts with the name picked last;
  // the output button remembers its own.
  w().Click(ids::kBrowseInput);
  EXPECT_EQ(system.fileDialogs()[1].initialName, picked);
  system.ScriptFileDialogs({std::string("/tmp/new-name.tga")});
  w().Click(ids::kBrowseOutput);
  const FileDialogOptions& out = system.fileDialogs()[2];
  EXPECT_EQ(out.title, "Output Image");
  EXPECT_EQ(out.initialName, "");
  EXPECT_TRUE(out.mayNotExist);
  EXPECT_EQ(out.filters.size(), 4u);
  EXPECT_EQ(w().Text(ids::kInputField), picked);
  EXPECT_EQ(w().Text(ids::kOutputField), "/tmp/new-name.tga");
  EXPECT_EQ(main.outputDialogName(), "/tmp/new-name.tga");
  EXPECT_EQ(main.inputDialogName(), picked);
}

TEST_F(MainWindowTest, InputFieldLosingTheFocusShowsItsPicture) {
  w().Type(ids::kInputField, "/nonexistent/a.bmp");
  w().LoseFocus(ids::kInputField);
  EXPECT_EQ(main.settings().inputPath, "/nonexistent/a.bmp");
  // The single error comes from the attempt to read the missing file, which shows that losing the
  // focus really loads the picture.
  EXPECT_EQ(system.errors().size(), 1u);

  // While a run works: nothing.
  main.SetRunInProgress(true);
  w().Type(ids::kInputField, "/nonexistent/b.bmp");
  w().LoseFocus(ids::kInputField);
  EXPECT_EQ(main.settings().inputPath, "/nonexistent/a.bmp");
  // The count stays at 1: the second path was neither stored nor read.
  EXPECT_EQ(system.errors().size(), 1u);
  main.SetRunInProgress(false);
}

TEST_F(MainWindowTest, Drops) {
  // One name: both fields, from the stored values; a width typed but not
  // taken gives way to the stored one.
  w().Type(ids::kWidthField, "640");
  w().Drop({"/pics/one.jpg"});
  EXPECT_EQ(w().Text(ids::kInputField), "/pics/one.jpg");
  EXPECT_EQ(w().Text(ids::kOutputField), "/pics/one.jpg");
  EXPECT_EQ(w().Text(ids::kWidthField), "1024");
  EXPECT_TRUE(system.errors().empty());

  // Three names: refused, the fields stay.
  w().Drop({"/a.jpg", "/b.jpg", "/c.jpg"});
  EXPECT_EQ(system.errors(), std::vector<std::string>{msg::kOnlyOneName});
  EXPECT_EQ(main.report().status(), RunStatus::kSeveralDropped);
  EXPECT_EQ(w().Text(ids::kInputField), "/pics/one.jpg");

  // With "Multi" on, any drop changes nothing.
  w().Click(ids::kMulti);
  w().Drop({"/pics/two.jpg"});
  w().Drop({"/a.jpg", "/b.jpg"});
  EXPECT_EQ(w().Text(ids::kInputField), "/pics/one.jpg");
  EXPECT_EQ(system.errors().size(), 1u);
}

TEST_F(MainWindowTest, MultiSwitchesTheSingleFileControlsAndTheList) {
  const int controls[] = {ids::kInputField, ids::kBrowseInput, ids::kOutputField,
                          ids::kBrowseOutput};
  w().Click(ids::kMulti);
  for (int id : controls) EXPECT_FALSE(w().IsEnabled(id)) << id;
  EXPECT_TRUE(main.listWindow().IsVisible());
  w().Click(ids::kMulti);
  for (int id : controls) EXPECT_TRUE(w().IsEnabled(id)) << id;
  EXPECT_FALSE(main.listWindow().IsVisible());
}

TEST_F(MainWindowTest, DisplayTogglesShowAndHideTheViewers) {
  w().Type(ids::kWidthField, "800");
  w().Click(ids::kDisplayInput);  // off
  EXPECT_FALSE(Visible(main.viewers().input()));
  w().Click(ids::kDisplayInput);  // on: takes the settings, shows the viewer
  EXPECT_TRUE(Visible(main.viewers().input()));
  EXPECT_EQ(main.settings().targetWidth, 800u);

  // "Output" off disables "Confirm Save"; on enables it with its old state.
  w().Click(ids::kDisplayOutput);
  EXPECT_FALSE(w().IsEnabled(ids::kConfirmSave));
  // Disabling the box leaves its check mark alone, so its state survives until "Output" is
  // switched on again.
  EXPECT_TRUE(w().IsChecked(ids::kConfirmSave));
  EXPECT_FALSE(Visible(main.viewers().output()));
  w().Type(ids::kWidthField, "900");
  main.SetRunInProgress(true);  // the stored values belong to the run
  w().Click(ids::kDisplayOutput);
  EXPECT_TRUE(w().IsEnabled(ids::kConfirmSave));
  EXPECT_TRUE(w().IsChecked(ids::kConfirmSave));
  EXPECT_TRUE(Visible(main.viewers().output()));
  // The typed 900 is not taken during the run, whereas the same kind of click above stored 800.
  EXPECT_EQ(main.settings().targetWidth, 800u);
  main.SetRunInProgress(false);
}

TEST_F(MainWindowTest, SetupFlipsTheKernelWindowAndKeepsWhatWasTyped) {
  ConsoleWindow& filter = Console(main.filterWindow().window());
  w().Click(ids::kSetup);
  EXPECT_TRUE(filter.IsVisible());
  filter.Type(ids::kDivisorField, "12");
  w().Click(ids::kSetup);
  EXPECT_FALSE(filter.IsVisible());
  w().Click(ids::kSetup);
  EXPECT_TRUE(filter.IsVisible());
  EXPECT_EQ(filter.Text(ids::kDivisorField), "12");
  // The typed 12 lives only in the window so far. The kernel keeps its divisor of 6 until OK is
  // clicked.
  EXPECT_EQ(kernel.Snapshot().divisor, 6);
  filter.Click(ids::kOk);
  EXPECT_EQ(kernel.Snapshot().divisor, 12);
}

TEST_F(MainWindowTest, EnterStartsARunAndARunRefusesCloseAndASecondStart) {
  system.SetHoldWorkers(true);
  w().Type(ids::kWidthField, "640");
  w().FocusControl(ids::kWidthField);
  w().PressEnter();
  EXPECT_EQ(system.workersStarted(), 1);
  EXPECT_TRUE(main.runInProgress());
  EXPECT_EQ(main.settings().targetWidth, 640u);

  // While it works: no second run, no closing.
  w().PressEnter();
  w().Click(ids::kExecute);
  EXPECT_EQ(system.workersStarted(), 1);
  EXPECT_FALSE(w().PressClose());
  w().PressEscape();
  EXPECT_FALSE(w().closed());

  // The run: an empty Input field ends it at once.
  system.RunHeldWorkers();
  EXPECT_EQ(system.errors(), std::vector<std::string>{FileNotice(msg::kNoInputFile, "")});
  EXPECT_EQ(main.report().status(), RunStatus::kNoInputFile);
  EXPECT_FALSE(main.runInProgress());
  EXPECT_TRUE(w().IsEnabled(ids::kExecute));

  w().PressEscape();
  EXPECT_TRUE(w().closed());
}

TEST_F(MainWindowTest, CloseBoxEndsTheWindowWhenNoRunWorks) {
  EXPECT_TRUE(w().PressClose());
  EXPECT_TRUE(w().closed());
}

TEST_F(MainWindowTest, WorkerThatCannotStartIsReported) {
  system.SetWorkerFails(true);
  w().Click(ids::kExecute);
  EXPECT_EQ(system.errors(), std::vector<std::string>{msg::kCreateThreadError});
  EXPECT_FALSE(main.runInProgress());
  EXPECT_EQ(main.report().status(), RunStatus::kOk);
}

TEST_F(MainWindowTest, AboutCommandShowsTheAboutBoxModally) {
  // The window menu's command, with any of its low four bits.
  for (int command : {ids::kAboutCommand, ids::kAboutCommand + 15}) {
    w().ChooseMenu(command);
  }
  w().ChooseMenu(32);
  EXPECT_EQ(system.modalsRun(), (std::vector<int>{ids::kAboutTemplate, ids::kAboutTemplate}));
  ASSERT_NE(main.aboutBox().window(), nullptr);
  EXPECT_EQ(main.aboutBox().window()->Text(ids::kAboutVersion), kVersion);
  // Esc ends it.
  auto& about = static_cast<ConsoleWindow&>(*main.aboutBox().window());
  about.PressEscape();
  EXPECT_TRUE(about.closed());
}

TEST_F(MainWindowTest, CursorReachesBothViewers) {
  main.SetCursor(CursorKind::kWait);
  EXPECT_EQ(w().cursor(), CursorKind::kWait);
  EXPECT_EQ(Console(main.viewers().input().window()).cursor(), CursorKind::kWait);
  EXPECT_EQ(Console(main.viewers().output().window()).cursor(), CursorKind::kWait);
  // The getter must report the cursor set last, not the arrow from the start.
  EXPECT_EQ(main.Cursor(), CursorKind::kWait);
}

// The window's boxes about a file say which file and why, in words, with
// the program's own text below; a refused output name is told before any
// work; a cancelled dialog reads nothing.
TEST_F(MainWindowTest, ErrorBoxesNameTheFileAndSayWhy) {
  testing::TempFolder folder;
  const std::string bad = folder / "bad.bmp";
  testing::WriteFile(bad, {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  w().Type(ids::kInputField, bad);
  w().LoseFocus(ids::kInputField);
  ASSERT_EQ(system.errors().size(), 1u);
  const std::string& box = system.errors()[0];
  EXPECT_EQ(box.rfind("'" + bad + "'\n\n", 0), 0u) << box;
  EXPECT_NE(box.find("\n\n" + ReasonInWords(msg::kBmpBadHeader) + "\n\n"), std::string::npos)
      << box;

  const std::string good = folder / "good.bmp";
  testing::WriteFile(good, testing::MakeBmp24(8, 6));
  const std::string gif = folder / "x.gif";
  w().Type(ids::kInputField, good);
  w().Type(ids::kOutputField, gif);
  w().Click(ids::kExecute);
  EXPECT_EQ(system.workersStarted(), 0);
  ASSERT_EQ(system.errors().size(), 2u);
  EXPECT_EQ(system.errors()[1], FileNotice(msg::kUnknownOutputFormat, gif));
  EXPECT_EQ(main.report().status(), RunStatus::kWriteFailed);
  EXPECT_EQ(w().focus(), ids::kOutputField);
  EXPECT_FALSE(main.formats().store().ResultImage.HasPixels());

  // The Input field names a file that has gone (a batch's last one, say):
  // a cancelled dialog shows no error.
  const std::string gone = folder / "gone.bmp";
  w().Type(ids::kInputField, gone);
  system.ScriptFileDialogs({std::nullopt});
  w().Click(ids::kBrowseInput);
  EXPECT_EQ(system.errors().size(), 2u);
  EXPECT_EQ(w().Text(ids::kInputField), gone);
}

// A JPEG cut short is read grey below the cut, which the library only
// warns about: the window says so once for the file, not again when the
// run reads it and the input viewer shows it.
TEST_F(MainWindowTest, DamagedJpegIsToldOncePerFile) {
  testing::TempFolder folder;
  const std::string bmp = folder / "a.bmp";
  const std::string jpeg = folder / "cut.jpg";
  testing::WriteFile(bmp, testing::MakeBmp24(256, 192));
  ConversionSettings make;
  make.inputPath = bmp;
  make.outputPath = jpeg;
  make.targetWidth = 256;
  make.targetHeight = 192;
  ASSERT_EQ(Conversion(make).Run(), ConversionEnd::kWritten);
  std::vector<uint8_t> bytes = testing::ReadFile(jpeg);
  bytes.resize(bytes.size() * 3 / 4);
  testing::WriteFile(jpeg, bytes);
  // A file cut inside its headers fails as any broken file does.
  const std::string headless = folder / "headless.jpg";
  testing::WriteFile(headless, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200));
  w().Type(ids::kInputField, headless);
  w().LoseFocus(ids::kInputField);
  ASSERT_EQ(system.errors().size(), 1u);
  EXPECT_EQ(system.errors()[0].find("only part"), std::string::npos) << system.errors()[0];
  const size_t before = system.errors().size();

  w().Type(ids::kInputField, jpeg);
  w().LoseFocus(ids::kInputField);
  ASSERT_EQ(system.errors().size(), before + 1);
  EXPECT_EQ(system.errors()[before].rfind("'" + jpeg + "'\n\nThe JPEG file is damaged", 0), 0u)
      << system.errors()[before];

  const std::string out = folder / "out.bmp";
  w().Type(ids::kOutputField, out);
  w().Click(ids::kExecute);
  EXPECT_EQ(system.workersStarted(), 1);
  EXPECT_EQ(system.errors().size(), before + 1);
  EXPECT_TRUE(main.formats().store().ResultImage.HasPixels());  // converted all the same

  // Another file in between, and the damaged one is told again.
  w().Type(ids::kInputField, bmp);
  w().LoseFocus(ids::kInputField);
  w().Type(ids::kInputField, jpeg);
  w().LoseFocus(ids::kInputField);
  EXPECT_EQ(system.errors().size(), before + 2);
}

}  // namespace
}  // namespace skalivo
