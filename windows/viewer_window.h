// The two picture viewers: the input viewer shows SourceImage, the output
// viewer ResultImage. Each sizes itself to its picture within the work area
// and, when the picture does not fit, scrolls it with the window's scroll
// bars by moving its picture control.
#ifndef SKALIVO_WINDOWS_VIEWER_WINDOW_H_
#define SKALIVO_WINDOWS_VIEWER_WINDOW_H_

#include <memory>
#include <string>

#include "image/formats/format_registry.h"
#include "image/image_store.h"
#include "image/report.h"
#include "platform/window.h"

namespace skalivo {

// What the viewers need of the main window.
class ViewerHost {
 public:
  virtual ~ViewerHost() = default;
  // The stored input path.
  virtual std::string InputPath() = 0;
  virtual bool DisplayInput() = 0;
  virtual bool DisplayOutput() = 0;
  // The main window itself: readout 1018 and bringing it to the front.
  virtual Window& MainWindowControls() = 0;
  virtual CursorKind Cursor() = 0;
};

// What both viewers share, one for the program. Used on the window thread,
// or on the run's thread while the window thread only waits for it.
struct ViewerShared {
  // The screen's work area with its bottom already moved up.
  Rect workArea;
  // On while a viewer's size handler changes its own window's size.
  bool resizingItself = false;
  // The code of the previous scroll request, per direction, 0 at start.
  int lastHorizontalRequest = 0;
  int lastVerticalRequest = 0;
};

// One viewer window over one of the store's pictures (its width and height
// are the picture's size whether or not it has pixels).
class ViewerWindow : public WindowEvents {
 public:
  // Makes the window from the viewer template, hidden. `shared` and
  // `picture` must outlive the viewer.
  ViewerWindow(WindowSystem& system, ViewerHost& host, const RasterImage& picture,
               ViewerShared& shared);
  ~ViewerWindow() override;

  Window& window() { return *window_; }

  // Makes the picture control: hidden, at 0,0 to 10,10 of the client area.
  // Once, at the main window start.
  void MakePictureControl();

  // Gives the window the outer size of a content of width × height: the
  // content plus the window's frame as it stands (outer rectangle less
  // client area), at its current top-left corner. A size change runs the
  // size handler before this returns.
  void SetViewSize(int width, int height);

  // The show operations' sizing: the picture's size, cut so that the whole
  // window, frame included, stays inside the work area from its top-left
  // corner. Shows the picture at its actual size.
  void FitToPicture();

  // The picture's size in window units (its pixel size on a screen of one
  // device pixel per unit).
  int contentWidth() const;
  int contentHeight() const;

  // "Fit to window": the picture shrunk or grown to the client area, keeping
  // its proportions, without bars; a view only, the picture is untouched.
  // Off again ("Actual size"), the picture comes back at its scroll
  // positions.
  void SetFitted(bool fitted);
  bool fitted() const { return fitted_; }

  // Scrolls to `position` along `bar`, within the bar's range, moving the
  // picture and the bar together. Nothing while the bars are hidden.
  void ScrollTo(ScrollBarKind bar, int position);

  // Makes a new bitmap from the picture (none when it has no pixels), shows
  // the picture control with it and then releases the previous one.
  void ShowPicture();

  // The scroll positions the picture control's place corresponds to: its
  // top-left corner stands at (1 - scrollX, 1 - scrollY).
  int scrollX() const { return scrollX_; }
  int scrollY() const { return scrollY_; }
  bool wasMinimized() const { return wasMinimized_; }

  // The size handler: restores the size after a minimise, snaps the window
  // back to the picture when it was made larger, brings the scroll positions
  // within the new view and sets both bars (both shown when either
  // direction does not fit, both hidden otherwise).
  void OnSize(SizeKind kind, int clientWidth, int clientHeight) override;
  // Line steps at once, page steps when the button is released, the thumb
  // while dragged and when let go.
  void OnScroll(ScrollBarKind bar, ScrollCode code, int thumbPosition) override;
  // Arrows, Page Up/Down and Home/End (to the top and the bottom), the wheel
  // and dragging all scroll through ScrollTo.
  bool OnNavigationKey(NavigationKey key) override;
  void OnWheel(int horizontal, int vertical) override;
  void OnDrag(int dx, int dy) override;
  // The viewer's menu: "Fit to window" and "Actual size".
  void OnContextMenu(int screenX, int screenY) override;
  void OnMenuCommand(int command) override;

  // Closing only hides.
  void OnOk() override { window_->Show(false); }
  void OnCancel() override { window_->Show(false); }
  bool OnClose() override {
    window_->Show(false);
    return false;
  }

 private:
  struct Frame {
    int width = 0, height = 0;
  };
  // Moves the content (the picture control with the pixels) by d along `bar`.
  void ScrollBy(ScrollBarKind bar, int d);
  // The outer size less the client size, as the window stands now.
  Frame MeasureFrame();
  void PlaceActualPicture();
  void PlaceFittedPicture();

  WindowSystem& system_;
  ViewerHost& host_;
  const RasterImage& picture_;
  ViewerShared& shared_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<ScreenBitmap> bitmap_;
  std::unique_ptr<uint8_t[]> checkered_;  // the rows bitmap_ shows for a picture with alpha
  bool wasMinimized_ = false;
  int scrollX_ = 1;
  int scrollY_ = 1;
  bool barsShown_ = false;
  bool fitted_ = false;
};

// Both viewers and the show operations the run and the main window call.
// The input viewer stands at 0,0, the output viewer at 10,0.
class ImageViewers {
 public:
  ImageViewers(WindowSystem& system, ViewerHost& host, FormatRegistry& formats,
               const Rect& workArea);
  ~ImageViewers();

  // Shows the picture the stored input path names, reading it again when the
  // path differs from the name last loaded (an exact byte comparison; the
  // remembered name is cut to its file-name part after a reader was chosen,
  // so a path with folders is read on every call, a bare name only when it
  // changes). The read's errors and status go to `report`: a path without a
  // reader is recorded by DetectInputFormat, which sets its status; after a
  // fatal codec error that the report keeps for its caller (a command-line
  // job, which then ends) nothing is shown. An empty path does nothing.
  void ShowSourceImage(Report& report);
  // Shows SourceImage as it now stands, under the name last loaded, without
  // reading anything: after a conversion turned the picture upright.
  void ShowLoadedSource();
  // Shows ResultImage in the output viewer.
  void ShowResultImage();

  ViewerWindow& input() { return *input_; }
  ViewerWindow& output() { return *output_; }
  ViewerShared& shared() { return shared_; }
  const std::string& lastLoadedName() const { return lastLoadedName_; }

 private:
  FormatRegistry& formats_;
  ViewerHost& host_;
  ViewerShared shared_;
  std::unique_ptr<ViewerWindow> input_;
  std::unique_ptr<ViewerWindow> output_;
  std::string lastLoadedName_;
};

// The file-name part of a path: the text after its last "/", or all of it.
std::string FileNamePart(const std::string& path);

}  // namespace skalivo

#endif  // SKALIVO_WINDOWS_VIEWER_WINDOW_H_
