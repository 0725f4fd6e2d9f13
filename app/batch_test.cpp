#include "app/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/batch_conversion.h"
#include "processing/thread_pool.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

}  // namespace

void PrintTo(const BatchFile& f, std::ostream* os) {
  *os << f.path << " [" << f.folderBelow << "]" << (f.fromFolder ? " from a folder" : "");
}

namespace {

LongOptions Options(std::vector<std::string> operands) {
  LongOptions o;
  o.operands = std::move(operands);
  return o;
}

TEST(Batch, FoldersStandForThePicturesInThem) {
  TempFolder dir;
  const std::string top = dir / "photos";
  fs::create_directories(top + "/2020/june");
  fs::create_directories(top + "/.cache");
  for (const char* name : {"b.JPG", "a.bmp", "notes.txt", ".hidden.jpg", "2020/c.tga",
                           "2020/june/d.jpeg", ".cache/e.jpg"}) {
    WriteFile(top + "/" + name, {'x'});
  }
  const std::string loose = dir / "loose.bmp";
  WriteFile(loose, {'x'});

  // Without -r the pictures directly in the folder, sorted; the operands keep
  // their order, and a file reached twice is listed once.
  EXPECT_EQ(ExpandOperands({loose, top, top + "/a.bmp", dir / "missing.jpg"}, false),
            (std::vector<BatchFile>{{loose, "", false},
                                    {top + "/a.bmp", "", true},
                                    {top + "/b.JPG", "", true},
                                    {dir / "missing.jpg", "", false}}));
  // With -r the whole tree, each file with its folder below the operand.
  EXPECT_EQ(ExpandOperands({top + "/"}, true),
            (std::vector<BatchFile>{{top + "/2020/c.tga", "2020/", true},
                                    {top + "/2020/june/d.jpeg", "2020/june/", true},
                                    {top + "/a.bmp", "", true},
                                    {top + "/b.JPG", "", true}}));
}

// A batch run again over a folder it wrote into does not take its own
// outputs for new pictures.
TEST(Batch, OwnOutputsBesideTheInputsAreLeftOut) {
  const std::vector<BatchFile> listed = {{"p/a.jpg", "", true},
                                         {"p/a-1024x768.jpg", "", true},
                                         {"p/a-1024x768-640x480.jpg", "", true},
                                         {"p/b-1x2.jpg", "", true},
                                         {"p/c.small.bmp", "", true},
                                         {"p/c.bmp", "", true},
                                         {"q/a-5x5.jpg", "", true},
                                         {"p/a-9x9.jpg", "", false}};
  struct Case {
    const char* what;
    std::function<void(LongOptions&)> set;
    std::vector<std::string> kept;
  } cases[] = {
      {"default pattern",
       [](LongOptions&) {},
       {"p/a.jpg", "p/b-1x2.jpg", "p/c.small.bmp", "p/c.bmp", "q/a-5x5.jpg", "p/a-9x9.jpg"}},
      {"a pattern of its own",
       [](LongOptions& o) { o.namePattern = "{stem}.small.{ext}"; },
       {"p/a.jpg", "p/a-1024x768.jpg", "p/a-1024x768-640x480.jpg", "p/b-1x2.jpg", "p/c.bmp",
        "q/a-5x5.jpg", "p/a-9x9.jpg"}},
      {"outputs elsewhere",
       [](LongOptions& o) { o.outputDir = "out"; },
       {"p/a.jpg", "p/a-1024x768.jpg", "p/a-1024x768-640x480.jpg", "p/b-1x2.jpg", "p/c.small.bmp",
        "p/c.bmp", "q/a-5x5.jpg", "p/a-9x9.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongOptions o;
    c.set(o);
    std::vector<BatchFile> files = listed;
    EXPECT_EQ(LeaveOutOwnOutputs(files, o), listed.size() - c.kept.size());
    std::vector<std::string> kept;
    for (const BatchFile& f : files) kept.push_back(f.path);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(Batch, SharesCoverEveryFileExactlyOnce) {
  for (size_t count : {0u, 1u, 7u, 60u}) {
    for (int n : {1, 2, 3, 8, 61}) {
      std::vector<int> seen(count, 0);
      for (int k = 0; k < n; ++k) {
        for (size_t i : ShareOf(count, k, n)) {
          ASSERT_LT(i, count);
          EXPECT_EQ(i % n, static_cast<size_t>(k));
          ++seen[i];
        }
      }
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }))
          << count << " files in " << n << " shares";
    }
  }
}

TEST(Batch, OutputNames) {
  TempFolder dir;
  WriteFile(dir / "noext", {0xFF, 0xD8, 0xFF, 0xE0});
  struct Case {
    const char* what;
    std::function<void(LongOptions&)> set;
    BatchFile file;
    std::string expected;
  } cases[] = {
      {"beside the input",
       [](LongOptions&) {},
       {"photos/IMG_1.JPG", ""},
       "photos/IMG_1-300x200.JPG"},
      {"no folder", [](LongOptions&) {}, {"a.b.bmp", ""}, "a.b-300x200.bmp"},
      {"format asked for",
       [](LongOptions& o) { o.format = "tga"; },
       {"p/a.jpg", ""},
       "p/a-300x200.tga"},
      {"unwritable input format becomes jpg",
       [](LongOptions&) {},
       {"p/a.heic", ""},
       "p/a-300x200.jpg"},
      {"content decides without an extension",
       [](LongOptions&) {},
       {dir / "noext", ""},
       dir / "noext-300x200.jpg"},
      {"pattern fields",
       [](LongOptions& o) { o.namePattern = "{index}_{stem}_{width}_{height}.{ext}"; },
       {"p/a.bmp", ""},
       "p/7_a_300_200.bmp"},
      {"into a folder",
       [](LongOptions& o) { o.outputDir = "out"; },
       {"p/q/a.bmp", "q/"},
       "out/q/a-300x200.bmp"},
      {"into a folder ending in /",
       [](LongOptions& o) { o.outputDir = "out/"; },
       {"p/a.bmp", ""},
       "out/a-300x200.bmp"},
      {"one output", [](LongOptions& o) { o.output = "x/y.jpg"; }, {"p/a.bmp", ""}, "x/y.jpg"},
      {"in place", [](LongOptions& o) { o.inPlace = true; }, {"p/a.bmp", ""}, "p/a.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongOptions o;
    c.set(o);
    FileTask task;
    task.index = 7;
    task.file = c.file;
    task.options = &o;
    EXPECT_EQ(OutputPathFor(task, 300, 200), c.expected);
  }
  LongOptions o;
  EXPECT_TRUE(NameNeedsSize(o));
  o.namePattern = "{stem}.{ext}";
  EXPECT_FALSE(NameNeedsSize(o));
}

TEST(Batch, SizesOfTheScaleAndShrinkOnly) {
  struct Case {
    const char* what;
    std::function<void(LongOptions&)> set;
    int32_t w, h;
    OutputSize expected;
  } cases[] = {
      {"best fit", [](LongOptions&) {}, 2048, 1536, {1024, 768}},
      {"best fit enlarges", [](LongOptions&) {}, 512, 384, {1024, 768}},
      {"shrink only keeps a small one",
       [](LongOptions& o) { o.shrinkOnly = true; },
       512,
       384,
       {512, 384}},
      {"shrink only still shrinks",
       [](LongOptions& o) { o.shrinkOnly = true; },
       2048,
       1536,
       {1024, 768}},
      {"exact", [](LongOptions& o) { o.fit = FitRule::kExact; }, 100, 100, {1024, 768}},
      {"scale rounds halves up", [](LongOptions& o) { o.scalePercent = 50; }, 5, 3, {3, 2}},
      {"scale keeps one pixel", [](LongOptions& o) { o.scalePercent = 1; }, 20, 30, {1, 1}},
      {"scale up", [](LongOptions& o) { o.scalePercent = 150; }, 10, 3, {15, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongOptions o;
    c.set(o);
    EXPECT_EQ(BatchOutputSize(o, c.w, c.h), c.expected);
  }
}

TEST(Batch, MessagesInWords) {
  EXPECT_EQ(InWords("JERR_INPUT_EMPTY"), "the file is empty (JERR_INPUT_EMPTY)");
  EXPECT_EQ(InWords("Error opening 'x.jpg'\n"),
            "the file cannot be opened: it does not exist, it is a folder, or it may not be read "
            "(Error opening 'x.jpg')");
  EXPECT_EQ(InWords("Not a JPEG file: starts with 0x42 0x4d"),
            "the file is not a JPEG picture, though its name says it is (Not a JPEG file: starts "
            "with 0x42 0x4d)");
  EXPECT_EQ(InWords("something else\n"), "something else");
}

TEST(Batch, JobCountsFollowTheCoresTheMemoryAndTheFiles) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  struct Case {
    int requested;
    size_t files;
    int cores;
    int64_t available;
    int64_t perFile;
    int expected;
  } cases[] = {
      {8, 3, 16, 100 * kMiB, 400 * kMiB, 3},   // asked for: only the files bound it
      {2, 30, 16, 100 * kMiB, 400 * kMiB, 2},  // the memory does not
      {0, 0, 16, -1, 0, 1},                    // never fewer than one
      {0, 100, 15, -1, 120 * kMiB, 15},        // memory unknown: the cores
      {0, 100, 15, 24000 * kMiB, 120 * kMiB, 15},
      {0, 100, 15, 1000 * kMiB, 120 * kMiB, 8},  // the memory for 8
      {0, 100, 15, 50 * kMiB, 120 * kMiB, 1},    // not even one fits: one
      {0, 4, 15, 24000 * kMiB, 120 * kMiB, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JobCountFor(c.requested, c.files, c.cores, c.available, c.perFile), c.expected)
        << c.requested << " " << c.files << " " << c.cores << " " << c.available;
  }
  const int automatic = ChooseJobCount(0, 1000, 120 * kMiB);
  EXPECT_GE(automatic, 1);
  EXPECT_LE(automatic, ThreadCount());
}

// The guess covers what a conversion really holds: a 12-megapixel photograph
// of 4.9 MB decodes to 36 MB, and a result in a box of 1024 x 768 is 2.4 MB.
TEST(Batch, MemoryEstimateCoversTheDecodedPicture) {
  LongOptions o;
  const int64_t photo = ConversionMemoryEstimate(o, "a.jpg", 4857710);
  EXPECT_GE(photo, 36000000 * 2 + 1024 * 768 * 3);
  EXPECT_LE(photo, int64_t{512} << 20);
  // An uncompressed picture decodes to about its size.
  const int64_t bmp = ConversionMemoryEstimate(o, "a.bmp", 36000054);
  EXPECT_GE(bmp, 36000000 * 2);
  // Enlarging to a large box needs the box.
  o.width = 8000;
  o.height = 6000;
  EXPECT_GE(ConversionMemoryEstimate(o, "small.jpg", 10000), int64_t{8000} * 6000 * 3);
  // Files of no size still need room for their pictures.
  EXPECT_GT(ConversionMemoryEstimate(LongOptions{}, "empty.jpg", 0), 0);
}

// Results come back in the list's order whatever order the work finishes
// in, and work really runs at once when asked.
TEST(Batch, WorkerPoolKeepsTheListOrder) {
  for (int jobs : {1, 2, 5, 16}) {
    SCOPED_TRACE(jobs);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::vector<size_t> order;
    RunInOrder(
        12, jobs,
        [&](size_t i) {
          const int now = ++running;
          int most = mostAtOnce.load();
          while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
          }
          // Later files finish first.
          std::this_thread::sleep_for(std::chrono::milliseconds(2 * (12 - i)));
          --running;
          FileOutcome o;
          o.status = static_cast<int>(i);
          return o;
        },
        [&](size_t i, const FileOutcome& o) {
          EXPECT_EQ(o.status, static_cast<int>(i));
          order.push_back(i);
        });
    std::vector<size_t> expected(12);
    for (size_t i = 0; i < 12; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    if (jobs == 1) {
      EXPECT_EQ(mostAtOnce.load(), 1);
    } else {
      EXPECT_GT(mostAtOnce.load(), 1);
    }
  }
}

// What a batch tells and its exit status, with a converter that fails the
// files whose names say so.
struct FakeRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::set<std::string> converted;
};

// Runs the batch of `o` with `convert`, keeping what it tells.
FakeRun RunWith(const LongOptions& o, const Converter& convert) {
  FakeRun run;
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  BatchStreams streams;
  streams.out = open_memstream(&outText, &outSize);
  streams.err = open_memstream(&errText, &errSize);
  run.exitCode = RunBatch(o, convert, streams);
  std::fclose(streams.out);
  std::fclose(streams.err);
  run.out.assign(outText, outSize);
  run.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return run;
}

FakeRun RunFake(const LongOptions& o) {
  std::mutex mutex;
  std::set<std::string> converted;
  FakeRun run = RunWith(o, [&](const FileTask& task) {
    FileOutcome r;
    r.output = task.file.path + ".out";
    const std::string& p = task.file.path;
    if (p.find("bad") != std::string::npos) {
      r.result = FileResult::kFailed;
      r.status = p.find("bad7") != std::string::npos ? 7 : 11;
      r.message = "not a BMP file (JERR_BMP_NOT)";
    } else if (p.find("old") != std::string::npos) {
      r.result = FileResult::kSkipped;
      r.message = "skipped";
    } else {
      r.result = FileResult::kConverted;
      std::lock_guard<std::mutex> lock(mutex);
      converted.insert(p);
    }
    return r;
  });
  run.converted = std::move(converted);
  return run;
}

// While several files are converted at once, the passes they begin share the
// threads: the conversions at work times the threads of a pass never exceed
// the budget, one file at a time has all of it, and the setting is put back.
TEST(Batch, ConversionsAtOnceShareThePassThreads) {
  const int before = SetThreadCount(8);
  for (int jobs : {1, 3, 8}) {
    SCOPED_TRACE(jobs);
    std::mutex mutex;
    int atWork = 0;
    int worst = 0;
    int mostThreads = 0;
    LongOptions o = Options({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    o.jobs = jobs;
    o.progress = ProgressWhen::kNever;
    RunWith(o, [&](const FileTask&) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++atWork;
        worst = std::max(worst, atWork * ThreadCount());
        mostThreads = std::max(mostThreads, ThreadCount());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      std::lock_guard<std::mutex> lock(mutex);
      --atWork;
      FileOutcome r;
      r.result = FileResult::kConverted;
      return r;
    });
    EXPECT_LE(worst, 8);
    if (jobs == 1) {
      EXPECT_EQ(mostThreads, 8);
    }
    EXPECT_EQ(ThreadCount(), 8);
  }
  SetThreadCount(before);
}

TEST(Batch, ExitStatusAndMessages) {
  struct Case {
    std::vector<std::string> files;
    int exitCode;
  } cases[] = {
      {{"a"}, 0},
      {{"bad7"}, 7},
      {{"old"}, 0},
      {{"a", "old", "b"}, 0},
      {{"a", "bad", "bad7", "b"}, 11},
      {{"bad7", "bad"}, 7},
  };
  for (const Case& c : cases) {
    for (int jobs : {1, 4}) {
      LongOptions o = Options(c.files);
      o.jobs = jobs;
      const FakeRun r = RunFake(o);
      EXPECT_EQ(r.exitCode, c.exitCode) << c.files[0] << " at " << jobs;
      // A failed file never stops the others.
      for (const std::string& f : c.files) {
        if (f == "a" || f == "b") {
          EXPECT_TRUE(r.converted.count(f)) << f;
        }
      }
    }
  }
  const FakeRun r = RunFake(Options({"a", "photos/bad.bmp", "old"}));
  EXPECT_NE(r.err.find("skalivo: photos/bad.bmp: not a BMP file (JERR_BMP_NOT)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 converted, 1 skipped, 1 failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // A name never acts on the terminal that shows it.
  const FakeRun escape = RunFake(Options({"bad\x1b[2J.bmp"}));
  EXPECT_NE(escape.err.find("skalivo: bad\\x1b[2J.bmp: "), std::string::npos) << escape.err;
}

// Real conversions, many at once in one process, write what one at a time
// writes (the ThreadSanitizer build runs this one too: it needs no program).
TEST(Batch, RealConversionsAtOnceWriteWhatOneAtATimeWrites) {
  TempFolder dir;
  fs::create_directory(dir / "in");
  for (int i = 0; i < 10; ++i) {
    WriteFile(dir / ("in/p" + std::to_string(i) + ".bmp"),
              testing::MakeBmp24(i == 3 ? 700 : 90 + 11 * i, i == 3 ? 500 : 70 + 5 * i));
  }
  std::map<std::string, std::vector<uint8_t>> first;
  for (int jobs : {1, 8}) {
    SCOPED_TRACE(jobs);
    LongOptions o = Options({dir / "in"});
    o.jobs = jobs;
    o.width = 64;
    o.height = 48;
    o.kernel = FilterValues{};
    o.outputDir = dir / ("out" + std::to_string(jobs));
    o.json = true;
    o.progress = ProgressWhen::kNever;
    const FakeRun r = RunWith(o, ConvertForBatch);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(o.outputDir)) {
      const std::string name = entry.path().filename().string();
      const std::vector<uint8_t> bytes = testing::ReadFile(entry.path().string());
      ++files;
      if (jobs == 1) {
        first[name] = bytes;
      } else {
        EXPECT_TRUE(first[name] == bytes) << name;
      }
    }
    EXPECT_EQ(files, 10u);
  }
}

// A name made from the size goes to the earlier file of the list even when
// the later one gets there first; a file that ends without a name lets the
// later ones go on.
TEST(Batch, SizedNamesGoToTheEarlierFile) {
  OutputClaims claims;
  claims.Expect("out/a-0x0.jpg", 1);
  claims.Expect("out/a-0x0.jpg", 2);
  claims.Expect("out/a-0x0.jpg", 3);
  claims.Expect("out/b-0x0.jpg", 4);
  std::atomic<bool> laterDone{false};
  bool laterWon = true;
  std::string laterHolder;
  std::thread later([&] {
    laterWon =
        claims.ClaimInOrder("out/a-0x0.jpg", "out/a-8x8.jpg", 3, "three/a.jpg", &laterHolder);
    laterDone = true;
  });
  std::string holder;
  // Another unsized name waits for nothing.
  EXPECT_TRUE(claims.ClaimInOrder("out/b-0x0.jpg", "out/b-8x8.jpg", 4, "b.jpg", &holder));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(laterDone.load());  // waits for files 1 and 2
  claims.Settle(1);                // file 1 failed before its name was known
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(laterDone.load());
  EXPECT_TRUE(claims.ClaimInOrder("out/a-0x0.jpg", "out/a-8x8.jpg", 2, "two/a.jpg", &holder));
  later.join();
  EXPECT_FALSE(laterWon);
  EXPECT_EQ(laterHolder, "two/a.jpg");
  claims.Settle(2);  // after its claim: changes nothing
  EXPECT_TRUE(claims.Claim("out/a-8x8.jpg", 2, "two/a.jpg", &holder));
}

TEST(Batch, JsonHasOneObjectPerFileInTheListsOrder) {
  LongOptions o = Options({"b", "bad", "a\"q"});
  o.json = true;
  o.jobs = 3;
  const FakeRun r = RunFake(o);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(r.out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("{\"input\":\"b\",\"output\":\"b.out\",\"status\":0,", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[1].find("\"status\":11,\"outcome\":\"failed\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"input\":\"a\\\"q\""), std::string::npos) << lines[2];
  for (const char* key :
       {"message", "source_width", "source_bytes", "result_height", "result_bytes", "seconds"}) {
    EXPECT_NE(lines[0].find(std::string("\"") + key + "\":"), std::string::npos) << key;
  }
}

TEST(Batch, OneShareConvertsOnlyItsFiles) {
  LongOptions o = Options({"f0", "f1", "f2", "f3", "f4"});
  o.shardIndex = 1;
  o.shardCount = 2;
  EXPECT_EQ(RunFake(o).converted, (std::set<std::string>{"f1", "f3"}));
}

TEST(Batch, OptionsThatCannotActAreSaid) {
  LongOptions o;
  EXPECT_TRUE(NotYetBuiltNotes(o).empty());
  o.strip = o.noAutoOrient = o.keepDates = o.keepMetadata = true;  // all built
  o.lossless = true;  // a WebP, or a format that is lossless anyway
  EXPECT_TRUE(NotYetBuiltNotes(o).empty());
  o.format = "jpg";  // no lossless JPEG
  EXPECT_EQ(NotYetBuiltNotes(o).size(), 1u);
}

}  // namespace
}  // namespace skalivo
