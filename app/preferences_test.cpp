// The preferences: their names for outputs, their store, their form, and
// the main form remembered between starts.
#include "app/preferences.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/preferences_window.h"
#include "image/messages.h"
#include "platform/console/console_backend.h"
#include "resources/control_ids.h"

namespace skalivo {
namespace {

// Each row is filled in for a result of 800 by 600, which shows only where a pattern asks for
// {width} and {height}.
TEST(NamePatternTest, FillsTheWordsOfThePattern) {
  struct Case {
    const char* pattern;
    const char* input;
    const char* expected;
  };
  // In "{{{stem}}}-{size}" the first two braces give one "{", {stem} gives "a", the next two give
  // "}", and {size} is no known word, so it stays: "{a}-{size}". The dot that begins ".hidden"
  // starts a name, not an extension, so the whole name is the stem and {ext} falls back to "jpg".
  const Case cases[] = {
      {kWindowNamePattern, "/p/Photo.JPG", "Photo-800x600.jpg"},
      {"{stem}.{ext}", "/p/scan.tga", "scan.tga"},
      {"{stem}.{ext}", "/p/phone.heic", "phone.jpg"},  // HEIC is read only
      {"{stem}.{ext}", "/p/.hidden", ".hidden.jpg"},
      {"{{{stem}}}-{size}", "a.bmp", "{a}-{size}"},
      {"{stem", "a.bmp", "{stem"},
      {"", "/p/a.bmp", "a.bmp"},
      {"sub/", "/p/a.bmp", "a.bmp"},
  };
  // The rows share one expectation line, so the pattern is printed to tell which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(FillNamePattern(c.pattern, c.input, OutputSize{800, 600}), c.expected) << c.pattern;
  }
  Preferences p;
  p.namePattern = "{stem}.{ext}";
  // An empty size will do here, as the pattern names neither width nor height. The default folder
  // is relative, so it goes between the input's folder and the name.
  EXPECT_EQ(BatchOutputPath(p, "/p/a.bmp", {}), "/p/resized/a.bmp");
  EXPECT_EQ(BatchOutputPath(p, "a.bmp", {}), "resized/a.bmp");
  // An absolute folder takes the place of the input's, and its own trailing slash is not doubled.
  p.batchFolder = "/out/";
  EXPECT_EQ(BatchOutputPath(p, "/p/a.bmp", {}), "/out/a.bmp");
}

// The preferences reach a window conversion; a conversion without photo
// options (the classic job's) gains none.
TEST(ApplyPreferencesTest, PhotoOptionsAndQualityJoinTheConversion) {
  // Each switch is set to the opposite of its default and the two qualities differ, so a value
  // that is dropped or swapped on the way shows.
  Preferences p;
  p.turnUpright = false;
  p.keepProfile = false;
  p.keepMetadata = true;
  p.keepDates = true;
  p.jpegQuality = 90;
  p.webpQuality = 40;
  p.shrinkOnly = true;
  ConversionSettings photo;
  // The photo options must exist before the call: ApplyPreferences fills those it finds and makes
  // none, as the second half checks.
  photo.photo = PhotoOptions{};
  ApplyPreferences(p, photo);
  // An assertion, because the lines below read through the optional.
  ASSERT_TRUE(photo.photo.has_value());
  EXPECT_FALSE(photo.photo->autoOrient);
  EXPECT_FALSE(photo.photo->keepProfile);
  EXPECT_TRUE(photo.photo->keepMetadata);
  EXPECT_TRUE(photo.photo->keepDates);
  EXPECT_EQ(photo.quality, 90);
  EXPECT_EQ(photo.webpQuality, 40);
  EXPECT_TRUE(photo.shrinkOnly);

  ConversionSettings plain;
  ApplyPreferences(p, plain);
  EXPECT_FALSE(plain.photo.has_value());
}

// The whole struct is compared through its defaulted ==, so a new field joins the comparison by
// itself. The round trip proves that it is stored only once it gets a value here other than its
// default.
TEST(PreferencesStoreTest, RoundTripAndUnreadableValuesGiveTheDefaults) {
  MemorySettings store;
  EXPECT_EQ(LoadPreferences(store), Preferences{});
  Preferences p;
  p.turnUpright = false;
  p.keepMetadata = true;
  p.keepDates = true;
  p.jpegQuality = 92;
  p.webpQuality = 1;
  p.shrinkOnly = true;
  p.batchIntoFolder = true;
  p.batchFolder = "/srv/out dir";
  p.namePattern = "{stem}_small.{ext}";
  p.deleteToTrash = true;
  p.rememberForm = true;
  ASSERT_TRUE(SavePreferences(store, p));
  EXPECT_EQ(LoadPreferences(store), p);

  // Each damaged value falls back to its own default; the others stay.
  for (const char* bad : {"0", "101", "abc", "", "75x", " 80", "99999999999999999999"}) {
    // The whole text has to be the number: "75x" and " 80" both begin or end well and are still
    // turned down, and the last value is too large for 64 bits. WebP's 1, the lowest quality
    // allowed, shows that the neighbouring key is left alone.
    store.SetValue("preferences/jpegQuality", bad);
    EXPECT_EQ(LoadPreferences(store).jpegQuality, kDefaultQuality) << bad;
    EXPECT_EQ(LoadPreferences(store).webpQuality, 1) << bad;
  }
  // Only the exact lower-case words count. The stored value was true before, so the false read
  // here can come only from the default.
  for (const char* bad : {"yes", "1", "TRUE", ""}) {
    store.SetValue("preferences/shrinkOnly", bad);
    EXPECT_FALSE(LoadPreferences(store).shrinkOnly) << bad;
  }
}

// A main window on the console window system. The settings belong to `system`, not to the window,
// so a test can replace `main` and find them again, as after a restart.
class PreferencesFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
    system.SetPrintErrors(false);
    // The same order as in RunWindowCourse: the window is started first, then takes on what was
    // stored.
    main->Start();
    main->LoadStoredSettings();
  }
  // The cast holds because `system` makes console windows. It goes through `main` at each call, so
  // it follows when a test replaces the window.
  ConsoleWindow& w() { return static_cast<ConsoleWindow&>(main->window()); }

  ConsoleWindowSystem system;
  ImageStore store;
  FormatRegistry formats{store};
  FilterKernel kernel;
  // Declared last, since it is built from the members above and must be destroyed before them.
  std::unique_ptr<MainWindow> main =
      std::make_unique<MainWindow>(system, formats, kernel, Rect{0, 0, 1024, 751});
};

// The hook plays the user while the form is open inside ChooseMenu, so the outcome can be checked
// only after that call returns.
TEST_F(PreferencesFormTest, OkStoresWhatTheFormShowsAndCancelNothing) {
  system.SetModalHook([](ConsoleWindow& form) {
    EXPECT_EQ(form.dialog().id, ids::kPreferencesTemplate);
    // The defaults as shown.
    EXPECT_TRUE(form.IsChecked(ids::kPrefTurnUpright));
    EXPECT_TRUE(form.IsChecked(ids::kPrefKeepProfile));
    EXPECT_EQ(form.Text(ids::kPrefJpegQuality), "75");
    // Writing into a folder is off by default, so its fields start disabled and follow the check
    // box.
    EXPECT_FALSE(form.IsEnabled(ids::kPrefBatchFolder));
    form.Click(ids::kPrefBatchIntoFolder);
    EXPECT_TRUE(form.IsEnabled(ids::kPrefBatchFolder));
    form.Type(ids::kPrefBatchFolder, "/out");
    form.Click(ids::kPrefShrinkOnly);
    form.Click(ids::kPrefDeleteToTrash);
    form.Click(ids::kPrefTurnUpright);
    // A quality out of range is refused and the form stays open.
    form.Type(ids::kPrefJpegQuality, "0");
    form.Click(ids::kOk);
    EXPECT_FALSE(form.closed());
    EXPECT_EQ(form.focus(), ids::kPrefJpegQuality);
    // Blanks around a number typed in the form are accepted, while the store turns " 80" down.
    form.Type(ids::kPrefJpegQuality, " 90 ");
    form.Click(ids::kOk);
    EXPECT_TRUE(form.closed());
  });
  w().ChooseMenu(ids::kPreferencesCommand);
  EXPECT_EQ(system.modalsRun(), std::vector<int>{ids::kPreferencesTemplate});
  // One bad OK gives one refusal. "0" can be read as a number, so the message is the one that
  // names the range.
  EXPECT_EQ(system.refusals(), std::vector<std::string>{msg::FormatIntegerBetween(1, 100)});
  Preferences expected;
  expected.batchIntoFolder = true;
  expected.batchFolder = "/out";
  expected.shrinkOnly = true;
  expected.deleteToTrash = true;
  expected.turnUpright = false;
  expected.jpegQuality = 90;
  // The window's own copy and the stored one must both have changed.
  EXPECT_EQ(main->preferences(), expected);
  EXPECT_EQ(LoadPreferences(system.Settings()), expected);

  // The click changes only the form's check box. Esc closes the form without reading it, so
  // neither copy changes.
  system.SetModalHook([](ConsoleWindow& form) {
    form.Click(ids::kPrefKeepDates);
    form.PressEscape();
  });
  w().ChooseMenu(ids::kPreferencesCommand);
  EXPECT_EQ(main->preferences(), expected);
  EXPECT_EQ(LoadPreferences(system.Settings()), expected);
}

TEST_F(PreferencesFormTest, TheFormIsRememberedOnlyWhenAsked) {
  // Not asked: closing stores nothing.
  w().Click(ids::kFitWidth);
  ASSERT_TRUE(w().PressClose());
  EXPECT_FALSE(LoadRememberedForm(system.Settings()));

  // Set on the live preferences, and saved below as well: the next window reads the switch from
  // the store before it restores the form.
  main->preferences().rememberForm = true;
  // A size typed and not yet taken is remembered; one the field would
  // refuse leaves the size last taken.
  w().Type(ids::kWidthField, "640");
  w().Type(ids::kHeightField, "2");
  w().Click(ids::kDisplayOutput);  // off, which disables "Confirm Save"
  w().Click(ids::kApplyFilter);
  ASSERT_TRUE(main->window().IsChecked(ids::kFitWidth));
  (void)SavePreferences(system.Settings(), main->preferences());
  ASSERT_TRUE(w().PressClose());

  // The new window is built before the assignment destroys the old one, so both exist for a moment
  // on the same system.
  main = std::make_unique<MainWindow>(system, formats, kernel, Rect{0, 0, 1024, 751});
  main->Start();
  main->LoadStoredSettings();
  EXPECT_EQ(w().Text(ids::kWidthField), "640");
  // The "2" typed above was not taken, so the height is still the default 768.
  EXPECT_EQ(w().Text(ids::kHeightField), "768");
  EXPECT_TRUE(w().IsChecked(ids::kFitWidth));
  EXPECT_FALSE(w().IsChecked(ids::kBestFit));
  EXPECT_FALSE(w().IsChecked(ids::kDisplayOutput));
  // Restoring a toggle must also bring the controls that depend on it into line.
  EXPECT_FALSE(w().IsEnabled(ids::kConfirmSave));
  EXPECT_TRUE(w().IsChecked(ids::kApplyFilter));

  // Fit toggles that are none of the form's choices give Best Fit alone.
  system.Settings().SetValue("form/atLeast", "true");
  // Fit Width is still stored as true from the close above. With atLeast beside it the stored set
  // matches no single choice.
  const std::optional<RememberedForm> form = LoadRememberedForm(system.Settings());
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->bestFit);
  EXPECT_FALSE(form->fitWidth || form->fitHeight || form->atLeast);
}

}  // namespace
}  // namespace skalivo
