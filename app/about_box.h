// The about box: the version text and the command-line usage, run modally.
#ifndef SKALIVO_APP_ABOUT_BOX_H_
#define SKALIVO_APP_ABOUT_BOX_H_

#include <memory>

#include "platform/window.h"

namespace skalivo {

// One for the program. It has no buttons: Esc or the close box ends it.
class AboutBox : public WindowEvents {
 public:
  explicit AboutBox(WindowSystem& system);
  ~AboutBox() override;

  // Runs the box modally on the window thread and returns when it has been
  // closed. The version text goes into control 1034 as it opens.
  void ShowModal();

  // The box's window once it has been shown, else nullptr.
  Window* window() { return window_.get(); }

  void OnOk() override;
  void OnCancel() override;
  bool OnClose() override { return true; }

 private:
  WindowSystem& system_;
  std::unique_ptr<Window> window_;
};

}  // namespace skalivo

#endif  // SKALIVO_APP_ABOUT_BOX_H_
