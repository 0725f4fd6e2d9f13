// The Qt backend driven as a person would: clicks, drops, keys, scroll-bar
// drags and answered boxes, on the offscreen platform.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/backend_choice.h"
#include "generated/skalivo_version.h"
#include "image/allocation.h"
#include "image/raster_image.h"
#include "platform/console/console_backend.h"
#include "platform/qt/dialog_builder.h"
#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_window_system.h"
#include "resources/control_ids.h"
#include "resources/templates.h"
#include "windows/file_list_window.h"
#include "windows/viewer_window.h"

namespace skalivo {
namespace {

// Everything a window told its logic, in order.
struct RecordingEvents : WindowEvents {
  struct Command {
    int id;
    CommandKind kind;
    bool checkedAtEvent;
  };
  std::vector<Command> commands;
  std::vector<std::vector<std::string>> drops;
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> menuCommands;
  int menuStarts = 0;
  int oks = 0;
  int cancels = 0;
  int closeRequests = 0;
  bool allowClose = true;
  Window* window = nullptr;
  std::function<void(ScrollBarKind, ScrollCode, int)> onScroll;
  std::function<void(int, int)> onSize;

  void OnCommand(int id, CommandKind kind) override {
    commands.push_back({id, kind, window != nullptr && window->IsChecked(id)});
  }
  void OnDrop(const std::vector<std::string>& names) override { drops.push_back(names); }
  void OnSize(SizeKind, int w, int h) override {
    sizes.emplace_back(w, h);
    if (onSize) onSize(w, h);
  }
  void OnScroll(ScrollBarKind bar, ScrollCode code, int pos) override {
    if (onScroll) onScroll(bar, code, pos);
  }
  void OnMenuStart() override { ++menuStarts; }
  void OnMenuCommand(int command) override { menuCommands.push_back(command); }
  void OnOk() override { ++oks; }
  void OnCancel() override { ++cancels; }
  bool OnClose() override {
    ++closeRequests;
    return allowClose;
  }
};

// Acts on the first visible top-level widget of type T as soon as one comes
// up, from the event loop that the code under test runs.
template <typename T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<T*>(w); found != nullptr && found->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(found);
        return;
      }
    }
  });
  timer->start();
}

// The average lightness of a picture's pixels, 0 to 255.
double MeanLightness(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightness();
  }
  return image.isNull() ? 0 : sum / (static_cast<double>(image.width()) * image.height());
}

// Where a part of a scroll bar (an arrow, a page area, the thumb) lies.
QRect ScrollBarPart(const QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  option.singleStep = bar->singleStep();
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

QtWindow& AsQt(const std::unique_ptr<Window>& window) { return static_cast<QtWindow&>(*window); }

template <typename T = QWidget>
T* Control(const std::unique_ptr<Window>& window, int id) {
  return AsQt(window).widget()->findChild<T*>(QString::number(id));
}

class QtBackendTest : public ::testing::Test {
 protected:
  std::unique_ptr<Window> Make(const DialogTemplate& dialog) {
    auto window = system_.CreateWindow(dialog, &events_);
    events_.window = window.get();
    return window;
  }

  QtWindowSystem system_;
  RecordingEvents events_;
};

TEST_F(QtBackendTest, ClickedToggleHasFlippedWhenItsHandlerRuns) {
  auto window = Make(MainWindowTemplate());
  window->Show(true);
  auto* width = Control<QPushButton>(window, ids::kFitWidth);
  ASSERT_NE(width, nullptr);

  QTest::mouseClick(width, Qt::LeftButton);
  QTest::mouseClick(width, Qt::LeftButton);
  ASSERT_EQ(events_.commands.size(), 2u);
  EXPECT_EQ(events_.commands[0].id, ids::kFitWidth);
  EXPECT_EQ(events_.commands[0].kind, CommandKind::kClicked);
  EXPECT_TRUE(events_.commands[0].checkedAtEvent);
  EXPECT_FALSE(events_.commands[1].checkedAtEvent);

  // Setting states from the logic runs no handler.
  window->SetChecked(ids::kFitWidth, true);
  window->SetChecked(ids::kBestFit, false);
  EXPECT_TRUE(window->IsChecked(ids::kFitWidth));
  EXPECT_TRUE(width->isChecked());
  EXPECT_EQ(events_.commands.size(), 2u);

  // A disabled control takes no click; a push button tells its click.
  window->Enable(ids::kFitHeight, false);
  QTest::mouseClick(Control(window, ids::kFitHeight), Qt::LeftButton);
  QTest::mouseClick(Control(window, ids::kExecute), Qt::LeftButton);
  ASSERT_EQ(events_.commands.size(), 3u);
  EXPECT_EQ(events_.commands[2].id, ids::kExecute);
  EXPECT_FALSE(window->IsChecked(ids::kFitHeight));
}

TEST_F(QtBackendTest, DropOfUriListTellsLocalPathsInOrder) {
  auto window = Make(MainWindowTemplate());
  window->Show(true);
  QWidget* top = AsQt(window).widget();

  // As a file manager sends it: one URI a line, percent-encoded; a remote
  // URI is not a file name.
  QMimeData mime;
  mime.setData(QStringLiteral("text/uri-list"),
               "file:///tmp/two%20words.jpg\r\nhttp://example.org/x.jpg\r\nfile:///tmp/b.tga\r\n");
  const QPoint at(10, 10);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top, &drop);

  ASSERT_EQ(events_.drops.size(), 1u);
  EXPECT_EQ(events_.drops[0], (std::vector<std::string>{"/tmp/two words.jpg", "/tmp/b.tga"}));

  // Text that names no file is refused at the door.
  QMimeData text;
  text.setText(QStringLiteral("just text"));
  QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(QtBackendTest, WorkerCallsRunOnTheGuiThreadWhileTheWorkerWaits) {
  auto window = Make(ViewerTemplate());
  window->Show(true);
  QThread* const gui = QThread::currentThread();
  std::atomic<bool> workerInCall{false};
  QThread* handlerThread = nullptr;
  bool workerWasWaiting = false;
  events_.onSize = [&](int, int) {
    handlerThread = QThread::currentThread();
    workerWasWaiting = workerInCall.load();
  };
  std::string titleSeen;
  Rect clientSeen;

  ASSERT_TRUE(system_.StartWorker([&] {
    workerInCall = true;
    window->Resize(321, 203);  // its size handler runs before Resize returns
    workerInCall = false;
    window->SetTitle("from the worker");
    titleSeen = window->Title();
    clientSeen = window->ClientRect();
  }));
  system_.WaitForWorkers();

  EXPECT_EQ(handlerThread, gui);
  EXPECT_TRUE(workerWasWaiting);
  EXPECT_EQ(titleSeen, "from the worker");
  EXPECT_EQ(AsQt(window).widget()->windowTitle(), QStringLiteral("from the worker"));
  EXPECT_EQ(clientSeen.width(), AsQt(window).client()->width());
  ASSERT_FALSE(events_.sizes.empty());
}

TEST_F(QtBackendTest, QuestionIsOwnedByItsWindowAndAnswered) {
  auto window = Make(MainWindowTemplate());
  window->Show(true);
  for (bool yes : {true, false}) {
    QWidget* parentSeen = nullptr;
    QString titleSeen;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      parentSeen = box->parentWidget();
      titleSeen = box->windowTitle();
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    EXPECT_EQ(system_.AskYesNo(window.get(), "Save '/tmp/out.jpg'?"), yes);
    EXPECT_EQ(parentSeen, AsQt(window).widget());
    EXPECT_EQ(titleSeen, QStringLiteral("Skalivo"));
  }
}

TEST_F(QtBackendTest, ErrorNoticeFromWorkerIsTopMostAndBlocksNoWindow) {
  auto window = Make(MainWindowTemplate());
  window->Show(true);
  bool checked = false;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("ERROR"));
    EXPECT_EQ(box->text(), QStringLiteral("couldn't open 'x.bmp'"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    checked = true;
    box->button(QMessageBox::Ok)->click();
  });
  std::atomic<bool> returned{false};
  ASSERT_TRUE(system_.StartWorker([&] {
    system_.ShowErrorNotice("couldn't open 'x.bmp'");
    returned = true;
  }));
  system_.WaitForWorkers();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(returned);
}

TEST_F(QtBackendTest, FieldRefusalShowsTheExclamationIcon) {
  auto window = Make(MainWindowTemplate());
  window->Show(true);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  system_.ShowFieldRefusal(window.get(), "Please enter a positive integer.");
  EXPECT_EQ(icon, QMessageBox::Warning);
}

TEST_F(QtBackendTest, OutputDialogAcceptsANameThatDoesNotExist) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wanted = dir.filePath(QStringLiteral("new picture.jpg"));
  auto window = Make(MainWindowTemplate());
  FileDialogOptions options;
  options.title = "Output Image";
  options.filters = {{"All Files", "*.*"},
                     {"Jpg (jpg)", "*.jpg"},
                     {"Bmp (bmp)", "*.bmp"},
                     {"Targa (tga)", "*.tga"}};
  options.mayNotExist = true;
  QStringList filtersSeen;
  WhenShown<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Output Image"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    filtersSeen = dialog->nameFilters();
    dialog->selectFile(wanted);
    QMetaObject::invokeMethod(dialog, "accept");
  });
  const std::optional<std::string> picked = system_.OpenFileDialog(window.get(), options);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, wanted.toStdString());
  EXPECT_EQ(filtersSeen, (QStringList{"All Files (*)", "Jpg (jpg) (*.jpg)", "Bmp (bmp) (*.bmp)",
                                      "Targa (tga) (*.tga)"}));
}

// Every control of the three forms stands where its dialog units say, in
// pixels of the window's font: horizontal units of a quarter of the average
// width of the 52 letters, vertical ones of an eighth of the font's height.
TEST_F(QtBackendTest, ControlsStandAtTheirDialogUnits) {
  for (const DialogTemplate* dialog :
       {&AboutBoxTemplate(), &MainWindowTemplate(), &FilterWindowTemplate()}) {
    SCOPED_TRACE(dialog->id);
    auto window = Make(*dialog);
    QWidget* top = AsQt(window).widget();
    const QFontMetrics metrics(top->font());
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const double unitX = ((letters / 26 + 1) / 2) / 4.0;
    const double unitY = metrics.height() / 8.0;
    auto px = [](int du, double unit) { return static_cast<int>(du * unit + 0.5); };
    EXPECT_EQ(top->size(), QSize(px(dialog->width, unitX), px(dialog->height, unitY)));

    const QList<QWidget*> all =
        AsQt(window).client()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<std::pair<QRect, QWidget*>> placedWidgets;
    for (size_t i = 0; i < dialog->controls.size(); ++i) {
      const ControlTemplate& c = dialog->controls[i];
      SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id << " " << c.text);
      QWidget* w = nullptr;
      if (c.id != kNoControlId) {
        w = Control(window, c.id);
      } else {
        for (QWidget* candidate : all) {
          if (candidate->property(kTemplateIndexProperty).toInt() == static_cast<int>(i) &&
              candidate->objectName().isEmpty()) {
            w = candidate;
          }
        }
      }
      ASSERT_NE(w, nullptr);
      const QRect placed(px(c.x, unitX), px(c.y, unitY), px(c.width, unitX), px(c.height, unitY));
      // A label whose text needs more room, and a field that must show its
      // digits whole, grow sideways from their place; nothing else moves.
      const bool mayGrow = c.kind == ControlKind::kLabel || c.digits > 0;
      if (mayGrow) {
        EXPECT_TRUE(w->geometry().contains(placed)) << w->geometry().x() << "+" << w->width();
        EXPECT_EQ(w->y(), placed.y());
        EXPECT_EQ(w->height(), placed.height());
      } else {
        EXPECT_EQ(w->geometry(), placed);
      }
      placedWidgets.emplace_back(placed, w);
    }
    // Growing never reaches a neighbour that the template kept apart from
    // it (a box around a control holds it at both places).
    for (const auto& [placedA, a] : placedWidgets) {
      for (const auto& [placedB, b] : placedWidgets) {
        if (a == b || placedA.intersects(placedB)) continue;
        EXPECT_FALSE(a->geometry().intersects(b->geometry()))
            << a->property(kTemplateIndexProperty).toInt() << " meets "
            << b->property(kTemplateIndexProperty).toInt();
      }
    }
  }
}

// The main form as a keyboard user meets it: every label drawn at the one
// text size, the size fields showing six digits whole, Tab going through the
// controls as they are laid out, each button and toggle with its own
// mnemonic that Alt presses, and a focused toggle marked.
TEST_F(QtBackendTest, MainFormReadsAtOneSizeAndWalksByTheKeyboard) {
  auto window = Make(MainWindowTemplate());
  QWidget* top = AsQt(window).widget();
  window->Show(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));

  for (QWidget* w : AsQt(window).client()->findChildren<QWidget*>()) {
    auto* label = dynamic_cast<StaticText*>(w);
    if (label == nullptr || label->text().contains(QLatin1Char('\n'))) continue;
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()), label->width() + 1.0);
  }

  for (int id : {ids::kWidthField, ids::kHeightField}) {
    SCOPED_TRACE(id);
    window->SetText(id, "999999");
    auto* edit = Control<QLineEdit>(window, id);
    edit->end(false);
    edit->grab();  // lays the text out as it is drawn
    // With the cursor after the last digit, the first digit is still shown.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect inside = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    EXPECT_EQ(edit->cursorPositionAt(QPoint(inside.left() + 3, edit->height() / 2)), 0);
  }

  std::vector<int> order;
  QWidget* start = Control(window, ids::kMulti);
  QWidget* w = start;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && !w->objectName().isEmpty()) {
      order.push_back(w->objectName().toInt());
    }
    w = w->nextInFocusChain();
  } while (w != start);
  EXPECT_EQ(order, (std::vector<int>{
                       ids::kMulti, ids::kInputField, ids::kBrowseInput, ids::kOutputField,
                       ids::kBrowseOutput, ids::kWidthField, ids::kHeightField, ids::kDisplayInput,
                       ids::kExecute, ids::kFitWidth, ids::kFitHeight, ids::kBestFit, ids::kAtLeast,
                       ids::kDisplayOutput, ids::kApplyFilter, ids::kSetup, ids::kDeleteOriginal,
                       ids::kConfirmSave, ids::kWarnOnOverwrite}));

  QString letters;
  for (auto* button : AsQt(window).client()->findChildren<TemplateButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    const QChar letter = button->mnemonicLetter();
    ASSERT_FALSE(letter.isNull());
    EXPECT_FALSE(letters.contains(letter));
    letters += letter;
    // The logic reads and sets the text without the mark.
    EXPECT_EQ(window->Text(button->objectName().toInt()), button->plainText().toStdString());
    EXPECT_FALSE(button->plainText().contains(QLatin1Char('&')));
  }
  window->SetText(ids::kDisplayInput, "Input");
  EXPECT_EQ(window->Text(ids::kDisplayInput), "Input");

  top->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(top));
  auto* fitWidth = Control<TemplateButton>(window, ids::kFitWidth);
  const QImage unfocused = fitWidth->grab().toImage();
  // Through the window, as the desktop delivers keys, so shortcuts apply.
  QTest::keyClick(top->windowHandle(), Qt::Key_A + (fitWidth->mnemonicLetter().unicode() - u'a'),
                  Qt::AltModifier);
  for (int i = 0; i < 100 && events_.commands.empty(); ++i) QTest::qWait(10);  // an animated click
  ASSERT_FALSE(events_.commands.empty());
  EXPECT_EQ(events_.commands.back().id, ids::kFitWidth);
  fitWidth->setChecked(false);
  fitWidth->setFocus(Qt::TabFocusReason);
  EXPECT_NE(fitWidth->grab().toImage(), unfocused);
}

// The about box's argument tables keep every line whole: each line of the
// first list has its argument in the first column and its description in
// the second; none is broken over two (which would also push the last one
// out of the label).
TEST_F(QtBackendTest, AboutBoxArgumentLinesAreNotBroken) {
  auto window = Make(AboutBoxTemplate());
  window->Show(true);
  QWidget* list = nullptr;
  for (QWidget* w : AsQt(window).client()->findChildren<QWidget*>()) {
    const int index = w->property(kTemplateIndexProperty).toInt();
    if (AboutBoxTemplate().controls[index].text == FirstArgumentList()) list = w;
  }
  ASSERT_NE(list, nullptr);
  const QImage image = list->grab().toImage();
  const int lines = static_cast<int>(QString::fromStdString(FirstArgumentList()).count('\r')) + 1;
  const int lineHeight = QFontMetrics(list->font()).height();
  ASSERT_LE(lines * lineHeight, image.height() / list->devicePixelRatio() + 1);
  // The start of each column, and a width narrower than any of its texts.
  const QFontMetricsF metrics(list->font());
  const int columns[] = {0, static_cast<int>(std::ceil(8 * metrics.averageCharWidth()))};
  const int width = static_cast<int>(metrics.averageCharWidth());
  for (int line = 0; line < lines; ++line) {
    for (int left : columns) {
      bool ink = false;
      for (int y = line * lineHeight + 2; y < (line + 1) * lineHeight - 2; ++y) {
        for (int x = left; x < left + width; ++x) {
          ink = ink || QColor(image.pixel(x, y)).lightness() < 100;
        }
      }
      EXPECT_TRUE(ink) << "line " << line << ", column at " << left;
    }
  }
}

TEST_F(QtBackendTest, ScreenshotShowsCheckedTogglesPressed) {
  auto window = Make(MainWindowTemplate());
  for (int id : {ids::kDisplayInput, ids::kDisplayOutput, ids::kBestFit, ids::kWarnOnOverwrite,
                 ids::kConfirmSave}) {
    window->SetChecked(id, true);
  }
  window->SetTitle(kProgramTitle);
  window->SetText(ids::kVersionText, std::string("Version ") + kVersion);
  window->Show(true);
  QWidget* top = AsQt(window).widget();
  const QPixmap shot = top->grab();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), top->size() * shot.devicePixelRatio());
  EXPECT_TRUE(shot.save(QStringLiteral(SKALIVO_QT_TEST_OUTPUT_DIR "/main_window.png")));

  // The other forms, for a look at them.
  for (const DialogTemplate* other :
       {&AboutBoxTemplate(), &FilterWindowTemplate(), &FileListTemplate()}) {
    auto form = Make(*other);
    form->Show(true);
    EXPECT_TRUE(AsQt(form).widget()->grab().save(
        QStringLiteral(SKALIVO_QT_TEST_OUTPUT_DIR "/form_%1.png").arg(other->id)));
  }

  // A checked toggle is clearly darker than a released one, enabled or not,
  // and a disabled checked one is still unlike both.
  QWidget* toggle = Control(window, ids::kFitWidth);
  const auto lightness = [toggle] { return MeanLightness(toggle->grab().toImage()); };
  const double released = lightness();
  window->SetChecked(ids::kFitWidth, true);
  const double pressed = lightness();
  window->Enable(ids::kFitWidth, false);
  const double pressedDisabled = lightness();
  window->SetChecked(ids::kFitWidth, false);
  const double releasedDisabled = lightness();
  EXPECT_GT(released - pressed, 40.0);
  EXPECT_GT(releasedDisabled - pressedDisabled, 20.0);
  EXPECT_GT(pressedDisabled - pressed, 15.0);
}

TEST_F(QtBackendTest, BitmapOwnsItsPixelsInBlueGreenRedOrder) {
  // Two pixels a row, rows padded to 8 bytes: blue, green, red.
  std::vector<uint8_t> rows = {0x10, 0x20, 0x30, 0xff, 0x00, 0x00, 0, 0,
                               0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0, 0};
  auto bitmap = system_.MakeBitmap(2, 2, 8, rows.data());
  ASSERT_NE(bitmap, nullptr);
  std::fill(rows.begin(), rows.end(), 0);  // the store's buffer may change
  const QImage image = static_cast<QtBitmap&>(*bitmap).pixmap().toImage();
  EXPECT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0x30, 0x20, 0x10));
  EXPECT_EQ(image.pixelColor(1, 0), QColor(0x00, 0x00, 0xff));
  EXPECT_EQ(image.pixelColor(0, 1), QColor(0x00, 0xff, 0x00));
  EXPECT_EQ(image.pixelColor(1, 1), QColor(0xff, 0x00, 0x00));
  EXPECT_EQ(system_.MakeBitmap(0, 2, 8, rows.data()), nullptr);
}

TEST_F(QtBackendTest, KeysAndTheCloseBox) {
  auto window = Make(MainWindowTemplate());
  window->Show(true);
  QWidget* top = AsQt(window).widget();
  // Enter in a field is OK; on a push button it presses the button.
  QTest::keyClick(Control(window, ids::kWidthField), Qt::Key_Return);
  EXPECT_EQ(events_.oks, 1);
  Control(window, ids::kBrowseInput)->setFocus();
  QTest::keyClick(Control(window, ids::kBrowseInput), Qt::Key_Return);
  ASSERT_EQ(events_.commands.size(), 1u);
  EXPECT_EQ(events_.commands[0].id, ids::kBrowseInput);
  EXPECT_EQ(events_.oks, 1);
  QTest::keyClick(Control(window, ids::kOutputField), Qt::Key_Escape);
  EXPECT_EQ(events_.cancels, 1);

  // The close box asks the logic, which may refuse.
  events_.allowClose = false;
  top->close();
  EXPECT_TRUE(window->IsVisible());
  events_.allowClose = true;
  top->close();
  EXPECT_FALSE(window->IsVisible());
  EXPECT_EQ(events_.closeRequests, 2);
}

TEST_F(QtBackendTest, ModalWindowRunsUntilItsCloseBoxIsAccepted) {
  auto window = Make(AboutBoxTemplate());
  events_.allowClose = false;
  bool started = false;
  system_.RunModal(*window, [&] {
    started = true;
    EXPECT_FALSE(window->IsVisible());  // the start runs before the window shows
    QTimer::singleShot(0, [&] {
      AsQt(window).widget()->close();  // refused
      events_.allowClose = true;
      AsQt(window).widget()->close();
    });
  });
  EXPECT_TRUE(started);
  EXPECT_EQ(events_.closeRequests, 2);
  EXPECT_FALSE(window->IsVisible());
}

// The about box run from the main window's loop belongs to it: a dialog
// whose transient parent is the main window, centred over it, blocking it.
TEST_F(QtBackendTest, WindowRunFromAModalWindowIsItsCentredDialog) {
  auto main = Make(MainWindowTemplate());
  RecordingEvents aboutEvents;
  auto about = system_.CreateWindow(AboutBoxTemplate(), &aboutEvents);
  QWidget* mainTop = AsQt(main).widget();
  QWidget* aboutTop = AsQt(about).widget();
  // The main window in the middle of the screen, so that the box needs no
  // moving to stay on it.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  main->Move(screen.center().x() - mainTop->width() / 2,
             screen.center().y() - mainTop->height() / 2);
  bool checked = false;
  system_.RunModal(*main, [&] {
    QTimer::singleShot(0, [&] {
      system_.RunModal(*about, [&] {
        QTimer::singleShot(50, [&] {
          checked = true;
          EXPECT_EQ(aboutTop->windowType(), Qt::Dialog);
          ASSERT_NE(aboutTop->windowHandle(), nullptr);
          EXPECT_EQ(aboutTop->windowHandle()->transientParent(), mainTop->windowHandle());
          EXPECT_EQ(aboutTop->windowModality(), Qt::WindowModal);
          const QPoint offset =
              aboutTop->frameGeometry().center() - mainTop->frameGeometry().center();
          EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
          about->Close();
          main->Close();
        });
      });
    });
  });
  EXPECT_TRUE(checked);
  // Back on its own, the box is a window of its own again.
  EXPECT_EQ(aboutTop->parentWidget(), nullptr);
}

TEST_F(QtBackendTest, FocusLossOfAFieldIsTold) {
  auto window = Make(MainWindowTemplate());
  QWidget* top = AsQt(window).widget();
  window->Show(true);
  top->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(top));
  window->SetText(ids::kInputField, "/tmp/photo.jpg");
  window->FocusControl(ids::kInputField);
  auto* input = Control<QLineEdit>(window, ids::kInputField);
  EXPECT_TRUE(input->hasFocus());
  EXPECT_EQ(input->selectedText(), QStringLiteral("/tmp/photo.jpg"));
  QTest::mouseClick(Control(window, ids::kFitWidth), Qt::LeftButton);
  ASSERT_EQ(events_.commands.size(), 2u);
  // As on the classic desktop: the field's loss of focus, then the click.
  EXPECT_EQ(events_.commands[0].id, ids::kInputField);
  EXPECT_EQ(events_.commands[0].kind, CommandKind::kLostFocus);
  EXPECT_EQ(events_.commands[1].id, ids::kFitWidth);
}

TEST_F(QtBackendTest, CursorReachesEveryChildEditFieldsToo) {
  auto window = Make(MainWindowTemplate());
  window->SetCursor(CursorKind::kWait);
  EXPECT_EQ(Control(window, ids::kInputField)->cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(AsQt(window).widget()->cursor().shape(), Qt::WaitCursor);
  window->SetCursor(CursorKind::kArrow);
  EXPECT_EQ(Control(window, ids::kOutputField)->cursor().shape(), Qt::ArrowCursor);
}

// A viewer-like logic over the real scroll bars: the thumb's track moves the
// picture with it, the release sets the bar and ends the scroll.
TEST_F(QtBackendTest, DraggedThumbTracksThenReleasesAndMovesThePicture) {
  auto window = Make(ViewerTemplate());
  QtWindow& qt = AsQt(window);
  window->Resize(220, 160);
  window->Show(true);
  const int pictureWidth = 600;
  std::vector<uint8_t> rows(static_cast<size_t>(pictureWidth) * 3 * 100, 0x80);
  window->SetPicture(ids::kPicture,
                     system_.MakeBitmap(pictureWidth, 100, pictureWidth * 3, rows.data()));
  window->ShowControl(ids::kPicture, true);
  window->MoveControl(ids::kPicture, Rect{0, 0, pictureWidth, 100});
  window->ShowScrollBar(ScrollBarKind::kHorizontal, true);
  const int page = window->ClientRect().width();
  window->SetScroll(ScrollBarKind::kHorizontal, ScrollInfo{1, pictureWidth + 17, page, 1});

  int scrollX = 1;
  int lastCode = 0;
  std::vector<ScrollCode> codes;
  events_.onScroll = [&](ScrollBarKind bar, ScrollCode code, int t) {
    ASSERT_EQ(bar, ScrollBarKind::kHorizontal);
    codes.push_back(code);
    ScrollInfo info = window->GetScroll(bar);
    if (code == ScrollCode::kThumbTrack) {
      window->ScrollContent(scrollX - t, 0);
      scrollX = t;
      info.pos = t;
      window->SetScroll(bar, info);
    } else if (code == ScrollCode::kThumbPosition) {
      info.pos = t;
      window->SetScroll(bar, info);
      lastCode = 4;
      return;
    } else if (code == ScrollCode::kEndScroll && lastCode == 4) {
      window->ScrollContent(scrollX - info.pos, 0);
      scrollX = info.pos;
    }
    lastCode = static_cast<int>(code);
  };

  WindowScrollBar* bar = qt.scrollBar(ScrollBarKind::kHorizontal);
  ASSERT_TRUE(bar->isVisible());
  const QPoint grip = ScrollBarPart(bar, QStyle::SC_ScrollBarSlider).center();
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(bar, grip + QPoint(30, 0));
  QTest::mouseMove(bar, grip + QPoint(60, 0));
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip + QPoint(60, 0));

  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front(), ScrollCode::kThumbTrack);
  EXPECT_EQ(codes[codes.size() - 2], ScrollCode::kThumbPosition);
  EXPECT_EQ(codes.back(), ScrollCode::kEndScroll);
  EXPECT_GT(scrollX, 1);
  EXPECT_EQ(window->GetScroll(ScrollBarKind::kHorizontal).pos, scrollX);
  // The picture control stands at (1 - scrollX, 1 - scrollY) less the one
  // pixel it started at.
  EXPECT_EQ(qt.control(ids::kPicture)->pos(), QPoint(1 - scrollX, 0));

  // An arrow click asks for a line; the bar waits for the logic to move it.
  codes.clear();
  const int before = bar->value();
  const QRect right = ScrollBarPart(bar, QStyle::SC_ScrollBarAddLine);
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, right.center());
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], ScrollCode::kLineDown);
  EXPECT_EQ(codes[1], ScrollCode::kEndScroll);
  EXPECT_EQ(bar->value(), before);
}

// A window just shown reaches the screen only when the desktop has framed it;
// a size set before then is reported at once and applied when it gets there
// (resized earlier, an X11 desktop would put the frame above the position).
TEST_F(QtBackendTest, SizeSetBeforeTheWindowReachesTheScreenIsAppliedThen) {
  auto window = Make(ViewerTemplate());
  window->Move(10, 0);
  window->Show(true);
  QWidget* top = AsQt(window).widget();
  ASSERT_NE(top->windowHandle(), nullptr);
  EXPECT_FALSE(top->windowHandle()->isExposed());
  const QSize before = top->size();
  window->Resize(300, 200);
  EXPECT_EQ(window->OuterRect(), (Rect{10, 0, 310, 200}));
  EXPECT_EQ(top->size(), before);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  EXPECT_EQ(top->frameGeometry(), QRect(10, 0, 300, 200));
  EXPECT_EQ(window->OuterRect(), (Rect{10, 0, 310, 200}));
  ASSERT_FALSE(events_.sizes.empty());
  EXPECT_EQ(events_.sizes.back(), std::make_pair(top->width(), top->height()));
}

// What a viewer needs of the main window, for a viewer on its own.
class LoneViewerHost : public ViewerHost {
 public:
  std::string InputPath() override { return {}; }
  bool DisplayInput() override { return true; }
  bool DisplayOutput() override { return true; }
  Window& MainWindowControls() override { return main; }
  CursorKind Cursor() override { return CursorKind::kArrow; }

  ConsoleWindow main{MainWindowTemplate(), nullptr};
};

// The pattern of the large picture: every pixel tells where it stands.
QRgb PatternPixel(int x, int y) { return qRgb((x ^ y) & 0xff, y & 0xff, x & 0xff); }

// The viewer's logic on the real scroll bars: a picture larger than the work
// area gets both bars, and the arrows, a page area and the thumb move the
// picture control so that it stands at (1 - scrollX, 1 - scrollY), with the
// pixels of those positions at the client area's corner.
TEST_F(QtBackendTest, ViewerScrollsALargePictureThroughItsScrollBars) {
  std::optional<Rect> area = system_.WorkArea();
  ASSERT_TRUE(area.has_value());
  area->bottom -= 17;
  RasterImage picture;
  // Tall enough for a whole page step down from the top.
  picture.width = 2000;
  picture.height = 3000;
  ASSERT_GT(picture.width, area->width());
  ASSERT_GT(picture.height, area->height());
  picture.pixels = AllocateBuffer(picture.ByteCount());
  ASSERT_TRUE(picture.HasPixels());
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* row = picture.Row(y);
    for (int x = 0; x < picture.width; ++x) {
      const QRgb c = PatternPixel(x, y);
      row[3 * x] = static_cast<uint8_t>(qBlue(c));
      row[3 * x + 1] = static_cast<uint8_t>(qGreen(c));
      row[3 * x + 2] = static_cast<uint8_t>(qRed(c));
    }
  }

  ViewerShared shared;
  shared.workArea = *area;
  LoneViewerHost host;
  ViewerWindow viewer(system_, host, picture, shared);
  viewer.MakePictureControl();
  viewer.window().Move(0, 0);
  viewer.FitToPicture();
  viewer.ShowPicture();
  viewer.window().Show(true);
  auto& qt = static_cast<QtWindow&>(viewer.window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(qt.widget()));
  WindowScrollBar* across = qt.scrollBar(ScrollBarKind::kHorizontal);
  WindowScrollBar* down = qt.scrollBar(ScrollBarKind::kVertical);
  ASSERT_TRUE(across->isVisible());
  ASSERT_TRUE(down->isVisible());

  const auto expectPictureAtScrollPositions = [&](const char* after) {
    SCOPED_TRACE(after);
    const int sx = viewer.scrollX();
    const int sy = viewer.scrollY();
    EXPECT_EQ(qt.control(ids::kPicture)->pos(), QPoint(1 - sx, 1 - sy));
    EXPECT_EQ(across->value(), sx);
    EXPECT_EQ(down->value(), sy);
    const QImage shown = qt.client()->grab().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(0, 0) & 0xffffff, PatternPixel(sx - 1, sy - 1) & 0xffffff);
  };
  const auto click = [](QScrollBar* bar, QStyle::SubControl part) {
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, ScrollBarPart(bar, part).center());
  };

  // The left arrow at the start does nothing; each right arrow click moves
  // the picture one pixel.
  click(across, QStyle::SC_ScrollBarSubLine);
  EXPECT_EQ(viewer.scrollX(), 1);
  for (int i = 0; i < 3; ++i) click(across, QStyle::SC_ScrollBarAddLine);
  EXPECT_EQ(viewer.scrollX(), 4);
  expectPictureAtScrollPositions("the right arrow");

  // The lower page area: one page less a pixel, when the button is released.
  const int page = viewer.window().GetScroll(ScrollBarKind::kVertical).page;
  click(down, QStyle::SC_ScrollBarAddPage);
  EXPECT_EQ(viewer.scrollY(), page);
  expectPictureAtScrollPositions("the lower page area");

  // The thumb dragged: the picture follows while it moves and stays where it
  // is let go.
  const QPoint grip = ScrollBarPart(across, QStyle::SC_ScrollBarSlider).center();
  QTest::mousePress(across, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(across, grip + QPoint(25, 0));
  const int tracked = viewer.scrollX();
  EXPECT_GT(tracked, 4);
  expectPictureAtScrollPositions("the thumb on its way");
  QTest::mouseMove(across, grip + QPoint(50, 0));
  QTest::mouseRelease(across, Qt::LeftButton, Qt::NoModifier, grip + QPoint(50, 0));
  EXPECT_GT(viewer.scrollX(), tracked);
  expectPictureAtScrollPositions("the thumb let go");

  // The upper page area goes back to the top, no further.
  click(down, QStyle::SC_ScrollBarSubPage);
  EXPECT_EQ(viewer.scrollY(), 1);
  expectPictureAtScrollPositions("the upper page area");

  EXPECT_TRUE(
      qt.widget()->grab().save(QStringLiteral(SKALIVO_QT_TEST_OUTPUT_DIR "/viewer_scrolled.png")));
}

// A picture larger than the screen: the whole window, frame and bars
// included, stays inside the work area; keys, the wheel and a drag on the
// picture scroll it, and the bars follow.
TEST_F(QtBackendTest, LargeViewerStaysOnTheScreenAndScrollsByKeysWheelAndDrag) {
  std::optional<Rect> area = system_.WorkArea();
  ASSERT_TRUE(area.has_value());
  RasterImage picture;
  picture.width = 4000;
  picture.height = 3000;
  picture.pixels = AllocateBuffer(picture.ByteCount());
  ASSERT_TRUE(picture.HasPixels());
  ViewerShared shared;
  shared.workArea = *area;
  LoneViewerHost host;
  ViewerWindow viewer(system_, host, picture, shared);
  viewer.MakePictureControl();
  viewer.window().Move(area->left, area->top);
  viewer.FitToPicture();
  viewer.ShowPicture();
  viewer.window().Show(true);
  auto& qt = static_cast<QtWindow&>(viewer.window());
  QWidget* top = qt.widget();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  const QRect screen(area->left, area->top, area->width(), area->height());
  EXPECT_TRUE(screen.contains(top->frameGeometry())) << top->frameGeometry().width();
  EXPECT_EQ(top->frameGeometry().right(), screen.right());
  WindowScrollBar* across = qt.scrollBar(ScrollBarKind::kHorizontal);
  WindowScrollBar* down = qt.scrollBar(ScrollBarKind::kVertical);
  ASSERT_TRUE(across->isVisible());
  // The bars stand inside the window, the page is what the client shows.
  EXPECT_LE(down->geometry().right(), top->width() - 1);
  EXPECT_EQ(viewer.window().GetScroll(ScrollBarKind::kHorizontal).page, qt.client()->width());

  const auto expectInStep = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(qt.control(ids::kPicture)->pos(), QPoint(1 - viewer.scrollX(), 1 - viewer.scrollY()));
    EXPECT_EQ(across->value(), viewer.scrollX());
    EXPECT_EQ(down->value(), viewer.scrollY());
  };
  QTest::keyClick(top, Qt::Key_Down);
  EXPECT_GT(viewer.scrollY(), 1);
  expectInStep("the down arrow");
  QTest::keyClick(top, Qt::Key_End);
  EXPECT_EQ(viewer.scrollY(), down->maximum());
  expectInStep("End");
  QTest::keyClick(top, Qt::Key_Home);
  EXPECT_EQ(viewer.scrollY(), 1);
  QTest::keyClick(top, Qt::Key_PageDown);
  EXPECT_EQ(viewer.scrollY(), viewer.window().GetScroll(ScrollBarKind::kVertical).page);
  expectInStep("Page Down");

  // A wheel turned over the picture reaches the window (a spontaneous event
  // passes from the picture up to it; a sent one is given to it directly).
  QWidget* label = qt.control(ids::kPicture);
  const QPoint at = label->rect().center();
  QWheelEvent wheel(QPoint(5, 5), top->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -kWheelNotch),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  const int beforeWheel = viewer.scrollY();
  QApplication::sendEvent(top, &wheel);
  EXPECT_EQ(viewer.scrollY(), beforeWheel + 120);
  expectInStep("the wheel");

  const int beforeDrag = viewer.scrollX();
  QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseMove(label, at - QPoint(30, 0));
  QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, at - QPoint(30, 0));
  EXPECT_EQ(viewer.scrollX(), beforeDrag + 30);
  expectInStep("a drag");

  // Fit to window: the label stretches the pixmap inside the client area.
  viewer.SetFitted(true);
  EXPECT_FALSE(across->isVisible());
  EXPECT_TRUE(static_cast<QLabel*>(label)->hasScaledContents());
  EXPECT_TRUE(qt.client()->rect().contains(label->geometry()));
  viewer.SetFitted(false);
  EXPECT_TRUE(across->isVisible());
  EXPECT_EQ(label->size(), QSize(4000, 3000));
  expectInStep("actual size again");
}

// `skalivo --window FILE...` on Qt: one file stands in the Input field, several
// in the Multi list, which comes up beside the main window.
TEST_F(QtBackendTest, WindowCourseOpensWithOneOrSeveralFiles) {
  struct Seen {
    QString input;
    bool multi = false;
    QStringList listed;
    bool listShown = false;
  };
  const auto runWith = [this](const std::vector<std::string>& files) {
    Seen seen;
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
      QWidget* main = nullptr;
      QListWidget* list = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (w->findChild<QLineEdit*>(QString::number(ids::kInputField)) != nullptr) main = w;
        if (auto* l = w->findChild<QListWidget*>(QString::number(ids::kBatchList))) list = l;
      }
      if (main == nullptr) return;
      timer->stop();
      timer->deleteLater();
      seen.input = main->findChild<QLineEdit*>(QString::number(ids::kInputField))->text();
      seen.multi = main->findChild<QAbstractButton*>(QString::number(ids::kMulti))->isChecked();
      if (list != nullptr) {
        seen.listShown = true;
        for (int i = 0; i < list->count(); ++i) seen.listed << list->item(i)->text();
      }
      main->close();
    });
    timer->start();
    EXPECT_EQ(RunWindowCourse(system_, files), 0);
    return seen;
  };

  const Seen one = runWith({"/photos/one.jpg"});
  EXPECT_EQ(one.input, QStringLiteral("/photos/one.jpg"));
  EXPECT_FALSE(one.multi);
  EXPECT_FALSE(one.listShown);

  const Seen several = runWith({"/photos/b.jpg", "/photos/a.jpg"});
  EXPECT_TRUE(several.multi);
  EXPECT_TRUE(several.listShown);
  EXPECT_EQ(several.listed, (QStringList{"/photos/b.jpg", "/photos/a.jpg"}));
}

TEST_F(QtBackendTest, ScrollBarsTakeTheirRoomFromTheClientArea) {
  auto window = Make(ViewerTemplate());
  window->Resize(300, 200);
  const Rect full = window->ClientRect();
  events_.sizes.clear();
  window->ShowScrollBar(ScrollBarKind::kVertical, true);
  window->ShowScrollBar(ScrollBarKind::kHorizontal, true);
  const Rect reduced = window->ClientRect();
  EXPECT_LT(reduced.width(), full.width());
  EXPECT_LT(reduced.height(), full.height());
  ASSERT_EQ(events_.sizes.size(), 2u);
  EXPECT_EQ(events_.sizes.back(), std::make_pair(reduced.width(), reduced.height()));
  // A position beyond max - page + 1 is kept within it.
  window->SetScroll(ScrollBarKind::kVertical, ScrollInfo{1, 117, 50, 500});
  EXPECT_EQ(window->GetScroll(ScrollBarKind::kVertical), (ScrollInfo{1, 117, 50, 68}));
}

TEST_F(QtBackendTest, ContextMenuTellsTheChosenCommandToItsOwner) {
  auto window = Make(FileListTemplate());
  window->Show(true);
  std::vector<bool> enabledSeen;
  WhenShown<QMenu>([&](QMenu* menu) {
    for (QAction* action : menu->actions()) enabledSeen.push_back(action->isEnabled());
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  system_.ShowContextMenu(window.get(), EditMenuTemplate(), {true, false, true}, 20, 20);
  EXPECT_EQ(enabledSeen, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(events_.menuStarts, 1);
  EXPECT_EQ(events_.menuCommands, (std::vector<int>{ids::kClearList}));
}

// The batch list window as a person meets it: files dropped on its list box
// (from a file manager's text/uri-list) stand in the drop's order; a right
// click offers "Clear List" and "Delete Selections" as the list and its
// selection allow, and "Add Files..."; the Delete key removes the selected
// entries; while a run has the list disabled, drops and right clicks change
// nothing.
TEST_F(QtBackendTest, FileListTakesDropsAndOffersItsMenuThroughQtEvents) {
  FileListWindow list(system_);
  list.window().Show(true);
  auto& qt = static_cast<QtWindow&>(list.window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(qt.widget()));
  auto* box = qobject_cast<QListWidget*>(qt.control(ids::kBatchList));
  ASSERT_NE(box, nullptr);
  QWidget* under = box->viewport();
  const QPoint at = under->rect().center();

  const auto drop = [&](const QByteArray& uris) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), uris);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(under, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(under, &dropped);
  };
  const auto entries = [&] {
    std::vector<std::string> texts;
    for (int i = 0; i < list.window().ListCount(ids::kBatchList); ++i) {
      texts.push_back(list.window().ListText(ids::kBatchList, i));
    }
    return texts;
  };
  // The menu's items as enabled, and the item chosen (0 for none).
  const auto rightClick = [&](int choose) {
    std::vector<bool> enabled;
    // Watches the menu's own loop; gone with the call when no menu came up.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || !menu->isVisible()) return;
      watcher.stop();
      for (QAction* action : menu->actions()) enabled.push_back(action->isEnabled());
      for (int i = 0; i < choose; ++i) QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, choose > 0 ? Qt::Key_Return : Qt::Key_Escape);
    });
    watcher.start();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, under->mapToGlobal(at));
    QApplication::sendEvent(under, &request);
    return enabled;
  };

  drop("file:///tmp/a.jpg\r\nfile:///tmp/b.bmp\r\nfile:///tmp/c.tga\r\n");
  drop("file:///tmp/d.jpg\r\n");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"/tmp/a.jpg", "/tmp/b.bmp", "/tmp/c.tga", "/tmp/d.jpg"}));

  EXPECT_EQ(rightClick(0), (std::vector<bool>{true, false, true}));
  list.window().ListSetSelected(ids::kBatchList, 1, true);
  EXPECT_EQ(rightClick(2), (std::vector<bool>{true, true, true}));  // "Delete Selections"
  EXPECT_EQ(entries(), (std::vector<std::string>{"/tmp/a.jpg", "/tmp/c.tga", "/tmp/d.jpg"}));
  list.window().ListSetSelected(ids::kBatchList, 0, true);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Delete);
  EXPECT_EQ(entries(), (std::vector<std::string>{"/tmp/c.tga", "/tmp/d.jpg"}));

  // A run at work.
  list.window().Enable(ids::kBatchList, false);
  drop("file:///tmp/e.jpg\r\n");
  EXPECT_TRUE(rightClick(0).empty());
  EXPECT_EQ(entries(), (std::vector<std::string>{"/tmp/c.tga", "/tmp/d.jpg"}));
  list.window().Enable(ids::kBatchList, true);

  EXPECT_EQ(rightClick(1), (std::vector<bool>{true, false, true}));  // "Clear List"
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(rightClick(0), (std::vector<bool>{false, false, true}));
}

TEST_F(QtBackendTest, WindowMenuOffersAboutOnTheBackground) {
  auto window = Make(MainWindowTemplate());
  window->AddWindowMenuItem(ids::kAboutCommand, AboutMenuText());
  window->Show(true);
  QString textSeen;
  WhenShown<QMenu>([&](QMenu* menu) {
    textSeen = menu->actions().value(0)->text();
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // F1 brings it up from the keyboard.
  QTest::keyClick(Control(window, ids::kExecute), Qt::Key_F1);
  EXPECT_EQ(textSeen, QStringLiteral("&About Skalivo..."));
  EXPECT_EQ(events_.menuCommands, (std::vector<int>{ids::kAboutCommand}));
}

TEST_F(QtBackendTest, ListBoxKeepsOrderAndReportsSelectionAscending) {
  auto window = Make(FileListTemplate());
  for (const char* name : {"c.jpg", "b.jpg", "a.jpg", "d.jpg"})
    window->ListAppend(ids::kBatchList, name);
  window->ListSetSelected(ids::kBatchList, 3, true);
  window->ListSetSelected(ids::kBatchList, 1, true);
  EXPECT_EQ(window->ListSelection(ids::kBatchList), (std::vector<int>{1, 3}));
  window->ListDelete(ids::kBatchList, 1);
  EXPECT_EQ(window->ListCount(ids::kBatchList), 3);
  EXPECT_EQ(window->ListText(ids::kBatchList, 1), "a.jpg");
  window->ListReset(ids::kBatchList);
  EXPECT_EQ(window->ListCount(ids::kBatchList), 0);
}

// A screen for a job that is there and opens the job's Qt window system.
class QtJobScreen : public JobScreen {
 public:
  bool HasDisplay() override { return true; }
  std::unique_ptr<WindowSystem> Open() override { return OpenQtScreen(); }
};

// A job with VI and a display makes its viewer on Qt from the start: the
// viewer is on the screen and sized by the screen's own work area (offscreen's
// is 800 pixels wide, too narrow for a picture of 900), and the question that
// the run asks later is a Qt box too.
TEST(QtJobTest, ViewerOfAJobIsOnTheScreenWithinItsRealWorkArea) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString in = dir.filePath(QStringLiteral("wide.bmp"));
  QImage picture(900, 650, QImage::Format_RGB32);
  picture.fill(QColor(40, 90, 160));
  ASSERT_TRUE(picture.save(in, "BMP"));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_LT(available.width(), 900);

  QRect viewerFrame;
  bool viewerVisible = false;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowTitle().startsWith(QStringLiteral("wide.bmp ("))) {
        viewerVisible = w->isVisible();
        viewerFrame = w->frameGeometry();
      }
    }
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Save '"))) << box->text().toStdString();
    box->button(QMessageBox::No)->click();
  });
  ConsoleWindowSystem console;
  console.SetPrintErrors(false);
  console.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
  QtJobScreen screen;
  const std::string out = dir.filePath(QStringLiteral("small.bmp")).toStdString();
  const int status = RunJobOnChosenBackend(
      {"I" + in.toStdString(), "O" + out, "VI", "VO", "C", "W40", "H40"}, console, screen);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(viewerVisible);
  // Cut to the screen's width; a 1024-pixel area would have shown it whole.
  EXPECT_TRUE(available.contains(viewerFrame.topLeft()));
  EXPECT_LT(viewerFrame.width(), picture.width());
  EXPECT_TRUE(console.questions().empty());                  // asked on the screen, not the console
  EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));  // answered No
}

}  // namespace
}  // namespace skalivo
