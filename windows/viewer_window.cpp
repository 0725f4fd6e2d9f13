#include "windows/viewer_window.h"

#include <algorithm>

#include "image/messages.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {
// The frame a viewer adds around its content when its size is set.
constexpr int kSetFrameWidth = 8;
constexpr int kSetFrameHeight = 27;
}  // namespace

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ViewerWindow::ViewerWindow(WindowSystem& system, ViewerHost& host, const RasterImage& picture,
                           const Rect& workArea)
    : system_(system), host_(host), picture_(picture), workArea_(workArea) {
  window_ = system_.CreateWindow(ViewerTemplate(), this);
}

ViewerWindow::~ViewerWindow() = default;

void ViewerWindow::SetViewSize(int width, int height) {
  window_->Resize(width + kSetFrameWidth, height + kSetFrameHeight);
}

void ViewerWindow::FitToPicture() {
  const Rect r = window_->OuterRect();
  SetViewSize(std::min(picture_.width, workArea_.right - r.left + 1),
              std::min(picture_.height, workArea_.bottom - r.top + 1));
}

void ViewerWindow::ShowPicture() {
  std::shared_ptr<ScreenBitmap> bitmap;
  if (picture_.HasPixels()) {
    bitmap = system_.MakeBitmap(picture_.width, picture_.height, picture_.stride(),
                                picture_.pixels.get());
  }
  window_->ShowControl(ids::kPicture, true);
  window_->SetPicture(ids::kPicture, bitmap);
  bitmap_ = std::move(bitmap);
}

ImageViewers::ImageViewers(WindowSystem& system, ViewerHost& host, FormatRegistry& formats,
                           const Rect& workArea)
    : formats_(formats), host_(host) {
  input_ = std::make_unique<ViewerWindow>(system, host, formats.store().SourceImage, workArea);
  input_->window().Move(0, 0);
  output_ = std::make_unique<ViewerWindow>(system, host, formats.store().ResultImage, workArea);
  output_->window().Move(10, 0);
}

ImageViewers::~ImageViewers() = default;

void ImageViewers::ShowSourceImage() {
  const std::string inputPath = host_.InputPath();
  if (inputPath.empty()) return;
  if (inputPath != lastLoadedName_) {
    lastLoadedName_ = inputPath;
    ImageFormat* format = formats_.DetectInputFormat(inputPath);
    if (format == nullptr) return;
    format->Read(inputPath);
  }
  lastLoadedName_ = FileNamePart(lastLoadedName_);
  const ImageStore& store = formats_.store();
  const RasterImage& picture = store.SourceImage;
  Window& viewer = input_->window();
  viewer.SetTitle(msg::FormatMessage("%s (%dx%dx%d)", lastLoadedName_.c_str(), picture.width,
                                     picture.height, store.bitsPerPixel));
  input_->FitToPicture();
  input_->ShowPicture();
  if (host_.DisplayInput()) viewer.Show(true);
  Window& main = host_.MainWindowControls();
  main.SetText(ids::kSourceSize, msg::FormatMessage("%dx%d", picture.width, picture.height));
  main.BringToFront();
}

void ImageViewers::ShowResultImage() {
  const ImageStore& store = formats_.store();
  const RasterImage& picture = store.ResultImage;
  Window& viewer = output_->window();
  viewer.SetTitle(msg::FormatMessage("OutputImage (%dx%dx%d)", picture.width, picture.height,
                                     store.bitsPerPixel));
  output_->FitToPicture();
  output_->ShowPicture();
  if (host_.DisplayOutput()) viewer.Show(true);
  host_.MainWindowControls().BringToFront();
}

}  // namespace skalivo
