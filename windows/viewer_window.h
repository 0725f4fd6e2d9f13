// The two picture viewers: the input viewer shows SourceImage, the output
// viewer ResultImage.
#ifndef SKALIVO_WINDOWS_VIEWER_WINDOW_H_
#define SKALIVO_WINDOWS_VIEWER_WINDOW_H_

#include <memory>
#include <string>

#include "image/format_registry.h"
#include "image/image_store.h"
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

// One viewer window over one of the store's pictures.
class ViewerWindow : public WindowEvents {
 public:
  ViewerWindow(WindowSystem& system, ViewerHost& host, const RasterImage& picture,
               const Rect& workArea);
  ~ViewerWindow() override;

  Window& window() { return *window_; }
  // Sets the window's size for a content of width × height.
  void SetViewSize(int width, int height);
  // Makes a new bitmap from the picture (none when it has no pixels), shows
  // the picture control with it and releases the previous one.
  void ShowPicture();
  // The content size the viewer gives a picture: at most the picture, within
  // the work area from the window's place.
  void FitToPicture();

  int scrollX() const { return scrollX_; }
  int scrollY() const { return scrollY_; }

  void OnOk() override { window_->Show(false); }
  void OnCancel() override { window_->Show(false); }
  bool OnClose() override {
    window_->Show(false);
    return false;
  }

 private:
  WindowSystem& system_;
  ViewerHost& host_;
  const RasterImage& picture_;
  Rect workArea_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<ScreenBitmap> bitmap_;
  int scrollX_ = 1;
  int scrollY_ = 1;
};

// Both viewers and the show operations the run and the main window call.
class ImageViewers {
 public:
  ImageViewers(WindowSystem& system, ViewerHost& host, FormatRegistry& formats,
               const Rect& workArea);
  ~ImageViewers();

  // Shows the picture the stored input path names, reading it again when the
  // path differs from the name last loaded (an exact byte comparison; the
  // remembered name is cut to its file-name part after a reader was chosen,
  // so a path with folders is read on every call, a bare name only when it
  // changes). A path without a reader is reported by DetectInputFormat, which
  // sets RunStatus. An empty path does nothing.
  void ShowSourceImage();
  // Shows ResultImage in the output viewer.
  void ShowResultImage();

  ViewerWindow& input() { return *input_; }
  ViewerWindow& output() { return *output_; }
  const std::string& lastLoadedName() const { return lastLoadedName_; }

 private:
  FormatRegistry& formats_;
  ViewerHost& host_;
  std::unique_ptr<ViewerWindow> input_;
  std::unique_ptr<ViewerWindow> output_;
  std::string lastLoadedName_;
};

// The file-name part of a path: the text after its last "/", or all of it.
std::string FileNamePart(const std::string& path);

}  // namespace skalivo

#endif  // SKALIVO_WINDOWS_VIEWER_WINDOW_H_
