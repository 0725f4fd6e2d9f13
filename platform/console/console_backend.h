// The windowing layer without a display: windows held in memory. It serves
// command-line jobs on a headless machine, and it is the double that tests
// drive (click, type, focus change, drop, scripted answers, recorded notices
// and progress). Single-threaded: a worker runs at once on the caller's thread.
#ifndef SKALIVO_PLATFORM_CONSOLE_CONSOLE_BACKEND_H_
#define SKALIVO_PLATFORM_CONSOLE_CONSOLE_BACKEND_H_

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window.h"

namespace skalivo {

class ConsoleWindow;

// Settings held in memory for the life of the process: the console keeps
// nothing between starts.
class MemorySettings : public SettingsStore {
 public:
  std::optional<std::string> Value(std::string_view key) override;
  void SetValue(std::string_view key, std::string_view value) override;
  bool Flush() override { return true; }
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// How the console answers a question nobody scripted.
enum class QuestionPolicy {
  kTerminalOrNo,  // ask on the terminal when standard input is one, else No
  kRecordOnly,    // tests: answer No (or the scripted answer), print nothing
};

class ConsoleWindowSystem : public WindowSystem {
 public:
  ConsoleWindowSystem();
  ~ConsoleWindowSystem() override;

  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog, WindowEvents* events) override;
  void RunModal(Window& window, const std::function<void()>& onStart) override;
  void ShowErrorNotice(std::string_view text) override;
  bool AskYesNo(Window* owner, std::string_view text) override;
  // A scripted answer of either kind, else the question policy's Yes or No.
  Answer AskQuestion(Window* owner, std::string_view text, bool offerForAll) override;
  // Recorded; printed to standard output unless errors are only recorded.
  void ShowInformation(Window* owner, std::string_view title, std::string_view text) override;
  void ShowFieldRefusal(Window* owner, std::string_view text) override;
  std::optional<std::string> OpenFileDialog(Window* owner,
                                            const FileDialogOptions& options) override;
  std::vector<std::string> OpenFilesDialog(Window* owner,
                                           const FileDialogOptions& options) override;
  SettingsStore& Settings() override { return settings_; }
  void ShowContextMenu(Window* owner, const MenuTemplate& menu, const std::vector<bool>& enabled,
                       int screenX, int screenY) override;
  std::optional<Rect> WorkArea() override;
  std::shared_ptr<ScreenBitmap> MakeBitmap(int width, int height, int64_t stride,
                                           const uint8_t* rows) override;
  bool StartWorker(std::function<void()> routine) override;
  double PixelRatio() override { return pixelRatio_; }

  // --- Settings and records for tests and jobs ---
  // Device pixels per window unit, as a HiDPI screen would have.
  void SetPixelRatio(double ratio) { pixelRatio_ = ratio; }
  void SetQuestionPolicy(QuestionPolicy policy) { questionPolicy_ = policy; }
  // Error notices go to standard error as "ERROR: <text>" unless recording.
  void SetPrintErrors(bool print) { printErrors_ = print; }
  void SetWorkArea(std::optional<Rect> area) { workArea_ = area; }
  // Answers for the next questions, in order; then the policy decides. A
  // "for all" answer given to a Yes/No question counts as its Yes or No.
  void ScriptAnswers(std::vector<bool> answers);
  void ScriptChoices(std::vector<Answer> answers);
  // Results for the next several-file dialogs, in order (empty = cancelled).
  void ScriptFilesDialogs(std::vector<std::vector<std::string>> results);
  // Runs instead of the next question's scripted answer: the test acts while
  // the question is open and returns the answer.
  void SetQuestionHook(std::function<Answer(std::string_view text)> hook) {
    questionHook_ = std::move(hook);
  }
  // Results for the next file dialogs, in order (nothing = cancelled).
  void ScriptFileDialogs(std::vector<std::optional<std::string>> results);
  // The command a context menu chooses next (0: none, the menu is dismissed).
  void ScriptMenuChoice(int command) { menuChoice_ = command; }
  // Makes the next StartWorker calls fail.
  void SetWorkerFails(bool fails) { workerFails_ = fails; }
  // Holds the routines of the next StartWorker calls instead of running them
  // at once, so a test can act while a run is pending; RunHeldWorkers() runs
  // them in order on the calling thread.
  void SetHoldWorkers(bool hold) { holdWorkers_ = hold; }
  void RunHeldWorkers();
  // Runs once inside the next RunModal, after its onStart: the test acts on
  // the modal window while it is open (it ends when the hook returns).
  void SetModalHook(std::function<void(ConsoleWindow&)> hook) { modalHook_ = std::move(hook); }

  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& questions() const { return questions_; }
  // Whether each question offered the "for all" answers.
  const std::vector<bool>& questionsForAll() const { return questionsForAll_; }
  // Each information box: its title and text.
  const std::vector<std::pair<std::string, std::string>>& informations() const {
    return informations_;
  }
  const std::vector<std::string>& refusals() const { return refusals_; }
  const std::vector<FileDialogOptions>& fileDialogs() const { return fileDialogs_; }
  // Each context menu shown: the enabled flags of its items.
  const std::vector<std::vector<bool>>& menusShown() const { return menusShown_; }
  // How many workers were started (held or run).
  int workersStarted() const { return workersStarted_; }
  // Each modal window run, by its template identifier.
  const std::vector<int>& modalsRun() const { return modalsRun_; }

 private:
  QuestionPolicy questionPolicy_ = QuestionPolicy::kTerminalOrNo;
  double pixelRatio_ = 1.0;
  bool printErrors_ = true;
  // A console has no screen: windows sized by this stand-in reach none.
  std::optional<Rect> workArea_ = Rect{0, 0, 1024, 768};
  std::deque<Answer> answers_;
  std::deque<std::vector<std::string>> filesDialogResults_;
  std::function<Answer(std::string_view)> questionHook_;
  std::vector<bool> questionsForAll_;
  std::vector<std::pair<std::string, std::string>> informations_;
  MemorySettings settings_;
  std::deque<std::optional<std::string>> dialogResults_;
  int menuChoice_ = 0;
  bool workerFails_ = false;
  bool holdWorkers_ = false;
  std::deque<std::function<void()>> heldWorkers_;
  int workersStarted_ = 0;
  std::function<void(ConsoleWindow&)> modalHook_;
  std::vector<int> modalsRun_;
  std::vector<std::string> errors_;
  std::vector<std::string> questions_;
  std::vector<std::string> refusals_;
  std::vector<FileDialogOptions> fileDialogs_;
  std::vector<std::vector<bool>> menusShown_;
};

// A window in memory. Besides the layer's operations it lets tests act as
// the user would.
class ConsoleWindow : public Window {
 public:
  ConsoleWindow(const DialogTemplate& dialog, WindowEvents* events);

  bool IsChecked(int id) override;
  void SetChecked(int id, bool checked) override;
  bool IsEnabled(int id) override;
  void Enable(int id, bool enabled) override;
  std::string Text(int id) override;
  void SetText(int id, std::string_view text) override;
  std::string Title() override { return title_; }
  void SetTitle(std::string_view title) override { title_ = std::string(title); }
  void SetProgress(int id, int position) override;
  void FocusControl(int id) override { focus_ = id; }
  int ListCount(int id) override;
  std::string ListText(int id, int index) override;
  void ListAppend(int id, std::string_view text) override;
  void ListDelete(int id, int index) override;
  void ListReset(int id) override;
  std::vector<int> ListSelection(int id) override;
  void ListSetSelected(int id, int index, bool selected) override;
  bool Show(bool visible) override;
  bool IsVisible() override { return visible_; }
  Rect OuterRect() override { return outer_; }
  Rect ClientRect() override;
  Rect ControlRect(int id) override;
  void Move(int x, int y) override;
  void Resize(int width, int height) override;
  void MoveControl(int id, const Rect& rect) override;
  void ShowControl(int id, bool visible) override;
  ScrollInfo GetScroll(ScrollBarKind bar) override;
  void SetScroll(ScrollBarKind bar, const ScrollInfo& info) override;
  void ShowScrollBar(ScrollBarKind bar, bool shown) override;
  void ScrollContent(int dx, int dy) override;
  void SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) override;
  void SetPictureStretched(int id, bool stretched) override { control(id).stretched = stretched; }
  void SetCursor(CursorKind cursor) override { cursor_ = cursor; }
  void BringToFront() override { ++broughtToFront_; }
  void Close() override;
  void AddWindowMenuItem(int command, std::string_view text) override {
    windowMenu_.emplace_back(command, std::string(text));
  }

  // --- Acting as the user ---
  // A click: a toggle flips its state first; disabled controls take nothing.
  void Click(int id);
  // Types into a field, replacing its text (no handler runs).
  void Type(int id, std::string_view text) { SetText(id, text); }
  // The field loses the focus.
  void LoseFocus(int id);
  void Drop(const std::vector<std::string>& names);
  void PressEnter();
  void PressEscape();
  void PressDelete();
  // The close box; returns whether the window accepted.
  bool PressClose();
  void ChooseMenu(int command);
  // Asks for the context menu at a screen point (a right click).
  void RequestContextMenu(int screenX, int screenY);
  // A scroll request from one of the window's bars.
  void Scroll(ScrollBarKind bar, ScrollCode code, int thumbPosition = 0);
  // A navigation key no control took; returns whether the window used it.
  bool PressKey(NavigationKey key);
  // The wheel, in the wheel's units (kWheelNotch a notch), and a drag with
  // the left button held.
  void TurnWheel(int horizontal, int vertical);
  void Drag(int dx, int dy);
  // Minimises the window, then restores it: the size messages a user's
  // minimise and restore bring (the outer rectangle stays as it was).
  void Minimize();
  void Restore();
  // Called with a control's identifier each time its text is read, before
  // the read (tests look at the program's state in the middle of an exchange).
  void SetTextReadHook(std::function<void(int id)> hook) { textReadHook_ = std::move(hook); }

  // --- Records ---
  const std::vector<int>& progress(int id) { return control(id).progress; }
  int focus() const { return focus_; }
  CursorKind cursor() const { return cursor_; }
  bool closed() const { return closed_; }
  int broughtToFront() const { return broughtToFront_; }
  bool scrollBarShown(ScrollBarKind bar) const {
    return bar == ScrollBarKind::kHorizontal ? hBarShown_ : vBarShown_;
  }
  std::shared_ptr<ScreenBitmap> picture(int id) { return control(id).picture; }
  bool controlVisible(int id) { return control(id).visible; }
  bool pictureStretched(int id) { return control(id).stretched; }
  // The content offset that ScrollContent moved it by, in total.
  int scrolledX() const { return scrolledX_; }
  int scrolledY() const { return scrolledY_; }
  const DialogTemplate& dialog() const { return dialog_; }
  // The items added to the window's own menu, in order.
  const std::vector<std::pair<int, std::string>>& windowMenu() const { return windowMenu_; }
  WindowEvents* events() const { return events_; }

  // The width and height a frame adds to the client area when scroll bars
  // are shown (the console has none; a test may set them).
  void SetScrollBarThickness(int thickness) { scrollBarThickness_ = thickness; }
  // The outer size minus the client size, without scroll bars.
  void SetFrameSize(int width, int height) {
    frameWidth_ = width;
    frameHeight_ = height;
  }

 private:
  struct Control {
    ControlKind kind = ControlKind::kLabel;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    std::string text;
    std::vector<int> progress;
    std::vector<std::string> entries;
    std::vector<bool> selected;
    Rect rect;
    std::shared_ptr<ScreenBitmap> picture;
    bool stretched = false;
  };
  Control& control(int id);
  void Resized();

  DialogTemplate dialog_;
  WindowEvents* events_;
  std::map<int, Control> controls_;
  std::string title_;
  bool visible_ = false;
  bool closed_ = false;
  Rect outer_;
  int frameWidth_ = 7;
  int frameHeight_ = 26;
  int scrollBarThickness_ = 0;
  bool hBarShown_ = false;
  bool vBarShown_ = false;
  ScrollInfo hScroll_{0, 100, 0, 0};
  ScrollInfo vScroll_{0, 100, 0, 0};
  int scrolledX_ = 0;
  int scrolledY_ = 0;
  int focus_ = kNoControlId;
  CursorKind cursor_ = CursorKind::kArrow;
  int broughtToFront_ = 0;
  std::vector<std::pair<int, std::string>> windowMenu_;
  std::function<void(int)> textReadHook_;
};

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_CONSOLE_CONSOLE_BACKEND_H_
