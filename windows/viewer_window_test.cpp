#include "windows/viewer_window.h"

#include <gtest/gtest.h>

#include <functional>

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
    // The frame this desktop adds around a viewer's client area.
    in().SetFrameSize(8, 27);
    Console(viewers.output()).SetFrameSize(8, 27);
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
  // The whole window, frame included, stays inside the work area.
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1024, 751}));
  EXPECT_EQ(in().GetScroll(kH), (ScrollInfo{1, 2017, 1016, 1}));
  EXPECT_EQ(in().GetScroll(kV), (ScrollInfo{1, 1517, 724, 1}));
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
  EXPECT_EQ(out.OuterRect(), (Rect{10, 0, 1024, 751}));
  EXPECT_TRUE(out.IsVisible());
}

TEST_F(ViewerTest, PictureThatFitsHasNoBarsAndOneTooWideHasBoth) {
  ShowInput(640, 480);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 648, 507}));
  EXPECT_FALSE(in().scrollBarShown(kH));
  EXPECT_FALSE(in().scrollBarShown(kV));

  ShowInput(1500, 300);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1024, 327}));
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
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1024, 751}));
  // The bars take their room from the client area, not beyond the screen.
  EXPECT_EQ(in().GetScroll(kH).page, 1024 - 8 - 17);
  ShowInput(100, 100);
  EXPECT_FALSE(in().scrollBarShown(kV));
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 108, 127}));
}

TEST_F(ViewerTest, RestoreAfterMinimiseSizesToTheClientPlusTheRealFrame) {
  ShowInput(2000, 1500);
  in().SetFrameSize(10, 30);  // the desktop's frame changed meanwhile
  const Rect client = in().ClientRect();
  in().Minimize();
  EXPECT_TRUE(viewers.input().wasMinimized());
  in().Restore();
  EXPECT_FALSE(viewers.input().wasMinimized());
  EXPECT_EQ(in().OuterRect().width(), client.width() + 10);
  EXPECT_EQ(in().OuterRect().height(), client.height() + 30);
}

// One run of scroll requests on the horizontal bar of a 3000-pixel-wide
// picture in a 1016-pixel view: range 1 to 3017, so the last position is
// 3017 - 1016 + 1 = 2002.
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
      {C::kEndScroll, 0, 1017, 1017},  // one page: page - 1 pixels
      {C::kPageDown, 0, 1017, 1017},
      {C::kEndScroll, 0, 2002, 2002},  // no further than the last position
      {C::kLineDown, 0, 2002, 2002},   // at the last position: nothing
      {C::kEndScroll, 0, 2002, 2002},  // after a line step: nothing
      {C::kPageUp, 0, 2002, 2002},
      {C::kEndScroll, 0, 987, 987},
      {C::kPageUp, 0, 987, 987},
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
  EXPECT_EQ(viewers.input().scrollY(), 724);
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
  EXPECT_EQ(viewers.output().scrollX(), 1006);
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

// Keys, the wheel and dragging on a 3000 × 2000 picture in a 1016 × 724
// view: they move the picture and both bars together, within the bars'
// limits (last positions 3017 - 1016 + 1 = 2002 and 2017 - 724 + 1 = 1294).
TEST_F(ViewerTest, KeysWheelAndDragScrollThroughTheBars) {
  ShowInput(3000, 2000);
  ViewerWindow& v = viewers.input();
  using K = NavigationKey;
  struct Step {
    std::function<void()> act;
    int scrollX, scrollY;  // afterwards
  };
  const Step steps[] = {
      {[&] { in().PressKey(K::kUp); }, 1, 1},  // at the start: nothing
      {[&] { in().PressKey(K::kDown); }, 1, 41},
      {[&] { in().PressKey(K::kRight); }, 41, 41},
      {[&] { in().PressKey(K::kLeft); }, 1, 41},
      {[&] { in().PressKey(K::kPageDown); }, 1, 41 + 723},
      {[&] { in().PressKey(K::kPageUp); }, 1, 41},
      {[&] { in().PressKey(K::kEnd); }, 1, 1294},
      {[&] { in().PressKey(K::kPageDown); }, 1, 1294},  // no further
      {[&] { in().PressKey(K::kHome); }, 1, 1},
      {[&] { in().TurnWheel(0, -kWheelNotch); }, 1, 121},  // toward the user: down
      {[&] { in().TurnWheel(0, kWheelNotch / 2); }, 1, 61},
      {[&] { in().TurnWheel(-2 * kWheelNotch, 0); }, 241, 61},
      {[&] { in().Drag(40, 20); }, 201, 41},  // the picture follows the pointer
      {[&] { in().Drag(-5000, -5000); }, 2002, 1294},
      {[&] { in().Drag(5000, 5000); }, 1, 1},
  };
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    s.act();
    EXPECT_EQ(v.scrollX(), s.scrollX);
    EXPECT_EQ(v.scrollY(), s.scrollY);
    EXPECT_EQ(in().GetScroll(kH).pos, s.scrollX);
    EXPECT_EQ(in().GetScroll(kV).pos, s.scrollY);
    ExpectPictureAtScrollPositions(v);
  }
}

TEST_F(ViewerTest, PictureThatFitsDoesNotScroll) {
  ShowInput(300, 200, /*withPixels=*/true);
  EXPECT_TRUE(in().PressKey(NavigationKey::kEnd));
  in().TurnWheel(0, -kWheelNotch);
  in().Drag(-50, -50);
  EXPECT_EQ(viewers.input().scrollX(), 1);
  EXPECT_EQ(viewers.input().scrollY(), 1);
  EXPECT_EQ(in().ControlRect(ids::kPicture), (Rect{0, 0, 300, 200}));
}

TEST_F(ViewerTest, FitToWindowIsAViewAndActualSizeComesBack) {
  ShowInput(2000, 1000, /*withPixels=*/true);
  const uint8_t* pixels = store.SourceImage.pixels.get();
  in().Scroll(kH, ScrollCode::kThumbTrack, 500);

  system.ScriptMenuChoice(ids::kFitToWindow);
  in().RequestContextMenu(100, 100);
  ASSERT_EQ(system.menusShown().size(), 1u);
  EXPECT_EQ(system.menusShown()[0], (std::vector<bool>{true, false}));
  EXPECT_TRUE(viewers.input().fitted());
  EXPECT_TRUE(in().pictureStretched(ids::kPicture));
  EXPECT_FALSE(in().scrollBarShown(kH));
  // 2000 × 1000 into 1016 × 724, proportions kept, centred.
  EXPECT_EQ(in().ControlRect(ids::kPicture), (Rect{0, 108, 1016, 616}));
  // Scrolling does nothing while fitted; a larger window refits.
  in().PressKey(NavigationKey::kDown);
  EXPECT_EQ(viewers.input().scrollY(), 1);
  in().Resize(508, 727);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 508, 727}));
  EXPECT_EQ(in().ControlRect(ids::kPicture), (Rect{0, 225, 500, 475}));
  // The store is untouched.
  EXPECT_EQ(store.SourceImage.width, 2000);
  EXPECT_EQ(store.SourceImage.pixels.get(), pixels);

  system.ScriptMenuChoice(ids::kActualSize);
  in().RequestContextMenu(100, 100);
  EXPECT_EQ(system.menusShown()[1], (std::vector<bool>{false, true}));
  EXPECT_FALSE(viewers.input().fitted());
  EXPECT_FALSE(in().pictureStretched(ids::kPicture));
  EXPECT_TRUE(in().scrollBarShown(kH));
  EXPECT_EQ(viewers.input().scrollX(), 500);
  ExpectPictureAtScrollPositions(viewers.input());
  EXPECT_EQ(in().ControlRect(ids::kPicture).width(), 2000);
}

TEST_F(ViewerTest, NewPictureIsShownAtActualSize) {
  ShowInput(2000, 1000, /*withPixels=*/true);
  viewers.input().SetFitted(true);
  ShowInput(640, 480, /*withPixels=*/true);
  EXPECT_FALSE(viewers.input().fitted());
  EXPECT_FALSE(in().pictureStretched(ids::kPicture));
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 648, 507}));
}

TEST_F(ViewerTest, DoubledScreenShowsOnePicturePixelPerDevicePixel) {
  system.SetPixelRatio(2.0);
  ShowInput(1001, 600);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 501 + 8, 300 + 27}));
  EXPECT_FALSE(in().scrollBarShown(kH));
  ShowInput(4000, 3000);
  EXPECT_EQ(in().OuterRect(), (Rect{0, 0, 1024, 751}));
  EXPECT_EQ(in().GetScroll(kH), (ScrollInfo{1, 2000 + 17, 1016, 1}));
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
