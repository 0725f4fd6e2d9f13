#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/batch_files.h"
#include "conversion/batch_pool.h"
#include "image/allocation.h"
#include "image/thread_pool.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::WriteFile;

// A folder's pictures: every reader's extension in any case (a BMP may be a
// .dib), files reached through links, nothing hidden, and no walk through a
// link to a folder, which could lead back up the tree.
TEST(BatchFiles, AFolderListsItsPictures) {
  TempFolder dir;
  const fs::path top = dir.path() / "pics";
  fs::create_directories(top / "sub");
  fs::create_directories(dir.path() / "elsewhere");
  for (const char* name : {"scan.dib", "B.PNG", "a.heic", ".hidden.jpg", "notes.txt", "noext",
                           "sub/c.tga", "../elsewhere/far.jpg", "../target.jpg"}) {
    WriteFile(top / name, {'x'});
  }
  fs::create_symlink(dir.path() / "target.jpg", top / "linked.jpg");
  fs::create_directory_symlink(dir.path() / "elsewhere", top / "loop");

  EXPECT_EQ(PicturesInFolder(top.string(), false),
            (std::vector<std::string>{"B.PNG", "a.heic", "linked.jpg", "scan.dib"}));
  EXPECT_EQ(PicturesInFolder(top.string(), true),
            (std::vector<std::string>{"B.PNG", "a.heic", "linked.jpg", "scan.dib", "sub/c.tga"}));
  EXPECT_EQ(PicturesInFolder((dir.path() / "missing").string(), false), std::nullopt);
}

TEST(BatchFiles, ThePatternsFieldsAreFilledIn) {
  NameFields fields;
  fields.stem = "IMG_1";
  fields.ext = "jpg";
  fields.width = 640;
  fields.height = 480;
  NameFields indexed = fields;
  indexed.index = 12;
  struct Case {
    const char* pattern;
    const NameFields* fields;
    const char* expected;
  } cases[] = {
      {"{stem}-{width}x{height}.{ext}", &fields, "IMG_1-640x480.jpg"},
      {"{index}_{stem}.{ext}", &indexed, "12_IMG_1.jpg"},
      {"{index}_{stem}.{ext}", &fields, "{index}_IMG_1.jpg"},  // no index: no field
      {"{{{stem}}}", &fields, "{IMG_1}"},
      {"{size}{stem", &fields, "{size}{stem"},
      {"}{width}", &fields, "}640"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillNamePattern(c.pattern, *c.fields), c.expected) << c.pattern;
  }
}

// The pool never runs further ahead of what was taken than it is allowed,
// and once stopped begins nothing more: each item begun is also done, in
// order, and the count says how many.
TEST(BatchPool, StopsAndHoldsNoMoreThanAllowedAhead) {
  constexpr size_t kCount = 40;
  constexpr size_t kAhead = 3;
  std::atomic<size_t> delivered{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> tooFarAhead{false};
  std::mutex mutex;
  std::set<size_t> begun;
  std::vector<size_t> done;
  InOrderLimits limits;
  limits.stop = [&] { return stop.load(); };
  limits.poll = std::chrono::milliseconds(1);
  limits.ahead = kAhead;
  const size_t reached = RunIndexedInOrder(
      kCount, 4,
      [&](size_t i) {
        if (i >= delivered.load() + kAhead) tooFarAhead = true;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          begun.insert(i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
      },
      [&](size_t i) {
        done.push_back(i);
        ++delivered;
        if (i == 9) stop = true;
      },
      limits);
  EXPECT_FALSE(tooFarAhead);
  EXPECT_GE(reached, 10u);
  EXPECT_LT(reached, kCount);
  std::vector<size_t> expected;
  for (size_t i = 0; i < reached; ++i) expected.push_back(i);
  EXPECT_EQ(done, expected);
  EXPECT_EQ(begun, std::set<size_t>(expected.begin(), expected.end()));
}

// Conversions at once split the passes' threads between them and the
// setting before the batch comes back after it.
TEST(BatchPool, ConversionsAtOnceShareThePassThreads) {
  const int before = SetThreadCount(5);
  {
    PassThreadShare share(12);
    EXPECT_EQ(ThreadCount(), 12);
    for (int i = 0; i < 3; ++i) share.Begin();
    EXPECT_EQ(ThreadCount(), 4);
    for (int i = 0; i < 20; ++i) share.Begin();
    EXPECT_EQ(ThreadCount(), 1);
    for (int i = 0; i < 22; ++i) share.End();
    EXPECT_EQ(ThreadCount(), 12);
    share.End();
  }
  EXPECT_EQ(ThreadCount(), 5);
  SetThreadCount(before);
}

// Pages given back read as 0 afterwards; while conversions run side by side
// they are kept, bytes and all, for the next one.
TEST(BatchPool, MemoryIsKeptForReuseOnlyWhileConversionsRunSideBySide) {
  constexpr int64_t kBytes = int64_t{4} << 20;
  std::unique_ptr<uint8_t[]> buffer = AllocateBuffer(kBytes);
  ASSERT_NE(buffer, nullptr);
  const auto releasedMiddle = [&] {
    std::memset(buffer.get(), 7, size_t(kBytes));
    ReleasePages(buffer.get(), kBytes);
    return buffer[kBytes / 2] == 0;
  };
  PassThreadShare share(8);
  share.Begin();
  EXPECT_TRUE(releasedMiddle()) << "one conversion alone";
  share.Begin();
  EXPECT_FALSE(releasedMiddle()) << "two side by side";
  share.End();
  EXPECT_TRUE(releasedMiddle()) << "one again";
  share.Begin();
  share.End();
  share.End();
}

}  // namespace
}  // namespace skalivo
