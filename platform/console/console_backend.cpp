/*
 * Plays the part of a windowing system in plain memory: a window is a set of control states, and a
 * user's action is a method call that the window passes on to its WindowEvents. Questions and file
 * dialogs are recorded first, then answered from scripted queues; questions also have a one-shot
 * hook before the queue and the terminal after it. The window system casts the windows it is given
 * to ConsoleWindow unchecked, so they must come from this backend. Changes of the client area are
 * reported through OnSize during the call that causes them.
 */
#include "platform/console/console_backend.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace skalivo {

namespace {

// Dialog units of the console's notional 6 × 13 pixel font.
int UnitsToX(int units) { return units * 6 / 4; }
// Integer division drops the fraction: 10 units down give 130 / 8 = 16 pixels, 10 units across
// give 60 / 4 = 15.
int UnitsToY(int units) { return units * 13 / 8; }

// Keeps the size alone. That is enough for SetPicture to fit a control to its picture; the pixels
// given to MakeBitmap are not stored.
class ConsoleBitmap : public ScreenBitmap {
 public:
  ConsoleBitmap(int width, int height) : width_(width), height_(height) {}
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  int width_;
  int height_;
};

}  // namespace

// --- ConsoleWindowSystem ---

ConsoleWindowSystem::ConsoleWindowSystem() = default;
ConsoleWindowSystem::~ConsoleWindowSystem() = default;

// `events` may be null: the window then keeps its state but reports no action.
std::unique_ptr<Window> ConsoleWindowSystem::CreateWindow(const DialogTemplate& dialog,
                                                          WindowEvents* events) {
  return std::make_unique<ConsoleWindow>(dialog, events);
}

// There is no message loop: the call returns once `onStart` and the hook have run, whether or not
// the window was closed by then.
void ConsoleWindowSystem::RunModal(Window& window, const std::function<void()>& onStart) {
  auto& console = static_cast<ConsoleWindow&>(window);
  modalsRun_.push_back(console.dialog().id);
  if (onStart) onStart();
  // Without a user there is nothing to wait for, unless a test acts now.
  if (modalHook_) {
    // The hook is taken out before it runs, so a modal window opened from inside it does not run
    // it again, and a hook set meanwhile stays for the next window. The explicit nullptr is needed
    // because a moved-from std::function has an unspecified state.
    std::function<void(ConsoleWindow&)> hook = std::move(modalHook_);
    modalHook_ = nullptr;
    hook(console);
  }
}

void ConsoleWindowSystem::ShowErrorNotice(std::string_view text) {
  errors_.emplace_back(text);
  if (printErrors_) {
    // A string_view need not end in a zero byte, so its length goes along as the precision.
    std::fprintf(stderr, "ERROR: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
  }
}

// A scripted kYesToAll still counts as yes here, although no answer for all is offered.
bool ConsoleWindowSystem::AskYesNo(Window* owner, std::string_view text) {
  const Answer answer = AskQuestion(owner, text, false);
  return answer == Answer::kYes || answer == Answer::kYesToAll;
}

// The first source that has an answer ends the search: hook, scripted queue, record-only policy,
// terminal. A question that the hook answers therefore leaves the queue untouched for later ones.
Answer ConsoleWindowSystem::AskQuestion(Window* owner, std::string_view text, bool offerForAll) {
  (void)owner;
  questions_.emplace_back(text);
  questionsForAll_.push_back(offerForAll);
  if (questionHook_) {
    std::function<Answer(std::string_view)> hook = std::move(questionHook_);
    questionHook_ = nullptr;
    return hook(text);
  }
  if (!answers_.empty()) {
    const Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  // Tested after the hook and the queue, so scripted answers work under this policy too; an
  // unscripted question becomes no without reading standard input.
  if (questionPolicy_ == QuestionPolicy::kRecordOnly) return Answer::kNo;
  if (::isatty(STDIN_FILENO) == 1) {
    std::fprintf(stderr, "%.*s %s ", static_cast<int>(text.size()), text.data(),
                 offerForAll ? "[y/N, a = yes to all, n! = no to all]" : "[y/N]");
    std::fflush(stderr);
    std::string line;
    // End of input counts as no.
    if (!std::getline(std::cin, line)) return Answer::kNo;
    if (offerForAll && (line == "a" || line == "A")) return Answer::kYesToAll;
    if (offerForAll && line == "n!") return Answer::kNoToAll;
    // Only the first letter matters here, so "yes" is yes and an empty line is no. The answers for
    // all must match exactly: "all" ends up here and is no.
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y') ? Answer::kYes : Answer::kNo;
  }
  std::fprintf(stderr, "%.*s No (standard input is not a terminal)\n",
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  return Answer::kNo;
}

void ConsoleWindowSystem::ShowInformation(Window* owner, std::string_view title,
                                          std::string_view text) {
  (void)owner;
  informations_.emplace_back(std::string(title), std::string(text));
  // The record-only policy keeps this quiet even while errors are printed; ShowErrorNotice looks
  // at `printErrors_` alone.
  if (printErrors_ && questionPolicy_ == QuestionPolicy::kTerminalOrNo) {
    std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }
}

void ConsoleWindowSystem::ShowFieldRefusal(Window* owner, std::string_view text) {
  (void)owner;
  refusals_.emplace_back(text);
  if (printErrors_ && questionPolicy_ == QuestionPolicy::kTerminalOrNo) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

std::optional<std::string> ConsoleWindowSystem::OpenFileDialog(Window* owner,
                                                               const FileDialogOptions& options) {
  (void)owner;
  fileDialogs_.push_back(options);
  // An empty queue gives the same result as a scripted nullopt, but the scripted one is used up.
  if (dialogResults_.empty()) return std::nullopt;
  auto result = dialogResults_.front();
  dialogResults_.pop_front();
  return result;
}

std::vector<std::string> ConsoleWindowSystem::OpenFilesDialog(Window* owner,
                                                              const FileDialogOptions& options) {
  (void)owner;
  fileDialogs_.push_back(options);
  if (filesDialogResults_.empty()) return {};
  std::vector<std::string> result = std::move(filesDialogResults_.front());
  filesDialogResults_.pop_front();
  return result;
}

void ConsoleWindowSystem::ShowContextMenu(Window* owner, const MenuTemplate& menu,
                                          const std::vector<bool>& enabled, int screenX,
                                          int screenY) {
  (void)screenX;
  (void)screenY;
  // A null owner stays null through the cast. Its menu is still recorded, but no event is sent.
  auto* console = static_cast<ConsoleWindow*>(owner);
  // A menu of the owner starts before it is tracked.
  if (console != nullptr && console->events() != nullptr) console->events()->OnMenuStart();
  menusShown_.push_back(enabled);
  // The choice serves one menu and is cleared before the command goes out, so a menu opened by
  // that command starts without one. 0 stands for no choice.
  const int choice = menuChoice_;
  menuChoice_ = 0;
  if (choice == 0 || console == nullptr) return;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    // An item without an entry in `enabled` counts as disabled, so a short vector is not read past
    // its end.
    if (menu.items[i].command == choice && i < enabled.size() && enabled[i]) {
      if (console->events() != nullptr) console->events()->OnMenuCommand(choice);
    }
  }
}

std::optional<Rect> ConsoleWindowSystem::WorkArea() { return workArea_; }

std::shared_ptr<ScreenBitmap> ConsoleWindowSystem::MakeBitmap(int width, int height, int64_t stride,
                                                              const uint8_t* rows) {
  (void)stride;
  (void)rows;
  return std::make_shared<ConsoleBitmap>(width, height);
}

// Unless workers are held, the routine runs on the calling thread before this returns, so the
// caller must not hold a lock that the routine takes. On false the routine is neither run nor
// counted.
bool ConsoleWindowSystem::StartWorker(std::function<void()> routine) {
  if (workerFails_) return false;
  ++workersStarted_;
  if (holdWorkers_) {
    heldWorkers_.push_back(std::move(routine));
  } else {
    routine();
  }
  return true;
}

void ConsoleWindowSystem::RunHeldWorkers() {
  // The queue is tested afresh each round and a routine is taken out before it runs. One that
  // starts another held worker thus gets it run in this same call, after those already waiting.
  while (!heldWorkers_.empty()) {
    std::function<void()> routine = std::move(heldWorkers_.front());
    heldWorkers_.pop_front();
    routine();
  }
}

// Shares its queue with ScriptChoices, so calls to both may be mixed and the answers come out in
// the order given.
void ConsoleWindowSystem::ScriptAnswers(std::vector<bool> answers) {
  for (bool a : answers) answers_.push_back(a ? Answer::kYes : Answer::kNo);
}

void ConsoleWindowSystem::ScriptChoices(std::vector<Answer> answers) {
  for (Answer a : answers) answers_.push_back(a);
}

void ConsoleWindowSystem::ScriptFilesDialogs(std::vector<std::vector<std::string>> results) {
  for (auto& r : results) filesDialogResults_.push_back(std::move(r));
}

// --- MemorySettings ---

std::optional<std::string> MemorySettings::Value(std::string_view key) {
  auto it = values_.find(key);
  // A key that was never set gives nullopt, unlike a key set to an empty text.
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySettings::SetValue(std::string_view key, std::string_view value) {
  values_[std::string(key)] = std::string(value);
}

void ConsoleWindowSystem::ScriptFileDialogs(std::vector<std::optional<std::string>> results) {
  for (auto& r : results) dialogResults_.push_back(std::move(r));
}

// --- ConsoleWindow ---

ConsoleWindow::ConsoleWindow(const DialogTemplate& dialog, WindowEvents* events)
    : dialog_(dialog), events_(events), title_(dialog.caption) {
  for (const ControlTemplate& c : dialog.controls) {
    // Controls with this id could not be told apart in the map, so they get no state.
    if (c.id == kNoControlId) continue;
    Control& control = controls_[c.id];
    control.kind = c.kind;
    control.text = c.text;
    // The far edges are converted from the sum, not from the width alone, so neighbours meet: x 3
    // and width 3 give left 4 and right 9, and a control at x 6 starts at 9. Adding a converted
    // width would give 8.
    control.rect = {UnitsToX(c.x), UnitsToY(c.y), UnitsToX(c.x + c.width),
                    UnitsToY(c.y + c.height)};
  }
  // The template states the client size; with the frame added, ClientRect gives that size back
  // while no scroll bar is shown.
  outer_ = {0, 0, UnitsToX(dialog.width) + frameWidth_, UnitsToY(dialog.height) + frameHeight_};
}

// An id that the template lacks gets a default control on first use. Queries such as IsChecked
// therefore work for unknown ids too, but leave an entry behind.
ConsoleWindow::Control& ConsoleWindow::control(int id) { return controls_[id]; }

bool ConsoleWindow::IsChecked(int id) { return control(id).checked; }
void ConsoleWindow::SetChecked(int id, bool checked) { control(id).checked = checked; }
bool ConsoleWindow::IsEnabled(int id) { return control(id).enabled; }
void ConsoleWindow::Enable(int id, bool enabled) { control(id).enabled = enabled; }
std::string ConsoleWindow::Text(int id) {
  // Runs before the text is read, so a text that the hook sets is the one returned. Unlike the
  // modal and question hooks it stays set, so calling Text from inside it runs it again.
  if (textReadHook_) textReadHook_(id);
  return control(id).text;
}
void ConsoleWindow::SetText(int id, std::string_view text) { control(id).text = std::string(text); }
// Positions are appended, not replaced, so the whole course of the bar can be checked.
void ConsoleWindow::SetProgress(int id, int position) { control(id).progress.push_back(position); }

int ConsoleWindow::ListCount(int id) { return static_cast<int>(control(id).entries.size()); }
std::string ConsoleWindow::ListText(int id, int index) {
  Control& c = control(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) return {};
  return c.entries[static_cast<size_t>(index)];
}
// `entries` and `selected` run in parallel: whatever adds or removes an element in one must do so
// in the other, or ListSelection returns indices of the wrong texts.
void ConsoleWindow::ListAppend(int id, std::string_view text) {
  Control& c = control(id);
  c.entries.emplace_back(text);
  c.selected.push_back(false);
}
// Later entries move down by one. To delete several, go from the highest index: with 1 and 3
// selected, deleting 1 first leaves the old 3 at 2.
void ConsoleWindow::ListDelete(int id, int index) {
  Control& c = control(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) return;
  c.entries.erase(c.entries.begin() + index);
  c.selected.erase(c.selected.begin() + index);
}
void ConsoleWindow::ListReset(int id) {
  Control& c = control(id);
  c.entries.clear();
  c.selected.clear();
}
std::vector<int> ConsoleWindow::ListSelection(int id) {
  Control& c = control(id);
  std::vector<int> out;
  for (size_t i = 0; i < c.selected.size(); ++i) {
    if (c.selected[i]) out.push_back(static_cast<int>(i));
  }
  return out;
}
void ConsoleWindow::ListSetSelected(int id, int index, bool selected) {
  Control& c = control(id);
  if (index >= 0 && index < static_cast<int>(c.selected.size())) {
    c.selected[static_cast<size_t>(index)] = selected;
  }
}

// Returns the visibility before the call, not the new one.
bool ConsoleWindow::Show(bool visible) {
  const bool was = visible_;
  visible_ = visible;
  return was;
}

// The vertical bar takes width and the horizontal one height. An outer width of 120 with a frame
// of 10 and a shown bar of 17 leaves 93; a window smaller than its frame gives 0.
Rect ConsoleWindow::ClientRect() {
  int w = outer_.width() - frameWidth_ - (vBarShown_ ? scrollBarThickness_ : 0);
  int h = outer_.height() - frameHeight_ - (hBarShown_ ? scrollBarThickness_ : 0);
  return {0, 0, std::max(0, w), std::max(0, h)};
}

Rect ConsoleWindow::ControlRect(int id) { return control(id).rect; }

// The size stays, so no OnSize is sent.
void ConsoleWindow::Move(int x, int y) {
  const int w = outer_.width();
  const int h = outer_.height();
  outer_ = {x, y, x + w, y + h};
}

void ConsoleWindow::Resize(int width, int height) {
  const Rect before = outer_;
  outer_.right = outer_.left + std::max(0, width);
  outer_.bottom = outer_.top + std::max(0, height);
  // An unchanged size is not reported, so an OnSize handler may ask for the size the window
  // already has without starting an endless round.
  if (!(before == outer_)) Resized();
}

void ConsoleWindow::Resized() {
  if (events_ != nullptr) {
    const Rect client = ClientRect();
    events_->OnSize(SizeKind::kRestored, client.width(), client.height());
  }
}

void ConsoleWindow::MoveControl(int id, const Rect& rect) { control(id).rect = rect; }
void ConsoleWindow::ShowControl(int id, bool visible) { control(id).visible = visible; }

ScrollInfo ConsoleWindow::GetScroll(ScrollBarKind bar) {
  return bar == ScrollBarKind::kHorizontal ? hScroll_ : vScroll_;
}

void ConsoleWindow::SetScroll(ScrollBarKind bar, const ScrollInfo& info) {
  ScrollInfo clamped = info;
  // A bar keeps its position within min .. max - page + 1, as scroll bars do.
  const int top = std::max(clamped.min, clamped.max - std::max(clamped.page, 1) + 1);
  // With min 0, max 99 and page 20 the top is 80, so position 95 becomes 80. With page 200 the
  // difference is −100 and the top is raised to min, since std::clamp needs its lower bound not to
  // exceed the upper.
  clamped.pos = std::clamp(clamped.pos, clamped.min, top);
  (bar == ScrollBarKind::kHorizontal ? hScroll_ : vScroll_) = clamped;
}

void ConsoleWindow::ShowScrollBar(ScrollBarKind bar, bool shown) {
  bool& flag = bar == ScrollBarKind::kHorizontal ? hBarShown_ : vBarShown_;
  if (flag == shown) return;
  // Set before Resized, whose client size must already count the bar. A bar of thickness 0 takes
  // no room, so there is no new size to report.
  flag = shown;
  if (scrollBarThickness_ != 0) Resized();
}

// Moves the rectangles themselves, so ControlRect gives positions after scrolling: a top of 40
// becomes 25 with dy = −15. Hidden controls move too and stay in line with the rest.
void ConsoleWindow::ScrollContent(int dx, int dy) {
  scrolledX_ += dx;
  scrolledY_ += dy;
  for (auto& [id, c] : controls_) {
    c.rect.left += dx;
    c.rect.right += dx;
    c.rect.top += dy;
    c.rect.bottom += dy;
  }
}

void ConsoleWindow::SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) {
  Control& c = control(id);
  c.picture = std::move(bitmap);
  // The top left corner stays and the control takes the bitmap's size. A null bitmap removes the
  // picture but leaves the rectangle as it was.
  if (c.picture) {
    c.rect.right = c.rect.left + c.picture->width();
    c.rect.bottom = c.rect.top + c.picture->height();
  }
}

// Closes without asking the handler; PressClose is the way that asks.
void ConsoleWindow::Close() {
  closed_ = true;
  visible_ = false;
}

void ConsoleWindow::Click(int id) {
  Control& c = control(id);
  if (!c.enabled) return;
  // The mark flips before the event goes out, so the handler reads the new state through
  // IsChecked.
  if (c.kind == ControlKind::kToggle || c.kind == ControlKind::kCheckBox) c.checked = !c.checked;
  if (events_ != nullptr) events_->OnCommand(id, CommandKind::kClicked);
}

void ConsoleWindow::LoseFocus(int id) {
  // Cleared before the event, so a focus set by the handler is kept. The event goes out even when
  // the control did not have the focus.
  if (focus_ == id) focus_ = kNoControlId;
  if (events_ != nullptr) events_->OnCommand(id, CommandKind::kLostFocus);
}

void ConsoleWindow::Drop(const std::vector<std::string>& names) {
  if (events_ != nullptr) events_->OnDrop(names);
}

void ConsoleWindow::PressEnter() {
  if (events_ != nullptr) events_->OnOk();
}

void ConsoleWindow::PressEscape() {
  if (events_ != nullptr) events_->OnCancel();
}

void ConsoleWindow::PressDelete() {
  if (events_ != nullptr) events_->OnDeleteKey();
}

bool ConsoleWindow::PressClose() {
  // OnClose may refuse by returning false, and the window then stays open; without a handler it
  // closes at once.
  if (events_ == nullptr || events_->OnClose()) {
    Close();
    return true;
  }
  return false;
}

// Sends the command directly, with neither the OnMenuStart nor the enabled check of
// ShowContextMenu.
void ConsoleWindow::ChooseMenu(int command) {
  if (events_ != nullptr) events_->OnMenuCommand(command);
}

void ConsoleWindow::RequestContextMenu(int screenX, int screenY) {
  if (events_ != nullptr) events_->OnContextMenu(screenX, screenY);
}

// Only passes the action on; the stored position changes when SetScroll is called.
void ConsoleWindow::Scroll(ScrollBarKind bar, ScrollCode code, int thumbPosition) {
  if (events_ != nullptr) events_->OnScroll(bar, code, thumbPosition);
}

bool ConsoleWindow::PressKey(NavigationKey key) {
  return events_ != nullptr && events_->OnNavigationKey(key);
}

void ConsoleWindow::TurnWheel(int horizontal, int vertical) {
  if (events_ != nullptr) events_->OnWheel(horizontal, vertical);
}

void ConsoleWindow::Drag(int dx, int dy) {
  if (events_ != nullptr) events_->OnDrag(dx, dy);
}

// The stored rectangle is left alone, so Restore can report the former client size again.
void ConsoleWindow::Minimize() {
  if (events_ != nullptr) events_->OnSize(SizeKind::kMinimized, 0, 0);
}

void ConsoleWindow::Restore() {
  if (events_ != nullptr) {
    const Rect client = ClientRect();
    events_->OnSize(SizeKind::kRestored, client.width(), client.height());
  }
}

}  // namespace skalivo
