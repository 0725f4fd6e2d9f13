/*
 * Runs the main window: it carries values between the controls and the stored settings, answers
 * the window's events and starts the conversion on a worker thread. TakeSettings moves the fields
 * into settings_ and PutSettings moves them back, while the fit and display toggles are kept in
 * the controls, not in settings_. Execute takes the settings, checks the output name, raises the
 * run flag and hands ResizeIt to the worker; from then on several handlers test that flag and
 * leave the settings to the run. Start comes before LoadStoredSettings, which replaces check
 * states that Start sets.
 */
#include "app/main_window.h"

#include <cstdlib>
#include <initializer_list>

#include "app/conversion_run.h"
#include "app/file_notice.h"
#include "app/preferences_window.h"
#include "generated/skalivo_version.h"
#include "image/messages.h"
#include "image/number_text.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// The controls a single-file job names its files with; "Multi" disables
// them, in this order, and enables them again.
constexpr int kSingleFileControls[] = {ids::kInputField, ids::kBrowseInput, ids::kOutputField,
                                       ids::kBrowseOutput};

// A window-menu command whose identifier, with its low four bits cleared,
// is the About command shows the about box.
constexpr int kMenuCommandMask = ~0xF;

}  // namespace

MainWindow::MainWindow(WindowSystem& system, FormatRegistry& formats, FilterKernel& kernel,
                       const Rect& workArea)
    : system_(system), formats_(formats), kernel_(kernel), aboutBox_(system) {
  // Made first, because the viewers get this object as their host and MainWindowControls
  // dereferences window_.
  window_ = system_.CreateWindow(MainWindowTemplate(), this);
  viewers_ = std::make_unique<ImageViewers>(system_, *this, formats_, workArea);
  filterWindow_ = std::make_unique<FilterWindow>(system_, kernel_);
  fileList_ = std::make_unique<FileListWindow>(system_);
  // Photos come upright with their colour profile, nothing else of their
  // metadata; a command-line job replaces the settings with its own.
  settings_.photo = PhotoOptions{};
}

MainWindow::~MainWindow() = default;

void MainWindow::Start() {
  PutSettings();
  if (!AboutMenuText().empty()) window_->AddWindowMenuItem(ids::kAboutCommand, AboutMenuText());
  window_->AddWindowMenuItem(ids::kPreferencesCommand, PreferencesMenuText());
  viewers_->input().MakePictureControl();
  viewers_->output().MakePictureControl();
  for (int id : {ids::kDisplayInput, ids::kDisplayOutput, ids::kBestFit, ids::kWarnOnOverwrite,
                 ids::kConfirmSave}) {
    window_->SetChecked(id, true);
  }
  formats_.store().Empty();
  report_.Clear();
  report_.SetShowErrors(true);
  window_->SetTitle(kProgramTitle);
  window_->SetText(ids::kVersionText, std::string("Version ") + kVersion);
  SetCursor(CursorKind::kArrow);
  // Typing starts with the input file.
  window_->FocusControl(ids::kInputField);
}

void MainWindow::OpenFiles(const std::vector<std::string>& files) {
  if (files.size() == 1) {
    settings_.inputPath = files[0];
    settings_.outputPath = files[0];
    PutSettings();
  } else if (files.size() > 1) {
    Window& list = fileList_->window();
    for (const std::string& file : files) list.ListAppend(ids::kBatchList, file);
    // The toggle is set before MultiClicked is called, because that method reads it to decide
    // whether the list is shown and the single-file controls are disabled.
    window_->SetChecked(ids::kMulti, true);
    MultiClicked();
  }
}

void MainWindow::PutSettings() {
  window_->SetText(ids::kInputField, settings_.inputPath);
  window_->SetText(ids::kOutputField, settings_.outputPath);
  window_->SetText(ids::kWidthField, std::to_string(settings_.targetWidth));
  window_->SetText(ids::kHeightField, std::to_string(settings_.targetHeight));
  window_->SetChecked(ids::kDeleteOriginal, settings_.deleteOriginal);
}

// The fields are stored as they pass, not all at the end. With 800 and "abc" in the size fields
// the width becomes 800, the height keeps its old value and the Delete Original toggle is not
// read.
bool MainWindow::TakeSettings() {
  settings_.inputPath = window_->Text(ids::kInputField);
  settings_.outputPath = window_->Text(ids::kOutputField);
  struct Bound {
    int id;
    uint32_t low;
    uint32_t* value;
  };
  for (const Bound& b : {Bound{ids::kWidthField, kMinTargetWidth, &settings_.targetWidth},
                         Bound{ids::kHeightField, kMinTargetHeight, &settings_.targetHeight}}) {
    const std::optional<uint32_t> n = ReadNumberField(window_->Text(b.id));
    // An empty n is text that is no usable number, while a value outside b.low to kMaxTargetSize,
    // both ends allowed, is a number out of range; the notice differs for the two.
    if (!n || *n < b.low || *n > kMaxTargetSize) {
      system_.ShowFieldRefusal(window_.get(), n ? msg::FormatIntegerBetween(b.low, kMaxTargetSize)
                                                : std::string(msg::kNotPositiveInteger));
      window_->FocusControl(b.id);
      return false;
    }
    *b.value = *n;
  }
  settings_.deleteOriginal = window_->IsChecked(ids::kDeleteOriginal);
  return true;
}

void MainWindow::Execute() {
  if (runInProgress()) return;
  if (!TakeSettings()) return;
  // A name no writer takes is refused before any work (a run without an
  // input ends at once anyway; a batch writes each file over itself).
  if (!window_->IsChecked(ids::kMulti) && !settings_.inputPath.empty() && !OutputNameIsWritable()) {
    return;
  }
  // The flag goes up before the worker starts, so the worker does not run while the handlers still
  // take the window for idle; a failed start takes it down again.
  SetRunInProgress(true);
  // The worker holds this object by pointer, so the window has to outlive the run; OnClose and
  // OnCancel refuse to close while the flag is up.
  if (!system_.StartWorker([this] { ResizeIt(); })) {
    report_.Error(msg::kCreateThreadError);
    SetRunInProgress(false);
  }
}

void MainWindow::ResizeIt() { ConversionRun(*this); }

void MainWindow::RequestStop() {
  // exchange returns the earlier value, so a second press in the same run finds true and leaves.
  // The run itself ends later, when it reads the flag.
  if (!runInProgress() || stopRequested_.exchange(true)) return;
  window_->SetText(ids::kExecute, kStoppingText);
  window_->Enable(ids::kExecute, false);
}

void MainWindow::LoadStoredSettings() {
  SettingsStore& store = system_.Settings();
  preferences_ = LoadPreferences(store);
  if (!preferences_.rememberForm) return;
  const std::optional<RememberedForm> form = LoadRememberedForm(store);
  if (!form) return;
  settings_.targetWidth = form->targetWidth;
  settings_.targetHeight = form->targetHeight;
  settings_.deleteOriginal = form->deleteOriginal;
  PutSettings();
  Window& w = *window_;
  w.SetChecked(ids::kFitWidth, form->fitWidth);
  w.SetChecked(ids::kFitHeight, form->fitHeight);
  w.SetChecked(ids::kBestFit, form->bestFit);
  w.SetChecked(ids::kAtLeast, form->atLeast);
  w.SetChecked(ids::kDisplayInput, form->displayInput);
  w.SetChecked(ids::kDisplayOutput, form->displayOutput);
  w.SetChecked(ids::kConfirmSave, form->confirmSave);
  w.Enable(ids::kConfirmSave, form->displayOutput);
  w.SetChecked(ids::kWarnOnOverwrite, form->warnOnOverwrite);
  w.SetChecked(ids::kApplyFilter, form->applyFilter);
}

// Unlike TakeSettings this shows no notice and leaves settings_ alone, so a bad number in a field
// does not hold up closing.
void MainWindow::StoreForm() {
  if (!preferences_.rememberForm) return;
  Window& w = *window_;
  RememberedForm form;
  // The sizes as the fields show them when they hold numbers the fields
  // take, else as they were last taken.
  const auto size = [&w](int id, uint32_t low, uint32_t taken) {
    const std::optional<uint32_t> n = ReadNumberField(w.Text(id));
    return n && *n >= low && *n <= kMaxTargetSize ? *n : taken;
  };
  form.targetWidth = size(ids::kWidthField, kMinTargetWidth, settings_.targetWidth);
  form.targetHeight = size(ids::kHeightField, kMinTargetHeight, settings_.targetHeight);
  form.deleteOriginal = w.IsChecked(ids::kDeleteOriginal);
  form.fitWidth = w.IsChecked(ids::kFitWidth);
  form.fitHeight = w.IsChecked(ids::kFitHeight);
  form.bestFit = w.IsChecked(ids::kBestFit);
  form.atLeast = w.IsChecked(ids::kAtLeast);
  form.displayInput = w.IsChecked(ids::kDisplayInput);
  form.displayOutput = w.IsChecked(ids::kDisplayOutput);
  form.confirmSave = w.IsChecked(ids::kConfirmSave);
  form.warnOnOverwrite = w.IsChecked(ids::kWarnOnOverwrite);
  form.applyFilter = w.IsChecked(ids::kApplyFilter);
  (void)SaveRememberedForm(system_.Settings(), form);
}

void MainWindow::ShowPreferences() {
  if (runInProgress()) return;
  PreferencesWindow form(system_);
  if (std::optional<Preferences> chosen = form.Run(preferences_)) {
    preferences_ = *chosen;
    (void)SavePreferences(system_.Settings(), preferences_);
    // Reads the preferences just chosen: turning rememberForm on stores the form at once, and with
    // it off nothing is stored.
    StoreForm();
  }
}

bool MainWindow::OnClose() {
  if (runInProgress()) return false;
  StoreForm();
  return true;
}

bool MainWindow::OutputNameIsWritable() {
  Report quiet;
  if (formats_.FormatForOutput(settings_.outputPath, quiet) != nullptr) return true;
  FileNoticeSink notices(report_.sink(), settings_.outputPath);
  ErrorSink* const sink = report_.sink();
  if (noticesInWords_) report_.SetSink(&notices);
  report_.Error(msg::kUnknownOutputFormat);
  // notices is a local object, so the earlier sink must be back before it goes out of scope; when
  // no swap was made this line changes nothing.
  report_.SetSink(sink);
  report_.SetStatus(RunStatus::kWriteFailed);
  window_->FocusControl(ids::kOutputField);
  return false;
}

void MainWindow::ShowInputPicture() {
  const std::string path = settings_.inputPath;
  // Marks where this read's messages begin: with three already in the report, first is 3 and
  // TellDamage starts at messages[3].
  const size_t first = report_.messages().size();
  FileNoticeSink notices(report_.sink(), path);
  ErrorSink* const sink = report_.sink();
  if (noticesInWords_) report_.SetSink(&notices);
  viewers_->ShowSourceImage(report_);
  // Restored before TellDamage, which words its own notice and sends it through report_.sink();
  // the file notice sink would otherwise handle it too.
  report_.SetSink(sink);
  TellDamage(path, report_, first);
}

// Tells damage once in a row for a file. Damaged A is told, A again is silent, a clean B clears
// the memory, and A is then told once more. A clean read of A itself keeps the memory.
void MainWindow::TellDamage(const std::string& path, const Report& report, size_t firstMessage) {
  // A read that failed was told as an error.
  if (!noticesInWords_ || !formats_.store().SourceImage.HasPixels()) return;
  const std::vector<Message>& messages = report.messages();
  const Message* warning = nullptr;
  for (size_t i = firstMessage; i < messages.size(); ++i) {
    // Any message that is not a warning ends the search with nothing told, even after a warning
    // was found, and damageTold_ stays as it was.
    if (messages[i].kind != MessageKind::kWarning) return;
    if (warning == nullptr) warning = &messages[i];
  }
  {
    // The window thread and the run's worker both come here, so damageTold_ is guarded. The block
    // ends before ShowError, so a notice on one thread does not hold up the other at the lock.
    const std::lock_guard<std::mutex> lock(damageMutex_);
    if (warning == nullptr) {
      // Another file read: the damaged one is told again when it comes back.
      if (path != damageTold_) damageTold_.clear();
      return;
    }
    if (damageTold_ == path) return;
    damageTold_ = path;
  }
  if (report_.showErrors() && report_.sink() != nullptr) {
    report_.sink()->ShowError(DamagedFileNotice(warning->text, path));
  }
}

void MainWindow::OnCommand(int id, CommandKind kind) {
  if (kind == CommandKind::kLostFocus) {
    if (id == ids::kInputField && !runInProgress()) {
      // A refused number is shown, and the picture is shown all the same.
      (void)TakeSettings();
      ShowInputPicture();
    }
    return;
  }
  switch (id) {
    case ids::kFitWidth:
    case ids::kFitHeight:
    case ids::kBestFit:
    case ids::kAtLeast:
      FitClicked(id);
      break;
    case ids::kMulti:
      MultiClicked();
      break;
    case ids::kDisplayInput:
      if (window_->IsChecked(ids::kDisplayInput)) {
        // A viewer gets the path through InputPath, which returns the stored setting, so the field
        // is taken before the viewer is shown. During a run the stored settings are left alone.
        if (!runInProgress()) (void)TakeSettings();
        viewers_->input().window().Show(true);
      } else {
        viewers_->input().window().Show(false);
      }
      break;
    case ids::kDisplayOutput:
      if (window_->IsChecked(ids::kDisplayOutput)) {
        window_->Enable(ids::kConfirmSave, true);
        if (!runInProgress()) (void)TakeSettings();
        viewers_->output().window().Show(true);
      } else {
        window_->Enable(ids::kConfirmSave, false);
        viewers_->output().window().Show(false);
      }
      break;
    case ids::kBrowseInput:
      BrowseInput();
      break;
    case ids::kBrowseOutput:
      BrowseOutput();
      break;
    case ids::kSetup: {
      // Each click flips the kernel window's visibility.
      Window& filter = filterWindow_->window();
      // Show tells whether the window was visible before, so hiding a hidden window gives false
      // and it is shown instead.
      if (!filter.Show(false)) filter.Show(true);
      break;
    }
    case ids::kExecute:
      // During a run the button reads "Stop".
      if (runInProgress()) {
        RequestStop();
      } else {
        Execute();
      }
      break;
    default:
      break;
  }
}

// Keeps at least one of the four fits on after a click. Width and height may be on together, while
// Best Fit and At Least each exclude the other three.
void MainWindow::FitClicked(int id) {
  Window& w = *window_;
  const bool on = w.IsChecked(id);
  auto set = [&w](std::initializer_list<int> ids, bool checked) {
    for (int other : ids) w.SetChecked(other, checked);
  };
  switch (id) {
    case ids::kFitWidth:
    case ids::kFitHeight: {
      const int other = id == ids::kFitWidth ? ids::kFitHeight : ids::kFitWidth;
      if (on) {
        set({ids::kBestFit, ids::kAtLeast}, false);
      } else if (!w.IsChecked(other)) {
        // The last size fit turned off falls back to Best Fit.
        w.SetChecked(ids::kBestFit, true);
      }
      break;
    }
    case ids::kBestFit:
      if (on) {
        set({ids::kFitWidth, ids::kFitHeight, ids::kAtLeast}, false);
      } else {
        // Turning Best Fit off brings At Least on, and the reverse below, so a click cannot leave
        // the window without a fit.
        w.SetChecked(ids::kAtLeast, true);
      }
      break;
    case ids::kAtLeast:
      if (on) {
        set({ids::kFitWidth, ids::kFitHeight, ids::kBestFit}, false);
      } else {
        w.SetChecked(ids::kBestFit, true);
      }
      break;
    default:
      break;
  }
}

void MainWindow::MultiClicked() {
  const bool on = window_->IsChecked(ids::kMulti);
  // Disabling the Input field also closes the window to drops, because OnDrop tests that field.
  for (int id : kSingleFileControls) window_->Enable(id, !on);
  fileList_->window().Show(on);
}

FileDialogOptions MainWindow::DialogOptions(const char* title, const std::string& name,
                                            bool mayNotExist) {
  FileDialogOptions options;
  options.title = title;
  options.filters = {{"All Files", "*.*"},
                     {"Jpg (jpg)", "*.jpg"},
                     {"Bmp (bmp)", "*.bmp"},
                     {"Targa (tga)", "*.tga"}};
  options.initialName = name;
  options.mayNotExist = mayNotExist;
  return options;
}

void MainWindow::BrowseInput() {
  // A refused number is shown and the dialog comes all the same.
  (void)TakeSettings();
  const std::optional<std::string> picked =
      system_.OpenFileDialog(window_.get(), DialogOptions("Input Image", inputDialogName_, false));
  if (!picked) {
    // Cancelled, nothing changes: nothing is read again, so no error can
    // come up (after a batch the Input field names its last file, which may
    // be gone).
    PutSettings();
    return;
  }
  inputDialogName_ = *picked;
  settings_.inputPath = *picked;
  // The output follows the input again, so an output chosen earlier has to be picked anew.
  settings_.outputPath = settings_.inputPath;
  PutSettings();
  ShowInputPicture();
}

void MainWindow::BrowseOutput() {
  (void)TakeSettings();
  // The output may name a file that does not exist yet.
  const std::optional<std::string> picked =
      system_.OpenFileDialog(window_.get(), DialogOptions("Output Image", outputDialogName_, true));
  if (picked) {
    outputDialogName_ = *picked;
    settings_.outputPath = *picked;
  }
  // Runs after a cancel too: a refused "abc" in the width field gives way to the stored width.
  PutSettings();
}

void MainWindow::OnDrop(const std::vector<std::string>& names) {
  // A disabled Input field means "Multi" is on or a run works.
  if (!window_->IsEnabled(ids::kInputField)) return;
  if (names.size() == 1) {
    // The fields get the stored values: a number typed but not yet taken
    // gives way to the stored one.
    settings_.outputPath = names[0];
    settings_.inputPath = settings_.outputPath;
    PutSettings();
  } else if (names.size() > 1) {
    report_.Error(msg::kOnlyOneName);
    report_.SetStatus(RunStatus::kSeveralDropped);
  }
}

void MainWindow::OnMenuCommand(int command) {
  // Compared whole and first, since the About test ignores the low four bits: a command of 0x125
  // would be compared as 0x120.
  if (command == ids::kPreferencesCommand) {
    ShowPreferences();
  } else if ((command & kMenuCommandMask) == ids::kAboutCommand) {
    aboutBox_.ShowModal();
  }
}

void MainWindow::OnCancel() {
  if (runInProgress()) return;
  StoreForm();
  window_->Close();
}

void MainWindow::SetCursor(CursorKind cursor) {
  cursor_.store(cursor);
  window_->SetCursor(cursor);
  viewers_->input().window().SetCursor(cursor);
  viewers_->output().window().SetCursor(cursor);
}

void MainWindow::SetProgress(int position) {
  // lastProgress_ starts at -1, so a first position of 0 is still sent.
  if (position == lastProgress_) return;
  lastProgress_ = position;
  window_->SetProgress(ids::kProgress, position);
}

// Read from the toggle at each call, so a change made during a run counts from the next call on.
bool MainWindow::DisplayInput() { return window_->IsChecked(ids::kDisplayInput); }
bool MainWindow::DisplayOutput() { return window_->IsChecked(ids::kDisplayOutput); }

}  // namespace skalivo
