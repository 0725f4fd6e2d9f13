/*
 * Makes the window on the first ShowModal and keeps it for later ones, setting the version text at
 * each opening; OK and Cancel both just close it.
 */
#include "app/about_box.h"

#include "generated/skalivo_version.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

AboutBox::AboutBox(WindowSystem& system) : system_(system) {}

AboutBox::~AboutBox() = default;

void AboutBox::ShowModal() {
  if (window_ == nullptr) window_ = system_.CreateWindow(AboutBoxTemplate(), this);
  system_.RunModal(*window_, [this] { window_->SetText(ids::kAboutVersion, kVersion); });
}

void AboutBox::OnOk() { window_->Close(); }
void AboutBox::OnCancel() { window_->Close(); }

}  // namespace skalivo
