// Which backend serves a command-line job, chosen once at start-up from its
// arguments, and the window system of a job that runs on the console.
#ifndef SKALIVO_APP_BACKEND_CHOICE_H_
#define SKALIVO_APP_BACKEND_CHOICE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "platform/console/console_backend.h"
#include "platform/window.h"

namespace skalivo {

enum class Backend {
  kConsole,  // windows in memory; boxes that arise later go to the screen on demand
  kQt,       // every window and box on the screen from the start
};

// Whether the arguments may show a window: a viewer (VI, VO) or the about
// box (a bare "?"). Pure.
bool JobMayShowWindows(const ParsedArguments& parsed);

// A job that may show a window and has a display runs on Qt; every other job
// on the console. Pure. The display need only be probed when
// JobMayShowWindows says yes: the answer does not matter otherwise.
Backend ChooseJobBackend(const ParsedArguments& parsed, bool hasDisplay);

// The screen a job may use. Start-up thread.
class JobScreen {
 public:
  virtual ~JobScreen() = default;
  // Whether a display can be had.
  virtual bool HasDisplay() = 0;
  // A window system on the screen (Qt from the display module), or none when
  // it cannot be had; then it has said why. Asked after HasDisplay() said yes.
  virtual std::unique_ptr<WindowSystem> Open() = 0;
};

// The window system of a job on the console. Its windows live in the console
// and never reach the screen. An error notice or a question arises only
// later, during the run; the first one asks `screen` for a display and opens
// it then, once, and that and every later box is shown there. Without a
// display the boxes keep their console form.
class BoxesOnDemandWindowSystem : public WindowSystem {
 public:
  // Both must outlive the system.
  BoxesOnDemandWindowSystem(ConsoleWindowSystem& console, JobScreen& screen);
  ~BoxesOnDemandWindowSystem() override;

  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog, WindowEvents* events) override;
  void RunModal(Window& window, const std::function<void()>& onStart) override;
  void ShowErrorNotice(std::string_view text) override;
  // On the screen the question has no owner: the job's windows are not there.
  bool AskYesNo(Window* owner, std::string_view text) override;
  Answer AskQuestion(Window* owner, std::string_view text, bool offerForAll) override;
  void ShowInformation(Window* owner, std::string_view title, std::string_view text) override;
  void ShowFieldRefusal(Window* owner, std::string_view text) override;
  std::optional<std::string> OpenFileDialog(Window* owner,
                                            const FileDialogOptions& options) override;
  std::vector<std::string> OpenFilesDialog(Window* owner,
                                           const FileDialogOptions& options) override;
  SettingsStore& Settings() override;
  void ShowContextMenu(Window* owner, const MenuTemplate& menu, const std::vector<bool>& enabled,
                       int screenX, int screenY) override;
  std::optional<Rect> WorkArea() override;
  std::shared_ptr<ScreenBitmap> MakeBitmap(int width, int height, int64_t stride,
                                           const uint8_t* rows) override;
  bool StartWorker(std::function<void()> routine) override;
  // The windows reach no screen, whatever the boxes do.
  bool HasDisplay() override { return false; }

 private:
  // The screen's system, opened on the first call when a display is there.
  WindowSystem* Boxes();

  ConsoleWindowSystem& console_;
  JobScreen& screen_;
  bool asked_ = false;
  std::unique_ptr<WindowSystem> boxes_;
};

// Runs the job of `words` on the backend its arguments choose, with error
// notices sent to that backend (a box on the screen, else a line on standard
// error). `console` serves a job on the console, and one whose screen could
// not be opened (which then gets no boxes on demand either). Returns the job's exit code.
int RunJobOnChosenBackend(const std::vector<std::string>& words, ConsoleWindowSystem& console,
                          JobScreen& screen);

}  // namespace skalivo

#endif  // SKALIVO_APP_BACKEND_CHOICE_H_
