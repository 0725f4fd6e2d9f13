#include "windows/viewer_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/input_stream.h"
#include "image/messages.h"
#include "processing/alpha.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// The bars' ranges reach 17 pixels beyond the picture.
constexpr int kScrollRangeExtra = 17;

// The picture control's first rectangle, before any bitmap.
constexpr Rect kFirstPictureRect{0, 0, 10, 10};

// What an arrow key moves the picture by; a wheel notch moves three times as
// far, and a page key one page less one pixel, as the bars' page step does.
constexpr int kKeyStep = 40;
constexpr int kWheelStep = 3 * kKeyStep;

// A picture's length in window units on a screen of `ratio` device pixels
// per unit: one picture pixel per device pixel.
int InWindowUnits(int length, double ratio) {
  if (ratio <= 1.0) return length;
  return static_cast<int>(std::ceil(static_cast<double>(length) / ratio));
}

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

int ViewerWindow::contentWidth() const {
  return InWindowUnits(picture_.width, system_.PixelRatio());
}

int ViewerWindow::contentHeight() const {
  return InWindowUnits(picture_.height, system_.PixelRatio());
}

ViewerWindow::Frame ViewerWindow::MeasureFrame() {
  const Rect outer = window_->OuterRect();
  const Rect client = window_->ClientRect();
  return Frame{outer.width() - client.width(), outer.height() - client.height()};
}

void ViewerWindow::SetViewSize(int width, int height) {
  const Frame frame = MeasureFrame();
  window_->Resize(width + frame.width, height + frame.height);
}

void ViewerWindow::FitToPicture() {
  // A new picture is shown at its actual size.
  if (fitted_) {
    fitted_ = false;
    window_->SetPictureStretched(ids::kPicture, false);
    PlaceActualPicture();
  }
  const Rect r = window_->OuterRect();
  const Frame frame = MeasureFrame();
  SetViewSize(std::min(contentWidth(), shared_.workArea.right - r.left - frame.width),
              std::min(contentHeight(), shared_.workArea.bottom - r.top - frame.height));
}

void ViewerWindow::PlaceActualPicture() {
  window_->MoveControl(ids::kPicture,
                       Rect{1 - scrollX_, 1 - scrollY_, 1 - scrollX_ + contentWidth(),
                            1 - scrollY_ + contentHeight()});
}

void ViewerWindow::PlaceFittedPicture() {
  // No bars: the whole client area shows the whole picture.
  window_->ShowScrollBar(ScrollBarKind::kVertical, false);
  window_->ShowScrollBar(ScrollBarKind::kHorizontal, false);
  barsShown_ = false;
  const Rect client = window_->ClientRect();
  const int cw = std::max(1, contentWidth());
  const int ch = std::max(1, contentHeight());
  const double scale =
      std::min(static_cast<double>(client.width()) / cw, static_cast<double>(client.height()) / ch);
  const int w = std::max(1, static_cast<int>(std::lround(cw * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(ch * scale)));
  const int left = (client.width() - w) / 2;
  const int top = (client.height() - h) / 2;
  window_->MoveControl(ids::kPicture, Rect{left, top, left + w, top + h});
}

void ViewerWindow::SetFitted(bool fitted) {
  if (fitted == fitted_) return;
  fitted_ = fitted;
  window_->SetPictureStretched(ids::kPicture, fitted);
  if (fitted) {
    PlaceFittedPicture();
    return;
  }
  PlaceActualPicture();
  // Back to the bars and the snapping of the actual size.
  const Rect client = window_->ClientRect();
  OnSize(SizeKind::kRestored, client.width(), client.height());
}

void ViewerWindow::ShowPicture() {
  std::shared_ptr<ScreenBitmap> bitmap;
  std::unique_ptr<uint8_t[]> checkered;
  if (picture_.HasPixels()) {
    // A picture with transparency shows over a checkerboard, in rows of its
    // own that live as long as the bitmap over them.
    const uint8_t* rows = picture_.pixels.get();
    if (picture_.HasAlpha()) {
      checkered = OverCheckerboard(picture_);
      if (checkered != nullptr) rows = checkered.get();
    }
    bitmap = system_.MakeBitmap(picture_.width, picture_.height, picture_.stride(), rows);
  }
  window_->ShowControl(ids::kPicture, true);
  window_->SetPicture(ids::kPicture, bitmap);
  // The previous bitmap goes only now, after the control holds the new one,
  // and its checkered rows after it.
  bitmap_ = std::move(bitmap);
  checkered_ = std::move(checkered);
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
  if (fitted_) {
    PlaceFittedPicture();
    return;
  }

  // The view is the client area, kept within the work area; the frame is
  // what the desktop adds around it (bars included while they are shown),
  // measured the same way as when the size is set, so a window the user
  // drags never grows by a pixel.
  const Rect r = window_->OuterRect();
  const Frame frame = MeasureFrame();
  int vw = r.width() - frame.width;
  int vh = r.height() - frame.height;
  vh = std::min(vh, shared_.workArea.bottom - r.top - frame.height);
  vw = std::min(vw, shared_.workArea.right - r.left - frame.width);

  // A window made larger than its picture snaps back to the picture.
  const int cw = contentWidth();
  const int ch = contentHeight();
  bool snap = false;
  if (vw > cw) {
    vw = cw;
    snap = true;
  }
  if (vh > ch) {
    vh = ch;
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
  for (const Direction& d : {Direction{ScrollBarKind::kHorizontal, vw, cw, &scrollX_},
                             Direction{ScrollBarKind::kVertical, vh, ch, &scrollY_}}) {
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
  const bool bars = ch > vh || cw > vw;
  barsShown_ = bars;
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

void ViewerWindow::ScrollTo(ScrollBarKind bar, int position) {
  if (fitted_ || !barsShown_) return;
  const bool horizontal = bar == ScrollBarKind::kHorizontal;
  int& field = horizontal ? scrollX_ : scrollY_;
  ScrollInfo info = window_->GetScroll(bar);
  // The bars' own limits: 1 to max - page + 1.
  const int last = std::max(info.min, info.max - std::max(info.page, 1) + 1);
  const int pos = std::clamp(position, info.min, last);
  if (pos == field) return;
  ScrollBy(bar, field - pos);
  field = pos;
  info.pos = pos;
  window_->SetScroll(bar, info);
}

bool ViewerWindow::OnNavigationKey(NavigationKey key) {
  const int page = std::max(1, window_->GetScroll(ScrollBarKind::kVertical).page - 1);
  switch (key) {
    case NavigationKey::kLeft:
      ScrollTo(ScrollBarKind::kHorizontal, scrollX_ - kKeyStep);
      break;
    case NavigationKey::kRight:
      ScrollTo(ScrollBarKind::kHorizontal, scrollX_ + kKeyStep);
      break;
    case NavigationKey::kUp:
      ScrollTo(ScrollBarKind::kVertical, scrollY_ - kKeyStep);
      break;
    case NavigationKey::kDown:
      ScrollTo(ScrollBarKind::kVertical, scrollY_ + kKeyStep);
      break;
    case NavigationKey::kPageUp:
      ScrollTo(ScrollBarKind::kVertical, scrollY_ - page);
      break;
    case NavigationKey::kPageDown:
      ScrollTo(ScrollBarKind::kVertical, scrollY_ + page);
      break;
    case NavigationKey::kHome:
      ScrollTo(ScrollBarKind::kVertical, 1);
      break;
    case NavigationKey::kEnd:
      ScrollTo(ScrollBarKind::kVertical, std::numeric_limits<int>::max());
      break;
  }
  return true;
}

void ViewerWindow::OnWheel(int horizontal, int vertical) {
  // Turning toward the top shows what is above: the position goes down.
  if (horizontal != 0) {
    ScrollTo(ScrollBarKind::kHorizontal, scrollX_ - horizontal * kWheelStep / kWheelNotch);
  }
  if (vertical != 0) {
    ScrollTo(ScrollBarKind::kVertical, scrollY_ - vertical * kWheelStep / kWheelNotch);
  }
}

void ViewerWindow::OnDrag(int dx, int dy) {
  // The picture follows the pointer.
  if (dx != 0) ScrollTo(ScrollBarKind::kHorizontal, scrollX_ - dx);
  if (dy != 0) ScrollTo(ScrollBarKind::kVertical, scrollY_ - dy);
}

void ViewerWindow::OnContextMenu(int screenX, int screenY) {
  const bool hasPicture = picture_.HasPixels();
  system_.ShowContextMenu(window_.get(), ViewerMenuTemplate(),
                          {hasPicture && !fitted_, hasPicture && fitted_}, screenX, screenY);
}

void ViewerWindow::OnMenuCommand(int command) {
  if (command == ids::kFitToWindow) SetFitted(true);
  if (command == ids::kActualSize) SetFitted(false);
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
  ShowLoadedSource();
}

void ImageViewers::ShowLoadedSource() {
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
