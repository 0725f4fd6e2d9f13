#include "windows/viewer_window.h"

#include <algorithm>

#include "image/input_stream.h"
#include "image/messages.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// The frame a viewer adds around its content: outer size = content + this.
// The same allowance serves for measuring, so that a window the user drags
// comes back to exactly the size it had and never grows by a pixel.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

// The bars' ranges reach 17 pixels beyond the picture.
constexpr int kScrollRangeExtra = 17;

// The picture control's first rectangle, before any bitmap.
constexpr Rect kFirstPictureRect{0, 0, 10, 10};

}  // namespace

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ViewerWindow::ViewerWindow(WindowSystem& system, ViewerHost& host, const RasterImage& picture,
                           ViewerShared& shared)
    : system_(system), host_(host), picture_(picture), shared_(shared) {
  window_ = system_.CreateWindow(ViewerTemplate(), this);
}

ViewerWindow::~ViewerWindow() = default;

void ViewerWindow::MakePictureControl() {
  window_->MoveControl(ids::kPicture, kFirstPictureRect);
  window_->ShowControl(ids::kPicture, false);
}

void ViewerWindow::SetViewSize(int width, int height) {
  window_->Resize(width + kFrameWidth, height + kFrameHeight);
}

void ViewerWindow::FitToPicture() {
  const Rect r = window_->OuterRect();
  SetViewSize(std::min(picture_.width, shared_.workArea.right - r.left + 1),
              std::min(picture_.height, shared_.workArea.bottom - r.top + 1));
}

void ViewerWindow::ShowPicture() {
  std::shared_ptr<ScreenBitmap> bitmap;
  if (picture_.HasPixels()) {
    bitmap = system_.MakeBitmap(picture_.width, picture_.height, picture_.stride(),
                                picture_.pixels.get());
  }
  window_->ShowControl(ids::kPicture, true);
  window_->SetPicture(ids::kPicture, bitmap);
  // The previous bitmap goes only now, after the control holds the new one.
  bitmap_ = std::move(bitmap);
}

void ViewerWindow::ScrollBy(ScrollBarKind bar, int d) {
  if (bar == ScrollBarKind::kHorizontal) {
    window_->ScrollContent(d, 0);
  } else {
    window_->ScrollContent(0, d);
  }
}

void ViewerWindow::OnSize(SizeKind kind, int clientWidth, int clientHeight) {
  if (kind == SizeKind::kMinimized) {
    wasMinimized_ = true;
  } else if (kind == SizeKind::kRestored && wasMinimized_) {
    wasMinimized_ = false;
    SetViewSize(clientWidth, clientHeight);
  }
  if (shared_.resizingItself) return;

  const Rect r = window_->OuterRect();
  int vw = r.width() - kFrameWidth;
  int vh = r.height() - kFrameHeight;
  vh = std::min(vh, shared_.workArea.bottom - r.top + 1);
  vw = std::min(vw, shared_.workArea.right - r.left + 1);

  // A window made larger than its picture snaps back to the picture.
  bool snap = false;
  if (vw > picture_.width) {
    vw = picture_.width;
    snap = true;
  }
  if (vh > picture_.height) {
    vh = picture_.height;
    snap = true;
  }
  if (snap) {
    shared_.resizingItself = true;
    SetViewSize(vw, vh);
    shared_.resizingItself = false;
  }

  // Each bar: a position that would show past the picture's end comes back
  // so that the view ends at the picture's last column or row.
  struct Direction {
    ScrollBarKind bar;
    int view;
    int size;
    int* field;
  };
  for (const Direction& d : {Direction{ScrollBarKind::kHorizontal, vw, picture_.width, &scrollX_},
                             Direction{ScrollBarKind::kVertical, vh, picture_.height, &scrollY_}}) {
    int p = window_->GetScroll(d.bar).pos;
    if (p + d.view - 1 > d.size) {
      const int newPos = d.size - d.view + 1;
      ScrollBy(d.bar, p - newPos);
      *d.field = newPos;
      p = newPos;
    }
    window_->SetScroll(d.bar, ScrollInfo{1, d.size + kScrollRangeExtra, d.view, p});
  }

  // Both bars or neither: a picture that does not fit in one direction has
  // both. Each change of a bar changes the client area and brings a further
  // size change, which finds the same outer rectangle and comes to rest.
  const bool bars = picture_.height > vh || picture_.width > vw;
  window_->ShowScrollBar(ScrollBarKind::kVertical, bars);
  window_->ShowScrollBar(ScrollBarKind::kHorizontal, bars);
}

void ViewerWindow::OnScroll(ScrollBarKind bar, ScrollCode code, int thumbPosition) {
  const bool horizontal = bar == ScrollBarKind::kHorizontal;
  int& field = horizontal ? scrollX_ : scrollY_;
  int& last = horizontal ? shared_.lastHorizontalRequest : shared_.lastVerticalRequest;

  ScrollInfo info = window_->GetScroll(bar);
  int pos = info.pos;
  const int max = info.max;
  const int page = info.page;

  switch (code) {
    case ScrollCode::kLineUp:
      if (field > 1) {
        ScrollBy(bar, +1);
        pos = field - 1;
      }
      break;
    case ScrollCode::kLineDown:
      if (field <= max - page) {
        ScrollBy(bar, -1);
        pos = field + 1;
      }
      break;
    case ScrollCode::kPageUp:
    case ScrollCode::kPageDown:
      // A page step waits for the end of the scroll, so holding the button
      // down moves one page only.
      break;
    case ScrollCode::kThumbPosition:
      info.pos = thumbPosition;
      window_->SetScroll(bar, info);
      last = static_cast<int>(ScrollCode::kThumbPosition);
      return;
    case ScrollCode::kThumbTrack:
      ScrollBy(bar, field - thumbPosition);
      pos = thumbPosition;
      field = thumbPosition;
      break;
    case ScrollCode::kTop:
    case ScrollCode::kBottom:
      last = static_cast<int>(code);
      return;
    case ScrollCode::kEndScroll:
      switch (static_cast<ScrollCode>(last)) {
        case ScrollCode::kPageUp:
          last = static_cast<int>(ScrollCode::kEndScroll);
          ScrollBy(bar, std::min(field, page) - 1);
          pos = std::max(1, field - page + 1);
          break;
        case ScrollCode::kPageDown: {
          last = static_cast<int>(ScrollCode::kEndScroll);
          const int newPos = std::min(field + page - 1, max - page + 1);
          ScrollBy(bar, field - newPos);
          pos = newPos;
          break;
        }
        case ScrollCode::kThumbPosition:
          // The bar already stands where the thumb was let go.
          ScrollBy(bar, field - pos);
          field = pos;
          last = static_cast<int>(ScrollCode::kEndScroll);
          return;
        default:
          break;
      }
      break;
    default:
      break;
  }

  last = static_cast<int>(code);
  info.pos = pos;
  window_->SetScroll(bar, info);
  field = pos;
}

ImageViewers::ImageViewers(WindowSystem& system, ViewerHost& host, FormatRegistry& formats,
                           const Rect& workArea)
    : formats_(formats), host_(host) {
  shared_.workArea = workArea;
  input_ = std::make_unique<ViewerWindow>(system, host, formats.store().SourceImage, shared_);
  input_->window().Move(0, 0);
  output_ = std::make_unique<ViewerWindow>(system, host, formats.store().ResultImage, shared_);
  output_->window().Move(10, 0);
}

ImageViewers::~ImageViewers() = default;

void ImageViewers::ShowSourceImage(Report& report) {
  const std::string inputPath = host_.InputPath();
  if (inputPath.empty()) return;
  if (inputPath != lastLoadedName_) {
    lastLoadedName_ = inputPath;
    // The detection and the reader read one copy of a pipe.
    StreamCopyScope oneRead;
    ImageFormat* format = formats_.DetectInputFormat(inputPath, report);
    if (format == nullptr) return;
    format->Read(inputPath, report);
    // A fatal error kept for the caller ends its job at once: nothing more
    // is shown.
    if (report.fatal() && !report.showFatal()) return;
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
