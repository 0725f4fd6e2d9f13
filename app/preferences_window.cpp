/*
 * Carries a set of preferences through the modal form and back. Run keeps a copy and opens the
 * form, Put writes the copy to the controls, and Accept reads them out again on OK. The answer
 * travels in result_, which only Accept fills, so closing in another way gives nothing. Storing
 * the answer is left to the caller.
 */
#include "app/preferences_window.h"

#include "image/messages.h"
#include "image/number_text.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

constexpr uint32_t kLowestQuality = 1;
constexpr uint32_t kHighestQuality = 100;

}  // namespace

PreferencesWindow::PreferencesWindow(WindowSystem& system) : system_(system) {
  window_ = system_.CreateWindow(PreferencesTemplate(), this);
}

PreferencesWindow::~PreferencesWindow() = default;

std::optional<Preferences> PreferencesWindow::Run(const Preferences& current) {
  shown_ = current;
  // The form can be run again, and an earlier OK must not come back as the answer to a later
  // Cancel.
  result_.reset();
  system_.RunModal(*window_, [this] { Put(shown_); });
  return result_;
}

void PreferencesWindow::Put(const Preferences& p) {
  Window& w = *window_;
  w.SetChecked(ids::kPrefTurnUpright, p.turnUpright);
  w.SetChecked(ids::kPrefKeepProfile, p.keepProfile);
  w.SetChecked(ids::kPrefKeepMetadata, p.keepMetadata);
  w.SetChecked(ids::kPrefKeepDates, p.keepDates);
  w.SetText(ids::kPrefJpegQuality, std::to_string(p.jpegQuality));
  w.SetText(ids::kPrefWebpQuality, std::to_string(p.webpQuality));
  w.SetChecked(ids::kPrefShrinkOnly, p.shrinkOnly);
  w.SetChecked(ids::kPrefDeleteToTrash, p.deleteToTrash);
  w.SetChecked(ids::kPrefBatchIntoFolder, p.batchIntoFolder);
  w.SetText(ids::kPrefBatchFolder, p.batchFolder);
  w.SetText(ids::kPrefNamePattern, p.namePattern);
  w.SetChecked(ids::kPrefRememberForm, p.rememberForm);
  // Comes after the check box is set, because the fields' state is read from it.
  EnableBatchFields();
}

// Disabled fields keep their text, and Accept still reads it.
void PreferencesWindow::EnableBatchFields() {
  const bool on = window_->IsChecked(ids::kPrefBatchIntoFolder);
  window_->Enable(ids::kPrefBatchFolder, on);
  window_->Enable(ids::kPrefNamePattern, on);
}

void PreferencesWindow::OnCommand(int id, CommandKind kind) {
  if (kind != CommandKind::kClicked) return;
  if (id == ids::kPrefBatchIntoFolder) {
    EnableBatchFields();
  } else if (id == ids::kOk) {
    Accept();
  } else if (id == ids::kCancel) {
    window_->Close();
  }
}

void PreferencesWindow::Accept() {
  Window& w = *window_;
  Preferences p = shown_;
  // The qualities are checked before anything reaches result_, so a refusal leaves no answer
  // behind. When both are wrong, only the JPEG one is reported.
  for (auto [id, value] : {std::pair{ids::kPrefJpegQuality, &p.jpegQuality},
                           std::pair{ids::kPrefWebpQuality, &p.webpQuality}}) {
    const std::optional<uint32_t> n = ReadNumberField(w.Text(id));
    if (!n || *n < kLowestQuality || *n > kHighestQuality) {
      // "0" is a number and gets the range message; text that gives no number gets the other.
      system_.ShowFieldRefusal(&w, n ? msg::FormatIntegerBetween(kLowestQuality, kHighestQuality)
                                     : std::string(msg::kNotPositiveInteger));
      w.FocusControl(id);
      return;
    }
    *value = static_cast<int>(*n);
  }
  p.turnUpright = w.IsChecked(ids::kPrefTurnUpright);
  p.keepProfile = w.IsChecked(ids::kPrefKeepProfile);
  p.keepMetadata = w.IsChecked(ids::kPrefKeepMetadata);
  p.keepDates = w.IsChecked(ids::kPrefKeepDates);
  p.shrinkOnly = w.IsChecked(ids::kPrefShrinkOnly);
  p.deleteToTrash = w.IsChecked(ids::kPrefDeleteToTrash);
  p.batchIntoFolder = w.IsChecked(ids::kPrefBatchIntoFolder);
  p.batchFolder = w.Text(ids::kPrefBatchFolder);
  p.namePattern = w.Text(ids::kPrefNamePattern);
  p.rememberForm = w.IsChecked(ids::kPrefRememberForm);
  // Set before closing, since Run returns it once the form has closed.
  result_ = p;
  w.Close();
}

}  // namespace skalivo
