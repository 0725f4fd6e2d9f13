// The main window: its fields and toggles hold the job's settings, and it is
// the hub through which the run reaches the other windows.
#ifndef SKALIVO_APP_MAIN_WINDOW_H_
#define SKALIVO_APP_MAIN_WINDOW_H_

#include <atomic>
#include <memory>
#include <string>

#include "app/job_settings.h"
#include "image/format_registry.h"
#include "platform/window.h"
#include "processing/filter.h"
#include "windows/viewer_window.h"

namespace skalivo {

class MainWindow : public WindowEvents, public ViewerHost {
 public:
  // Makes the window from its template (hidden), the two viewers, and the
  // list window. `workArea` is the screen's work area with its bottom already
  // moved up.
  MainWindow(WindowSystem& system, FormatRegistry& formats, FilterKernel& kernel,
             const Rect& workArea);
  ~MainWindow() override;

  WindowSystem& system() { return system_; }
  FormatRegistry& formats() { return formats_; }
  FilterKernel& kernel() { return kernel_; }
  Window& window() { return *window_; }
  Window& listWindow() { return *listWindow_; }
  ImageViewers& viewers() { return *viewers_; }
  JobSettings& settings() { return settings_; }

  // The main window start: defaults, check states, title, version, cursor.
  void Start();

  // Settings to controls: both paths, both sizes, "Delete Original".
  void PutSettings();
  // Controls to settings in the order paths, width, height, "Delete
  // Original", stopping at the first refused number: its notice is shown, the
  // focus goes to the field with its text selected, and false is returned;
  // the settings above it have been stored.
  [[nodiscard]] bool TakeSettings();

  bool runInProgress() const { return runInProgress_.load(); }
  void SetRunInProgress(bool on) { runInProgress_.store(on); }

  // The one cursor of the main window and both viewers.
  void SetCursor(CursorKind cursor);
  CursorKind Cursor() override { return cursor_.load(); }
  // The progress bar; a position equal to the last one is not sent again.
  void SetProgress(int position);

  // ViewerHost.
  std::string InputPath() override { return settings_.inputPath; }
  bool DisplayInput() override;
  bool DisplayOutput() override;
  Window& MainWindowControls() override { return *window_; }

 private:
  WindowSystem& system_;
  FormatRegistry& formats_;
  FilterKernel& kernel_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Window> listWindow_;
  std::unique_ptr<ImageViewers> viewers_;
  JobSettings settings_;
  std::atomic<bool> runInProgress_{false};
  std::atomic<CursorKind> cursor_{CursorKind::kArrow};
  int lastProgress_ = -1;
};

// Reads a number field as the window does: its first 31 characters, blanks
// and tabs around the digits skipped; empty, a minus sign or anything else
// after the number is not a number. Nothing when it is not one.
std::optional<uint32_t> ReadNumberField(const std::string& text);

}  // namespace skalivo

#endif  // SKALIVO_APP_MAIN_WINDOW_H_
