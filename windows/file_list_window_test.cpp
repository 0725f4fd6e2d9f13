/*
 * Drives FileListWindow through a console window system, in which drops, keys, resizes and menu
 * choices are simulated by calls. The tests compare the list box's entries, visibility and
 * rectangles with what the handlers should leave behind. Choices for menus and file dialogs are
 * scripted before the request that uses them, and the system records the menus and dialogs shown.
 */
#include "windows/file_list_window.h"

#include <gtest/gtest.h>

#include "platform/console/console_backend.h"
#include "resources/control_ids.h"

namespace skalivo {
namespace {

constexpr int kList = ids::kBatchList;

class FileListTest : public ::testing::Test {
 protected:
  // The cast relies on the window coming from the ConsoleWindowSystem below.
  ConsoleWindow& w() { return static_cast<ConsoleWindow&>(list.window()); }

  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (int i = 0; i < w().ListCount(kList); ++i) out.push_back(w().ListText(kList, i));
    return out;
  }

  // Declared before list, which keeps a reference to it: members are built in this order and
  // destroyed in reverse, so the system outlives the window.
  ConsoleWindowSystem system;
  FileListWindow list{system};
};

TEST_F(FileListTest, DropsAreAppendedInTheDropsOrder) {
  EXPECT_FALSE(w().IsVisible());
  w().Drop({"a.jpg", "b.jpg", "c.jpg"});
  w().Drop({"d.jpg"});
  // Nothing is checked: the same name twice gives two entries, and a name of
  // any length is kept whole.
  const std::string longName = "/pics/" + std::string(600, 'n') + ".bmp";
  w().Drop({"a.jpg", longName});
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "a.jpg", longName}));
}

TEST_F(FileListTest, DisabledListTakesNoDropAndShowsNoMenu) {
  w().Drop({"a.jpg"});
  w().Enable(kList, false);
  w().Drop({"b.jpg"});
  // Were the menu shown despite the disabled list, this choice would empty the list, so the check
  // of the entries would fail too.
  system.ScriptMenuChoice(ids::kClearList);
  w().RequestContextMenu(5, 5);
  EXPECT_TRUE(system.menusShown().empty());
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.jpg"});
}

TEST_F(FileListTest, MenuItemsAreEnabledByEntriesAndSelection) {
  struct Case {
    int entries;
    std::vector<int> selected;
    std::vector<bool> enabled;  // "Clear List", "Delete Selections", "Add Files..."
  };
  const Case cases[] = {
      {0, {}, {false, false, true}},
      {3, {}, {true, false, true}},
      {3, {1}, {true, true, true}},
  };
  for (const Case& c : cases) {
    // Each case starts from an emptied list, so entries of the case before don't count.
    w().ListReset(kList);
    for (int i = 0; i < c.entries; ++i) w().ListAppend(kList, std::to_string(i));
    for (int i : c.selected) w().ListSetSelected(kList, i, true);
    w().RequestContextMenu(40, 50);
    EXPECT_EQ(system.menusShown().back(), c.enabled) << c.entries;
  }
}

TEST_F(FileListTest, DeleteSelectionsAndClearList) {
  for (int i = 0; i < 6; ++i) w().ListAppend(kList, "entry" + std::to_string(i));
  // Several indexes with a gap show the order of deletion: going upwards, removing 1 would turn
  // index 3 into entry4, and index 4 would then lie past the end.
  for (int i : {1, 3, 4}) w().ListSetSelected(kList, i, true);
  system.ScriptMenuChoice(ids::kDeleteSelections);
  w().RequestContextMenu(0, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"entry0", "entry2", "entry5"}));

  // The Delete key does the same; while the list is disabled it does nothing.
  w().ListSetSelected(kList, 0, true);
  w().Enable(kList, false);
  w().PressDelete();
  EXPECT_EQ(Entries().size(), 3u);
  w().Enable(kList, true);
  w().PressDelete();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"entry2", "entry5"}));

  system.ScriptMenuChoice(ids::kClearList);
  w().RequestContextMenu(0, 0);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileListTest, AddFilesAppendsThePickedFilesInOrder) {
  w().Drop({"first.jpg"});
  // One result per dialog: two files, out of alphabetical order to show that nothing sorts them,
  // then an empty list for the cancelled one.
  system.ScriptFilesDialogs({{"/p/b.jpg", "/p/a.jpg"}, {}});
  system.ScriptMenuChoice(ids::kAddFiles);
  w().RequestContextMenu(0, 0);
  system.ScriptMenuChoice(ids::kAddFiles);  // cancelled
  w().RequestContextMenu(0, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"first.jpg", "/p/b.jpg", "/p/a.jpg"}));
  ASSERT_EQ(system.fileDialogs().size(), 2u);
}

TEST_F(FileListTest, ListBoxFillsTheClientAreaBeforeAnyMenu) {
  w().Resize(400, 300);
  const Rect client = w().ClientRect();
  EXPECT_EQ(w().ControlRect(kList), client);
  w().Resize(150, 120);
  EXPECT_EQ(w().ControlRect(kList), w().ClientRect());
}

TEST_F(FileListTest, ListBoxKeepsTheMarginsItHadWhenAMenuLastStarted) {
  w().Resize(400, 300);
  const Rect client = w().ClientRect();
  // Margins of 3 left, 4 top, 5 right and 6 bottom.
  w().MoveControl(kList, Rect{3, 4, client.right - 5, client.bottom - 6});
  w().RequestContextMenu(10, 10);  // the menu start records both rectangles
  EXPECT_EQ(list.menuClientRect(), client);
  EXPECT_EQ(list.menuListRect(), (Rect{3, 4, client.right - 5, client.bottom - 6}));

  w().Resize(600, 500);
  const Rect bigger = w().ClientRect();
  EXPECT_EQ(w().ControlRect(kList), (Rect{3, 4, bigger.right - 5, bigger.bottom - 6}));
  // Fitted from the rectangles recorded at the menu, not from the last size, so growing and
  // shrinking again leaves the margins unchanged.
  w().Resize(100, 90);
  const Rect smaller = w().ClientRect();
  EXPECT_EQ(w().ControlRect(kList), (Rect{3, 4, smaller.right - 5, smaller.bottom - 6}));
}

TEST_F(FileListTest, ClosingOnlyHidesAndKeepsTheList) {
  w().Drop({"a.jpg"});
  w().Show(true);
  // OnClose returns false after hiding, which keeps the window usable for the Enter and Escape
  // steps below.
  EXPECT_FALSE(w().PressClose());
  EXPECT_FALSE(w().IsVisible());
  w().Show(true);
  w().PressEnter();
  EXPECT_FALSE(w().IsVisible());
  w().Show(true);
  w().PressEscape();
  EXPECT_FALSE(w().IsVisible());
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.jpg"});
}

}  // namespace
}  // namespace skalivo
