// The main window: its fields and toggles hold the job's settings, and it is
// the hub through which the run reaches the other windows.
#ifndef SKALIVO_APP_MAIN_WINDOW_H_
#define SKALIVO_APP_MAIN_WINDOW_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/job_settings.h"
#include "app/preferences.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/report.h"
#include "platform/window.h"
#include "processing/filter.h"
#include "windows/file_list_window.h"
#include "windows/filter_window.h"
#include "windows/viewer_window.h"

namespace skalivo {

// Its handlers run on the window thread; a run started by "Execute" works on
// a worker thread and reaches the window only through the layer.
class MainWindow : public WindowEvents, public ViewerHost {
 public:
  // Makes the window from its template (hidden), the two viewers, the kernel
  // window over `kernel` and the list window, all hidden. `workArea` is the
  // screen's work area with its bottom already moved up.
  MainWindow(WindowSystem& system, FormatRegistry& formats, FilterKernel& kernel,
             const Rect& workArea);
  ~MainWindow() override;

  WindowSystem& system() { return system_; }
  FormatRegistry& formats() { return formats_; }
  FilterKernel& kernel() { return kernel_; }
  Window& window() { return *window_; }
  Window& listWindow() { return fileList_->window(); }
  FileListWindow& fileList() { return *fileList_; }
  FilterWindow& filterWindow() { return *filterWindow_; }
  AboutBox& aboutBox() { return aboutBox_; }
  ImageViewers& viewers() { return *viewers_; }
  JobSettings& settings() { return settings_; }
  // The window's report: the status and messages of its own reads (the
  // input viewer), its refusals, and, once a run has converted a file, that
  // file's conversion. Its errors go to the program's notice channel while
  // its show flag is on. The window thread's, and the run's while one works.
  Report& report() { return report_; }

  // The main window start: the stored values into the fields, the About
  // entry of the window menu, the viewers' picture controls, the start's
  // check states, an empty store, a clear report with error notices on,
  // title, version and cursor.
  void Start();

  // The files the program was opened with, after Start: one becomes the
  // input (and output) path as a drop makes it; several turn "Multi" on and
  // stand in the batch list in the order given. None changes nothing.
  void OpenFiles(const std::vector<std::string>& files);

  // Settings to controls: both paths, both sizes, "Delete Original".
  void PutSettings();
  // Controls to settings in the order paths, width, height, "Delete
  // Original", stopping at the first refused number: its notice is shown, the
  // focus goes to the field with its text selected, and false is returned;
  // the settings above it have been stored.
  [[nodiscard]] bool TakeSettings();

  bool runInProgress() const { return runInProgress_.load(); }
  void SetRunInProgress(bool on) { runInProgress_.store(on); }

  // "Stop" pressed during a run: the run ends after the file (or, when
  // several are converted at once, the files) at hand. Any thread reads it;
  // the run clears it when it begins.
  bool stopRequested() const { return stopRequested_.load(); }
  void ClearStopRequest() { stopRequested_.store(false); }

  // The preferences the window's runs use. The window course loads them from
  // the settings store; a command-line job keeps the defaults, which change
  // nothing of the classic job. The window thread's, and the run's while one
  // works (the form is not offered then).
  Preferences& preferences() { return preferences_; }
  // Loads the preferences from the system's settings store and, when they
  // say so, puts the remembered form into the fields and toggles. After
  // Start; window thread.
  void LoadStoredSettings();
  // Stores the form when the preferences say to remember it. Window thread.
  void StoreForm();
  // The Preferences form, modal; OK stores what it shows.
  void ShowPreferences();

  // Starts a run as "Execute" does: nothing while a run works; a refused
  // field starts none; else runInProgress goes on and ResizeIt starts on a
  // worker thread ("CreateThread 'ResizeIt' error!" and runInProgress off
  // again when none can be made).
  void Execute();
  // The worker's routine: one conversion run over this window.
  void ResizeIt();

  // The window's events: the toggles, the Browse buttons, "Setup",
  // "Execute", the Input field's loss of focus, drops, About, Enter, Esc and
  // the close box (refused while a run works).
  void OnCommand(int id, CommandKind kind) override;
  void OnDrop(const std::vector<std::string>& names) override;
  void OnMenuCommand(int command) override;
  void OnOk() override { Execute(); }
  void OnCancel() override;
  // Refused while a run works; else the form is remembered (when asked).
  bool OnClose() override;

  // The names the two file dialogs start with next: the last ones picked.
  const std::string& inputDialogName() const { return inputDialogName_; }
  const std::string& outputDialogName() const { return outputDialogName_; }

  // The one cursor of the main window and both viewers.
  void SetCursor(CursorKind cursor);
  CursorKind Cursor() override { return cursor_.load(); }
  // The progress bar; a position equal to the last one is not sent again.
  void SetProgress(int position);

  // Whether the window's error boxes about a file name it and say the
  // reason in words above the program's own text, and a damaged JPEG is
  // told (the window course), or show the bare texts (a command-line job,
  // whose messages are fixed). Off until set.
  bool noticesInWords() const { return noticesInWords_; }
  void SetNoticesInWords(bool on) { noticesInWords_ = on; }

  // With notices in words, tells once for `path` that the JPEG library could read it only in part,
  // when `report` holds a warning from `firstMessage` on: one box for the
  // file however often it is read again (the input viewer, a run of the
  // file just loaded), until another file has been read. Shown through the
  // window's report's sink while it shows errors. Window thread, or the
  // run's worker.
  void TellDamage(const std::string& path, const Report& report, size_t firstMessage = 0);

  // ViewerHost.
  std::string InputPath() override { return settings_.inputPath; }
  bool DisplayInput() override;
  bool DisplayOutput() override;
  Window& MainWindowControls() override { return *window_; }

 private:
  // "Stop": asked once, the button then reads so until the run ends.
  void RequestStop();
  void FitClicked(int id);
  void MultiClicked();
  void BrowseInput();
  void BrowseOutput();
  // The Input field's picture in the input viewer, its errors in words.
  void ShowInputPicture();
  // Whether a writer takes the output's name; tells in words when none does.
  bool OutputNameIsWritable();
  // The options of a Browse dialog with its title and remembered name.
  static FileDialogOptions DialogOptions(const char* title, const std::string& name,
                                         bool mayNotExist);

  WindowSystem& system_;
  FormatRegistry& formats_;
  FilterKernel& kernel_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<ImageViewers> viewers_;
  std::unique_ptr<FilterWindow> filterWindow_;
  std::unique_ptr<FileListWindow> fileList_;
  AboutBox aboutBox_;
  JobSettings settings_;
  Report report_{&ProgramErrorSink()};
  std::string inputDialogName_;
  std::string outputDialogName_;
  std::atomic<bool> runInProgress_{false};
  std::atomic<bool> stopRequested_{false};
  Preferences preferences_;
  std::atomic<CursorKind> cursor_{CursorKind::kArrow};
  int lastProgress_ = -1;
  bool noticesInWords_ = false;
  std::mutex damageMutex_;
  std::string damageTold_;  // the file whose damage was told last
};

}  // namespace skalivo

#endif  // SKALIVO_APP_MAIN_WINDOW_H_
