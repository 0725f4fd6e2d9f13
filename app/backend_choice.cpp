/*
 * Decides from a job's arguments whether it runs on the screen or in the console, then runs it
 * there with its error notices sent to the same system. A job with a viewer or the about box gets
 * the screen's system from the start when a display is there. Other jobs get a wrapper that passes
 * windows, file dialogs, settings, bitmaps and workers to the console, and tries the screen at the
 * first notice, question or information box. The wrapper keeps the result of that one attempt for
 * the rest of the job.
 */
#include "app/backend_choice.h"

#include "app/app.h"
#include "app/notice_error_sink.h"
#include "image/error_report.h"

namespace skalivo {

bool JobMayShowWindows(const ParsedArguments& parsed) {
  return parsed.flags.displayInput || parsed.flags.displayOutput || parsed.about;
}

Backend ChooseJobBackend(const ParsedArguments& parsed, bool hasDisplay) {
  return JobMayShowWindows(parsed) && hasDisplay ? Backend::kQt : Backend::kConsole;
}

BoxesOnDemandWindowSystem::BoxesOnDemandWindowSystem(ConsoleWindowSystem& console,
                                                     JobScreen& screen)
    : console_(console), screen_(screen) {}

BoxesOnDemandWindowSystem::~BoxesOnDemandWindowSystem() = default;

// Asks the screen at most once. asked_ is set before the probe, so a missing display or a failed
// Open is remembered as well: boxes_ stays null and each later box goes to the console without a
// new attempt.
WindowSystem* BoxesOnDemandWindowSystem::Boxes() {
  if (!asked_) {
    asked_ = true;
    if (screen_.HasDisplay()) boxes_ = screen_.Open();
  }
  return boxes_.get();
}

std::unique_ptr<Window> BoxesOnDemandWindowSystem::CreateWindow(const DialogTemplate& dialog,
                                                                WindowEvents* events) {
  return console_.CreateWindow(dialog, events);
}

void BoxesOnDemandWindowSystem::RunModal(Window& window, const std::function<void()>& onStart) {
  console_.RunModal(window, onStart);
}

void BoxesOnDemandWindowSystem::ShowErrorNotice(std::string_view text) {
  if (WindowSystem* boxes = Boxes()) {
    boxes->ShowErrorNotice(text);
  } else {
    console_.ShowErrorNotice(text);
  }
}

bool BoxesOnDemandWindowSystem::AskYesNo(Window* owner, std::string_view text) {
  if (WindowSystem* boxes = Boxes()) return boxes->AskYesNo(nullptr, text);
  return console_.AskYesNo(owner, text);
}

Answer BoxesOnDemandWindowSystem::AskQuestion(Window* owner, std::string_view text,
                                              bool offerForAll) {
  if (WindowSystem* boxes = Boxes()) return boxes->AskQuestion(nullptr, text, offerForAll);
  return console_.AskQuestion(owner, text, offerForAll);
}

void BoxesOnDemandWindowSystem::ShowInformation(Window* owner, std::string_view title,
                                                std::string_view text) {
  if (WindowSystem* boxes = Boxes()) {
    boxes->ShowInformation(nullptr, title, text);
    return;
  }
  console_.ShowInformation(owner, title, text);
}

std::vector<std::string> BoxesOnDemandWindowSystem::OpenFilesDialog(
    Window* owner, const FileDialogOptions& options) {
  return console_.OpenFilesDialog(owner, options);
}

SettingsStore& BoxesOnDemandWindowSystem::Settings() { return console_.Settings(); }

void BoxesOnDemandWindowSystem::ShowFieldRefusal(Window* owner, std::string_view text) {
  console_.ShowFieldRefusal(owner, text);
}

std::optional<std::string> BoxesOnDemandWindowSystem::OpenFileDialog(
    Window* owner, const FileDialogOptions& options) {
  return console_.OpenFileDialog(owner, options);
}

void BoxesOnDemandWindowSystem::ShowContextMenu(Window* owner, const MenuTemplate& menu,
                                                const std::vector<bool>& enabled, int screenX,
                                                int screenY) {
  console_.ShowContextMenu(owner, menu, enabled, screenX, screenY);
}

// Answered by the console even when a display exists. RunCommandLineJob asks for the work area at
// the start of each job, so asking the screen here would open it for jobs that never show a box.
std::optional<Rect> BoxesOnDemandWindowSystem::WorkArea() { return console_.WorkArea(); }

std::shared_ptr<ScreenBitmap> BoxesOnDemandWindowSystem::MakeBitmap(int width, int height,
                                                                    int64_t stride,
                                                                    const uint8_t* rows) {
  return console_.MakeBitmap(width, height, stride, rows);
}

bool BoxesOnDemandWindowSystem::StartWorker(std::function<void()> routine) {
  return console_.StartWorker(std::move(routine));
}

namespace {

// The job on `system`, its error notices shown by it.
int RunJobOn(const std::vector<std::string>& words, WindowSystem& system) {
  // The sink lives in this call only, so it is installed before the job, which may report errors
  // from its first steps, and taken out before it is destroyed.
  NoticeErrorSink sink(system);
  SetErrorSink(&sink);
  const int status = RunCommandLineJob(words, system);
  SetErrorSink(nullptr);
  return status;
}

}  // namespace

int RunJobOnChosenBackend(const std::vector<std::string>& words, ConsoleWindowSystem& console,
                          JobScreen& screen) {
  // Parsed here just for the choice; RunCommandLineJob gets the raw words and parses them again.
  const ParsedArguments parsed = ParseArguments(words);
  // Probing for a display may load the display module (to ask about Qt's
  // Wayland plugin), so a job that shows nothing does not probe.
  const bool hasDisplay = JobMayShowWindows(parsed) && screen.HasDisplay();
  if (ChooseJobBackend(parsed, hasDisplay) == Backend::kQt) {
    // Held until RunJobOn returns, since the job's windows and its error sink use it.
    std::unique_ptr<WindowSystem> qt = screen.Open();
    // A screen that cannot be opened now will not open for a box either.
    return qt ? RunJobOn(words, *qt) : RunJobOn(words, console);
  }
  // Either no window is expected or no display was found; in the second case the first box probes
  // once more.
  BoxesOnDemandWindowSystem system(console, screen);
  return RunJobOn(words, system);
}

}  // namespace skalivo
