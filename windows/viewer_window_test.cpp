#include "windows/viewer_window.h"

#include <gtest/gtest.h>

#include "image/allocation.h"
#include "platform/console/console_backend.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {
namespace {

constexpr auto kH = ScrollBarKind::kHorizontal;
constexpr auto kV = ScrollBarKind::kVertical;

class FakeHost : public ViewerHost {
 public:
  std::string InputPath() override { return inputPath; }
  bool DisplayInput() override { return true; }
  bool DisplayOutput() override { return true; }
  Window& MainWindowControls() override { return main; }
  CursorKind Cursor() override { return CursorKind::kArrow; }

  std::string inputPath;
  ConsoleWindow main{MainWindowTemplate(), nullptr};
};

// A 1024 × 768 screen: the work area's bottom is already moved up by 17.
constexpr Rect kWorkArea{0, 0, 1024, 751};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewers.input().MakePictureControl();
    viewers.output().MakePictureControl();
  }

  ConsoleWindow& Console(ViewerWindow& v) { return static_cast<ConsoleWindow&>(v.window()); }
  ConsoleWindow& in() { return Console(viewers.input()); }

  // Gives the input viewer a picture of `width` × `height` and sizes it as
  // the show operation does.
  void ShowInput(int width, int height, bool withPixels = false) {
    RasterImage& picture = store.SourceImage;
    picture.width = width;
    picture.height = height;
    picture.pixels.reset();
    if (withPixels) picture.pixels = AllocateBuffer(picture.ByteCount());
    viewers.input().FitToPicture();
    viewers.input().ShowPicture();
  }

  // The picture control stands where the scroll positions say.
  void ExpectPictureAtScrollPositions(ViewerWindow& v) {
    const Rect r = v.window().ControlRect(ids::kPicture);
    EXPECT_EQ(r.left, 1 - v.scrollX());
    EXPECT_EQ(r.top, 1 - v.scrollY());
  }

  ConsoleWindowSystem system;
  ImageStore store;
  FormatRegistry formats{store};
  FakeHost host;
  ImageViewers viewers{system, host, formats, kWorkArea};
};

TEST_F(ViewerTest, ViewersStartAtTheirPlacesWithAHiddenPictureControl) {
  EXPECT_EQ(viewers.input().window().OuterRect().left, 0);
  EXPECT_EQ(viewers.output().window().OuterRect().left, 10);
  EXPECT_EQ(viewers.output().window().OuterRect().top, 0);
  EXPECT_FALSE(in().controlVisible(ids::kPicture));
  EXPECT_EQ(in().ControlRect(ids::kPicture), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(viewers.output().window().Title(), "Input Image");
}

TEST_F(ViewerTest, LargePictureFillsTheWorkAreaWithBothBars) {
  ShowInput(2000, 1500);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1033, 779}));
  EXPECT_EQ(in().GetScroll(kH), (ScrollInfo{1, 2017, 1025, 1}));
  EXPECT_EQ(in().GetScroll(kV), (ScrollInfo{1, 1517, 752, 1}));
  EXPECT_TRUE(in().scrollBarShown(kH));
  EXPECT_TRUE(in().scrollBarShown(kV));
  EXPECT_TRUE(in().controlVisible(ids::kPicture));
}

TEST_F(ViewerTest, OutputViewerAtTenLeavesTheWorkAreaToTheRight) {
  store.ResultImage.width = 2000;
  store.ResultImage.height = 1500;
  store.bitsPerPixel = 24;
  viewers.ShowResultImage();
  Window& out = viewers.output().window();
  EXPECT_EQ(out.Title(), "OutputImage (2000x1500x24)");
  EXPECT_EQ(out.OuterRect(), (Rect{10, 0, 10 + 1015 + 8, 779}));
  EXPECT_TRUE(out.IsVisible());
}

TEST_F(ViewerTest, PictureThatFitsHasNoBarsAndOneTooWideHasBoth) {
  ShowInput(640, 480);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 648, 507}));
  EXPECT_FALSE(in().scrollBarShown(kH));
  EXPECT_FALSE(in().scrollBarShown(kV));

  ShowInput(1500, 300);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1033, 327}));
  EXPECT_TRUE(in().scrollBarShown(kH));
  EXPECT_TRUE(in().scrollBarShown(kV));
}

TEST_F(ViewerTest, BitmapTakesThePictureSizeAtTheControlsPlace) {
  ShowInput(30, 20, /*withPixels=*/true);
  ASSERT_NE(in().picture(ids::kPicture), nullptr);
  EXPECT_EQ(in().ControlRect(ids::kPicture), (Rect{0, 0, 30, 20}));
  // A failed read leaves no pixels: the control shows no bitmap.
  ShowInput(30, 20, /*withPixels=*/false);
  EXPECT_EQ(in().picture(ids::kPicture), nullptr);
}

TEST_F(ViewerTest, DraggingBeyondThePictureSnapsBackWithoutGrowing) {
  ShowInput(640, 480);
  in().Resize(648, 327);  // lower than the picture
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 648, 327}));
  in().Resize(900, 327);  // the user drags the right border outwards
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 648, 327}));
  in().Resize(900, 700);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 648, 507}));
  // Smaller than the picture: the window keeps the size and gets both bars.
  in().Resize(508, 407);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 508, 407}));
  EXPECT_EQ(in().GetScroll(kH).page, 500);
  EXPECT_EQ(in().GetScroll(kV).page, 380);
  EXPECT_TRUE(in().scrollBarShown(kH));
}

TEST_F(ViewerTest, BarsChangingTheClientAreaComeToRest) {
  in().SetScrollBarThickness(17);
  ShowInput(2000, 1500);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1033, 779}));
  EXPECT_EQ(in().GetScroll(kH).page, 1025);
  ShowInput(100, 100);
  EXPECT_FALSE(in().scrollBarShown(kV));
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 108, 127}));
}

TEST_F(ViewerTest, RestoreAfterMinimiseSizesToTheClientPlusTheAllowance) {
  ShowInput(2000, 1500);
  in().SetFrameSize(10, 30);  // a frame other than the allowance
  const Rect client = in().ClientRect();
  in().Minimize();
  EXPECT_TRUE(viewers.input().wasMinimized());
  in().Restore();
  EXPECT_FALSE(viewers.input().wasMinimized());
  EXPECT_EQ(in().OuterRect().width(), client.width() + 8);
  EXPECT_EQ(in().OuterRect().height(), client.height() + 27);
}

// One run of scroll requests on the horizontal bar of a 3000-pixel-wide
// picture in a 1025-pixel view: range 1 to 3017, so the last position is
// 3017 - 1025 + 1 = 1993.
TEST_F(ViewerTest, ScrollCodeTable) {
  ShowInput(3000, 1500);
  struct Step {
    ScrollCode code;
    int thumb;
    int scrollX;  // afterwards
    int barPos;   // afterwards
  };
  using C = ScrollCode;
  const Step steps[] = {
      {C::kLineUp, 0, 1, 1},    // at the start: nothing
      {C::kLineDown, 0, 2, 2},  // one pixel at once
      {C::kLineDown, 0, 3, 3},
      {C::kLineUp, 0, 2, 2},
      {C::kPageDown, 0, 2, 2},         // nothing until the button is released
      {C::kPageDown, 0, 2, 2},         // held down: still nothing
      {C::kEndScroll, 0, 1026, 1026},  // one page: page - 1 pixels
      {C::kPageDown, 0, 1026, 1026},
      {C::kEndScroll, 0, 1993, 1993},  // no further than the last position
      {C::kLineDown, 0, 1993, 1993},   // at the last position: nothing
      {C::kEndScroll, 0, 1993, 1993},  // after a line step: nothing
      {C::kPageUp, 0, 1993, 1993},
      {C::kEndScroll, 0, 969, 969},
      {C::kPageUp, 0, 969, 969},
      {C::kEndScroll, 0, 1, 1},         // back to the start, not beyond
      {C::kThumbTrack, 400, 400, 400},  // the picture follows the thumb
      {C::kThumbTrack, 350, 350, 350},
      {C::kThumbPosition, 700, 350, 700},  // let go: the bar moves first...
      {C::kEndScroll, 0, 700, 700},        // ...and the picture at the end
      {C::kBottom, 0, 700, 700},           // to the start or end: nothing
      {C::kEndScroll, 0, 700, 700},
      {C::kTop, 0, 700, 700},
      {C::kEndScroll, 0, 700, 700},
  };
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    in().Scroll(kH, s.code, s.thumb);
    EXPECT_EQ(viewers.input().scrollX(), s.scrollX);
    EXPECT_EQ(in().GetScroll(kH).pos, s.barPos);
    ExpectPictureAtScrollPositions(viewers.input());
  }
  EXPECT_EQ(viewers.input().scrollY(), 1);
}

TEST_F(ViewerTest, VerticalBarMovesThePictureUpAndDown) {
  ShowInput(2000, 1500);
  in().Scroll(kV, ScrollCode::kPageDown);
  in().Scroll(kV, ScrollCode::kEndScroll);
  EXPECT_EQ(viewers.input().scrollY(), 752);
  EXPECT_EQ(viewers.input().scrollX(), 1);
  ExpectPictureAtScrollPositions(viewers.input());
}

TEST_F(ViewerTest, LastRequestIsKeptPerDirectionAndSharedByBothViewers) {
  ShowInput(3000, 1500);
  store.ResultImage.width = 3000;
  store.ResultImage.height = 1500;
  viewers.ShowResultImage();
  ConsoleWindow& out = Console(viewers.output());

  in().Scroll(kH, ScrollCode::kPageDown);
  // The vertical bar has a last request of its own.
  in().Scroll(kV, ScrollCode::kEndScroll);
  EXPECT_EQ(viewers.input().scrollY(), 1);
  // The horizontal request is one for both viewers: the output viewer's end
  // of scroll acts on the input viewer's page request.
  out.Scroll(kH, ScrollCode::kEndScroll);
  EXPECT_EQ(viewers.output().scrollX(), 1015);
  EXPECT_EQ(viewers.input().scrollX(), 1);
  ExpectPictureAtScrollPositions(viewers.output());
}

TEST_F(ViewerTest, PositionsPersistBetweenPicturesUntilASizeChange) {
  ShowInput(2000, 1500);
  in().Scroll(kH, ScrollCode::kThumbTrack, 900);
  // Another picture too large for the screen: the window keeps its size and
  // the picture control its place.
  ShowInput(1500, 1500);
  EXPECT_EQ(viewers.input().scrollX(), 900);
  ExpectPictureAtScrollPositions(viewers.input());
  // Narrower window: the view would end beyond the picture, so the position
  // comes back to end the view at the picture's last column.
  in().Resize(1000, 779);
  EXPECT_EQ(viewers.input().scrollX(), 1500 - 992 + 1);
  EXPECT_EQ(in().GetScroll(kH), (ScrollInfo{1, 1517, 992, 509}));
  ExpectPictureAtScrollPositions(viewers.input());
}

TEST_F(ViewerTest, ClosingOnlyHides) {
  ShowInput(100, 100);
  in().Show(true);
  EXPECT_FALSE(in().PressClose());
  EXPECT_FALSE(in().IsVisible());
  in().Show(true);
  in().PressEscape();
  EXPECT_FALSE(in().IsVisible());
  EXPECT_FALSE(in().closed());
}

}  // namespace
}  // namespace skalivo
