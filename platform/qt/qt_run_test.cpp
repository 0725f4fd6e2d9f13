// The window's runs and its Preferences on the Qt backend, as a person meets
// them: the run on its worker thread while the window's loop goes on, the
// question with its four buttons, "Stop", the summary box, and the
// preferences kept in their settings file.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/conversion_run.h"
#include "app/main_window.h"
#include "app/preferences.h"
#include "generated/skalivo_version.h"
#include "image/formats/format_registry.h"
#include "image/messages.h"
#include "platform/qt/qt_window_system.h"
#include "resources/control_ids.h"
#include "resources/templates.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

// Runs `act` on the first visible top-level widget that `match` takes, as
// soon as one comes up, from whatever loop the GUI thread runs then.
void WhenShown(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, match, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && match(w)) {
        timer->stop();
        timer->deleteLater();
        act(w);
        return;
      }
    }
  });
  timer->start();
}

// A message box of the given icon.
std::function<bool(QWidget*)> BoxWith(QMessageBox::Icon icon) {
  return [icon](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    return box != nullptr && box->icon() == icon;
  };
}

// Serves the GUI thread's events until `done` or ten seconds have passed.
bool ServeUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class QtRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.UseSettingsFile(settingsDir.filePath("skalivo.conf"));
    main.Start();
    main.LoadStoredSettings();
    main.window().Show(true);
  }
  void TearDown() override { system.WaitForWorkers(); }

  QtWindow& qt() { return static_cast<QtWindow&>(main.window()); }
  QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(qt().control(id)); }
  std::string PathOf(const std::string& name) { return dir / name; }

  // `names` as 40 x 30 BMP files, the batch list holding them in order,
  // "Multi" on and "Confirm Save" off; the run then asks "Overwrite" only.
  void MakeBatch(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      testing::WriteFile(PathOf(name), testing::MakeBmp24(40, 30));
      main.listWindow().ListAppend(ids::kBatchList, PathOf(name));
    }
    main.window().SetText(ids::kWidthField, "20");
    main.window().SetText(ids::kHeightField, "15");
    Button(ids::kConfirmSave)->click();
    Button(ids::kMulti)->click();
  }
  // Execute pressed; serves the window until the run has ended and its
  // summary box was answered.
  bool RunToTheEnd(const std::function<bool()>& summaryDone) {
    Button(ids::kExecute)->click();
    return ServeUntil([&] { return summaryDone() && !main.runInProgress(); });
  }

  testing::TempFolder dir;
  QTemporaryDir settingsDir;
  QtWindowSystem system;
  ImageStore store;
  FormatRegistry formats{store};
  FilterKernel kernel;
  MainWindow main{system, formats, kernel, Rect{0, 0, 1024, 751}};
};

// The first question offers four answers; "Yes to All" answers the rest, a
// broken file in the middle fails alone, and the summary names it.
TEST_F(QtRunTest, YesToAllAFailedFileAndTheSummary) {
  MakeBatch({"a.bmp", "b.bmp", "c.bmp"});
  const std::vector<uint8_t> broken = {'B', 'X', 1, 2, 3};
  testing::WriteFile(PathOf("broken.bmp"), broken);
  // The broken file second in the list.
  main.listWindow().ListDelete(ids::kBatchList, 2);
  main.listWindow().ListDelete(ids::kBatchList, 1);
  for (const char* name : {"broken.bmp", "b.bmp", "c.bmp"}) {
    main.listWindow().ListAppend(ids::kBatchList, PathOf(name));
  }

  QStringList buttons;
  int questions = 0;
  QString summaryTitle, summary;
  bool summaryDone = false;
  std::function<void(QWidget*)> answer = [&](QWidget* w) {
    auto* box = static_cast<QMessageBox*>(w);
    ++questions;
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    box->button(QMessageBox::YesToAll)->click();
  };
  WhenShown(BoxWith(QMessageBox::Question), answer);
  WhenShown(BoxWith(QMessageBox::Information), [&](QWidget* w) {
    auto* box = static_cast<QMessageBox*>(w);
    summaryTitle = box->windowTitle();
    summary = box->text();
    box->button(QMessageBox::Ok)->click();
    summaryDone = true;
  });
  ASSERT_TRUE(RunToTheEnd([&] { return summaryDone; }));

  EXPECT_EQ(questions, 1);
  EXPECT_EQ(buttons.size(), 4);
  EXPECT_TRUE(buttons.contains(QStringLiteral("Yes to &All")) ||
              buttons.contains(QStringLiteral("Yes to All")))
      << buttons.join(',').toStdString();
  EXPECT_EQ(summaryTitle, QStringLiteral("Batch finished"));
  EXPECT_EQ(summary.toStdString(), "3 converted, 0 skipped, 1 failed.\n\nFailed:\n  " +
                                       PathOf("broken.bmp") + ": " +
                                       SummaryReason(msg::kBmpHeaderEof));
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    EXPECT_NE(testing::ReadFile(PathOf(name)), testing::MakeBmp24(40, 30)) << name;
    EXPECT_EQ(testing::ReadFile(PathOf(name)).size(), 54u + 15u * 60u)
        << name;  // 20 x 15, rows of 60
  }
  EXPECT_EQ(testing::ReadFile(PathOf("broken.bmp")), broken);
  EXPECT_EQ(main.window().Text(ids::kExecute), "Execute");
  EXPECT_EQ(main.window().Title(), kProgramTitle);
}

// "Stop" during the first file: that file is finished, the others are not
// touched, and the summary says so.
TEST_F(QtRunTest, StopEndsTheRunAfterTheFileAtHand) {
  MakeBatch({"a.bmp", "b.bmp", "c.bmp"});
  std::string titleDuring, textDuring, textAfterStop;
  QString summary;
  bool summaryDone = false;
  WhenShown(BoxWith(QMessageBox::Question), [&](QWidget* w) {
    titleDuring = main.window().Title();
    textDuring = main.window().Text(ids::kExecute);
    Button(ids::kExecute)->click();
    textAfterStop = main.window().Text(ids::kExecute);
    static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
  });
  WhenShown(BoxWith(QMessageBox::Information), [&](QWidget* w) {
    auto* box = static_cast<QMessageBox*>(w);
    summary = box->windowTitle() + "|" + box->text();
    box->button(QMessageBox::Ok)->click();
    summaryDone = true;
  });
  ASSERT_TRUE(RunToTheEnd([&] { return summaryDone; }));

  EXPECT_EQ(titleDuring, "File 1 of 3 \u2013 a.bmp - " + std::string(kProgramTitle));
  EXPECT_EQ(textDuring, "Stop");
  EXPECT_EQ(textAfterStop, "Stopping...");
  EXPECT_EQ(
      summary.toStdString(),
      "Batch stopped|1 converted, 0 skipped, 0 failed.\nStopped: 2 files were not converted.");
  EXPECT_EQ(testing::ReadFile(PathOf("a.bmp")).size(), 54u + 15u * 60u);
  EXPECT_EQ(testing::ReadFile(PathOf("b.bmp")), testing::MakeBmp24(40, 30));
  EXPECT_EQ(testing::ReadFile(PathOf("c.bmp")), testing::MakeBmp24(40, 30));
  EXPECT_EQ(main.window().Text(ids::kExecute), "Execute");
  EXPECT_TRUE(Button(ids::kExecute)->isEnabled());
}

// The form as a person fills it: the choices reach the settings file, and a
// window made afterwards reads them back.
TEST_F(QtRunTest, PreferencesRoundTripThroughTheSettingsFile) {
  bool formSeen = false;
  WhenShown([](QWidget* w) { return w->windowTitle() == QStringLiteral("Skalivo Preferences"); },
            [&](QWidget* form) {
              formSeen = true;
              form->findChild<QCheckBox*>(QString::number(ids::kPrefShrinkOnly))->click();
              form->findChild<QCheckBox*>(QString::number(ids::kPrefKeepProfile))->click();
              form->findChild<QCheckBox*>(QString::number(ids::kPrefRememberForm))->click();
              form->findChild<QLineEdit*>(QString::number(ids::kPrefWebpQuality))->setText("60");
              QTest::mouseClick(form->findChild<QPushButton*>(QString::number(ids::kOk)),
                                Qt::LeftButton);
            });
  main.OnMenuCommand(ids::kPreferencesCommand);
  ASSERT_TRUE(formSeen);

  Preferences expected;
  expected.shrinkOnly = true;
  expected.keepProfile = false;
  expected.rememberForm = true;
  expected.webpQuality = 60;
  EXPECT_EQ(main.preferences(), expected);
  QtSettingsStore reread(settingsDir.filePath("skalivo.conf"));
  EXPECT_EQ(LoadPreferences(reread), expected);
  QFile file(settingsDir.filePath("skalivo.conf"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("webpQuality=60"));
}

// A settings file that cannot be read gives the defaults, never a crash; the
// next save writes a sound file and keeps the damaged one aside.
TEST_F(QtRunTest, DamagedSettingsFileGivesTheDefaults) {
  const QString path = settingsDir.filePath("damaged.conf");
  const std::vector<std::string> damages = {
      std::string("[preferences]\njpegQuality=\xff\xfe\0\x01\n[[[\nshrinkOnly=maybe\n", 46),
      std::string(2000, '\0'),
      "=\n=\n[\n]\nrememberForm",
  };
  for (const std::string& damage : damages) {
    std::ofstream(path.toStdString(), std::ios::binary) << damage;
    QtSettingsStore store(path);
    EXPECT_EQ(LoadPreferences(store), Preferences{});
    EXPECT_FALSE(LoadRememberedForm(store));
    Preferences saved;
    saved.jpegQuality = 40;
    ASSERT_TRUE(SavePreferences(store, saved)) << damage.size();
    EXPECT_TRUE(QFile::exists(path + ".damaged")) << damage.size();
    QtSettingsStore reread(path);
    EXPECT_EQ(LoadPreferences(reread).jpegQuality, 40);
  }
  // A folder where the file should be: nothing to read, nothing written.
  const QString folder = settingsDir.filePath("folder.conf");
  ASSERT_TRUE(QDir().mkpath(folder));
  QtSettingsStore store(folder);
  EXPECT_EQ(LoadPreferences(store), Preferences{});
  EXPECT_FALSE(SavePreferences(store, Preferences{}));
}

}  // namespace
}  // namespace skalivo
