// The Preferences form: the preferences shown in check boxes and fields, run
// modally over the main window.
#ifndef SKALIVO_APP_PREFERENCES_WINDOW_H_
#define SKALIVO_APP_PREFERENCES_WINDOW_H_

#include <memory>
#include <optional>

#include "app/preferences.h"
#include "platform/window.h"

namespace skalivo {

// Window thread.
class PreferencesWindow : public WindowEvents {
 public:
  explicit PreferencesWindow(WindowSystem& system);
  ~PreferencesWindow() override;

  // Shows `current` and runs the form until it closes. OK gives what the
  // form then shows; Cancel, Esc and the close box give nothing. A quality
  // outside 1 to 100 or not a number is refused on OK with the field
  // refusal and the focus on the field, and the form stays open.
  std::optional<Preferences> Run(const Preferences& current);

  Window& window() { return *window_; }

  void OnCommand(int id, CommandKind kind) override;
  void OnOk() override { Accept(); }
  void OnCancel() override { window_->Close(); }
  bool OnClose() override { return true; }

 private:
  void Put(const Preferences& p);
  void Accept();
  // The folder and name fields follow "Write a batch into a folder".
  void EnableBatchFields();

  WindowSystem& system_;
  std::unique_ptr<Window> window_;
  Preferences shown_;
  std::optional<Preferences> result_;
};

}  // namespace skalivo

#endif  // SKALIVO_APP_PREFERENCES_WINDOW_H_
