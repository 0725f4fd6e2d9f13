// The fault harness: the built program run as a process and made to fail in
// the ways a real machine fails. An in-place job is killed at random moments,
// a write runs out of room part-way, and paths are missing, blocked, linked
// or oddly named. Whatever happens, no picture is lost and nothing else in
// the folder is touched.
//
// FaultHarness.* runs hundreds of jobs and belongs to the normal build only;
// FaultPaths.* is quick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "image/error_report.h"
#include "image/formats/jpeg_format.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "tests/test_files.h"

namespace skalivo {
namespace {

using testing::ChildProcess;
using testing::MakeBmp24;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = ChildProcess::Clock;

const std::string kProgram = SKALIVO_BINARY;
const char* const kFormats[] = {"bmp", "tga", "jpg"};

// The JPEG library's own text for a message code, as its error manager
// formats it.
std::string LibraryMessage(int code, int first = 0, int second = 0) {
  jpeg_error_mgr err;
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err);
  err.msg_code = code;
  err.msg_parm.i[0] = first;
  err.msg_parm.i[1] = second;
  char text[JMSG_LENGTH_MAX];
  err.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

class RecordingSink : public ErrorSink {
 public:
  void ShowError(std::string_view text) override { errors.emplace_back(text); }
  std::vector<std::string> errors;
};

// The size of the complete picture in `path` written as the program writes
// `format`, or nothing when the file is anything else: a cut-off or padded
// file, another layout, a stream the JPEG library does not read through.
std::optional<Size> CompletePicture(const std::string& path, const std::string& format) {
  const Bytes b = ReadFile(path);
  if (format == "bmp") {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || ReadLe32(b, 10) != 54 ||
        ReadLe32(b, 14) != 40 || ReadLe16(b, 26) != 1 || ReadLe16(b, 28) != 24 ||
        ReadLe32(b, 30) != 0) {
      return std::nullopt;
    }
    const Size s{static_cast<int>(ReadLe32(b, 18)), static_cast<int>(ReadLe32(b, 22))};
    const uint64_t stride = (3 * uint64_t(s.width) + 3) & ~uint64_t{3};
    if (ReadLe32(b, 2) != b.size() || b.size() != 54 + stride * uint64_t(s.height))
      return std::nullopt;
    return s;
  }
  if (format == "tga") {
    if (b.size() < 18 || b[0] != 0 || b[1] != 0 || b[2] != 2 || b[16] != 24) return std::nullopt;
    const Size s{static_cast<int>(ReadLe16(b, 12)), static_cast<int>(ReadLe16(b, 14))};
    if (b.size() != 18 + 3 * uint64_t(s.width) * uint64_t(s.height)) return std::nullopt;
    return s;
  }
  // A JPEG stream from its start marker to its end marker that decodes
  // without a message.
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF || b.back() != 0xD9) {
    return std::nullopt;
  }
  RecordingSink sink;
  SetErrorSink(&sink);
  ImageStore store;
  JpegFormat jpeg(store);
  jpeg.Read(path);
  SetErrorSink(nullptr);
  if (!sink.errors.empty() || !store.SourceImage.HasPixels()) return std::nullopt;
  return Size{store.SourceImage.width, store.SourceImage.height};
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Everything under `root` by relative path: a file by its bytes, a folder,
// a symbolic link by what it names (never followed), anything else by its type.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const fs::path& root, const std::set<std::string>& skip = {}) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (skip.count(rel) != 0) continue;
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "folder";
    } else if (fs::is_regular_file(st)) {
      const Bytes bytes = ReadFile(it->path().string());
      tree[rel] = "file " + std::string(bytes.begin(), bytes.end());
    } else {
      tree[rel] = "other " + std::to_string(static_cast<int>(st.type()));
    }
  }
  return tree;
}

// The entries on which `before` and `after` differ, leaving out `allowed`.
std::vector<std::string> Differences(const Tree& before, const Tree& after,
                                     const std::set<std::string>& allowed) {
  std::vector<std::string> diff;
  for (const auto& [rel, what] : before) {
    if (allowed.count(rel) != 0) continue;
    auto found = after.find(rel);
    if (found == after.end()) {
      diff.push_back("gone: " + rel);
    } else if (found->second != what) {
      diff.push_back("changed: " + rel);
    }
  }
  for (const auto& [rel, what] : after) {
    if (allowed.count(rel) == 0 && before.count(rel) == 0) diff.push_back("new: " + rel);
  }
  return diff;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// The stage named by the last trace line in `err`; "start" before the first.
std::string LastStage(const std::string& err) {
  static const std::string kMark = "skalivo-stage ";
  std::string stage = "start";
  for (size_t at = err.find(kMark); at != std::string::npos; at = err.find(kMark, at + 1)) {
    if (at != 0 && err[at - 1] != '\n') continue;
    const size_t begin = at + kMark.size();
    stage = err.substr(begin, err.find(' ', begin) - begin);
  }
  return stage;
}

ProcessOptions Traced() {
  ProcessOptions options;
  options.environment = {{"SKALIVO_TRACE", "1"}};
  return options;
}

// When each stage of a traced run began, in seconds after the fork, and when
// the run ended.
struct Timeline {
  std::map<std::string, double> stageStart;
  double end = 0;
};

Timeline MeasureRun(const std::vector<std::string>& args) {
  ChildProcess child(kProgram, args, Traced());
  Timeline timeline;
  size_t seen = 0;
  for (;;) {
    // Back after each read, so that a line's time is the moment it came.
    const bool closed = child.ReadUntil(Clock::time_point::max(), [] { return true; });
    const double now = std::chrono::duration<double>(Clock::now() - child.started()).count();
    size_t lineEnd;
    while ((lineEnd = child.err().find('\n', seen)) != std::string::npos) {
      const std::string stage = LastStage(child.err().substr(seen, lineEnd + 1 - seen));
      if (stage != "start") timeline.stageStart.emplace(stage, now);
      seen = lineEnd + 1;
    }
    if (closed) {
      timeline.end = now;
      break;
    }
  }
  EXPECT_EQ(child.Wait(), 0) << child.err();
  return timeline;
}

// The median of each time over `runs` runs of the job, each from files put
// back by `restore` and told by `changed` that they are no longer as they
// were; one run may be slowed by anything else the machine does.
template <typename Restore, typename Changed>
Timeline MedianTimeline(const std::vector<std::string>& args, int runs, Restore restore,
                        Changed changed) {
  std::map<std::string, std::vector<double>> starts;
  std::vector<double> ends;
  for (int i = 0; i < runs; ++i) {
    restore();
    const Timeline t = MeasureRun(args);
    changed();
    for (const auto& [stage, start] : t.stageStart) starts[stage].push_back(start);
    ends.push_back(t.end);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Timeline timeline;
  for (const auto& [stage, values] : starts) timeline.stageStart[stage] = median(values);
  timeline.end = median(ends);
  return timeline;
}

// The seed of the kill moments: fixed, so a failure can be run again;
// SKALIVO_FAULT_SEED chooses another.
uint32_t Seed() {
  const char* text = std::getenv("SKALIVO_FAULT_SEED");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20240611u;
}

// Where the kills landed and what they left.
struct Tally {
  std::map<std::string, int> stages;
  int oldFile = 0;
  int newFile = 0;
  int tempFilesLeft = 0;
  int trials = 0;
};

const char* const kStageOrder[] = {"start", "read",    "resize", "filter",
                                   "write", "written", "exited"};

std::string Row(const std::string& label, const Tally& t) {
  std::ostringstream out;
  out << label << " trials " << t.trials << " |";
  for (const char* stage : kStageOrder) {
    auto found = t.stages.find(stage);
    out << ' ' << stage << ' ' << (found == t.stages.end() ? 0 : found->second);
  }
  out << " | kept old " << t.oldFile << ", new " << t.newFile << " | temp files left "
      << t.tempFilesLeft;
  return out.str();
}

class FaultHarness : public ::testing::Test {
 protected:
  // The 2500 x 2000 sources, one per format: the BMP built here, the TGA and
  // JPEG converted from it by the program itself.
  static void SetUpTestSuite() {
    sources_ = new TempFolder;
    WriteFile(*sources_ / "source.bmp", MakeBmp24(2500, 2000));
    for (const char* format : {"tga", "jpg"}) {
      const ProcessResult r =
          RunProcess(kProgram, {"I" + (*sources_ / "source.bmp"),
                                "O" + (*sources_ / ("source." + std::string(format))), "W2500",
                                "H2000", "X", "Y"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }
  static Bytes Source(const std::string& format) {
    return ReadFile(*sources_ / ("source." + format));
  }

  void KillInPlaceJobs(const std::string& format, int trialsEach);

  static TempFolder* sources_;
};

TempFolder* FaultHarness::sources_ = nullptr;

// The job resizes 2500 x 2000 to Best Fit in 2400 x 2400.
constexpr Size kNewSize{2400, 1920};
constexpr mode_t kTargetMode = 0640;

// When a trial kills its job: `seconds` after the fork, or after the job's
// "write" line came when `afterWriteLine`.
struct Moment {
  bool afterWriteLine = false;
  double seconds = 0;
};

// In-place jobs on one format, `trialsEach` with and `trialsEach` without D,
// each killed with SIGKILL at a moment drawn at random from a measured
// timeline: 40% inside the write stage, 10% about the moment the new file
// takes the old one's place (from the last fifth of the write to just after
// the end), both counted from the moment the job says that it begins to
// write, so that a slower or faster run still lands there; the rest anywhere
// in the run, counted from the fork.
void FaultHarness::KillInPlaceJobs(const std::string& format, int trialsEach) {
  const Bytes original = Source(format);
  ASSERT_FALSE(original.empty());
  TempFolder dir;
  const std::string name = "photo." + format;
  const std::string target = dir / name;
  // Neighbours the job must leave alone, among them a picture of the same
  // format and a left-over temporary file of the same pattern.
  fs::create_directory(dir / "sub");
  WriteFile(dir / "sub/inner.bmp", MakeBmp24(5, 5));
  WriteFile(dir / "neighbour.bmp", MakeBmp24(16, 16));
  WriteFile(dir / ("other." + format), Bytes(original.begin(), original.begin() + 4096));
  WriteFile(dir / "notes.txt", {'k', 'e', 'e', 'p'});
  WriteFile(dir / ("." + name + ".skalivo-AbC123.tmp"), {'o', 'l', 'd'});
  const Tree neighbours = Snapshot(dir.path(), {name});

  // The target is written again only when a trial has changed it.
  bool targetIsOriginal = false;
  auto restore = [&] {
    if (targetIsOriginal) return;
    WriteFile(target, original);
    ::chmod(target.c_str(), kTargetMode);
    targetIsOriginal = true;
  };
  const std::vector<std::string> job = {"I" + target, "O" + target, "W2400", "H2400", "B"};

  // A complete run gives the new picture, and more runs the timeline.
  restore();
  const ProcessResult first = RunProcess(kProgram, job);
  targetIsOriginal = false;
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(CompletePicture(target, format), kNewSize);
  const Bytes reference = ReadFile(target);

  std::printf("[%s] seed %u (SKALIVO_FAULT_SEED=%u)\n", format.c_str(), Seed() + format[0], Seed());
  std::mt19937 random(Seed() + static_cast<uint32_t>(format[0]));
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_real_distribution<double> inWrite;
  std::uniform_real_distribution<double> nearCommit;
  std::uniform_real_distribution<double> inRun;
  auto measure = [&] {
    const Timeline timeline = MedianTimeline(job, 5, restore, [&] { targetIsOriginal = false; });
    ASSERT_EQ(timeline.stageStart.count("write"), 1u);
    ASSERT_EQ(timeline.stageStart.count("written"), 1u);
    const double write = timeline.stageStart.at("write");
    const double written = timeline.stageStart.at("written");
    inWrite = std::uniform_real_distribution<double>(0.0, written - write);
    nearCommit = std::uniform_real_distribution<double>(0.8 * (written - write),
                                                        timeline.end - write + 0.002);
    inRun = std::uniform_real_distribution<double>(0.0, timeline.end);
    std::printf("[%s] timeline (s after fork, median of 5):", format.c_str());
    for (const char* stage : kStageOrder) {
      if (timeline.stageStart.count(stage) != 0)
        std::printf(" %s %.3f", stage, timeline.stageStart.at(stage));
    }
    std::printf(" end %.3f\n", timeline.end);
  };
  measure();
  if (HasFatalFailure()) return;

  // One trial; false stops the trials after a failure.
  auto trial = [&](bool deleteOriginal, Moment moment, Tally& tally) -> bool {
    restore();
    std::vector<std::string> args = job;
    if (deleteOriginal) args.push_back("D");
    ChildProcess child(kProgram, args, Traced());
    Clock::time_point from = child.started();
    bool ended = false;
    if (moment.afterWriteLine) {
      ended = child.ReadUntil(from + std::chrono::minutes(1),
                              [&] { return LastStage(child.err()) == "write"; });
      from = Clock::now();
    }
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(moment.seconds));
    ended = ended || child.ReadUntil(from + delay);
    const std::string stage = ended ? "exited" : LastStage(child.err());
    child.Kill();
    const int exitCode = child.Wait();
    ++tally.trials;
    ++tally.stages[stage];
    const std::string where = "kill " + std::to_string(tally.trials) + " at " +
                              std::to_string(moment.seconds) + " s after " +
                              (moment.afterWriteLine ? "the write line" : "the fork") +
                              ", in stage " + stage + (deleteOriginal ? ", with D" : "");
    if (ended || exitCode != -1) {
      // The job ended before the signal: it must have succeeded.
      EXPECT_EQ(exitCode, 0) << where << '\n' << child.err();
    }

    // The picture: the old one or the whole new one, with its bits.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << where;
    const Bytes now = ReadFile(target);
    if (now == original) {
      ++tally.oldFile;
    } else {
      targetIsOriginal = false;
      ++tally.newFile;
      EXPECT_EQ(CompletePicture(target, format), kNewSize) << where;
      EXPECT_TRUE(now == reference) << where << ": not the picture a complete run writes";
    }
    EXPECT_EQ(Mode(target), kTargetMode) << where;

    // The neighbours, and what a killed write may leave: a hidden .tmp file,
    // removed before the next trial.
    Tree after = Snapshot(dir.path(), {name});
    for (auto it = after.begin(); it != after.end();) {
      const std::string rel = it->first;
      if (neighbours.count(rel) != 0) {
        ++it;
        continue;
      }
      const bool temporary =
          rel.front() == '.' && EndsWith(rel, ".tmp") && rel.find(".skalivo-") != std::string::npos;
      EXPECT_TRUE(temporary) << where << ": unexpected file " << rel;
      for (const char* picture : {".jpg", ".bmp", ".tga"})
        EXPECT_FALSE(EndsWith(rel, picture)) << rel;
      ++tally.tempFilesLeft;
      fs::remove(dir / rel);
      it = after.erase(it);
    }
    EXPECT_EQ(Join(Differences(neighbours, after, {})), "") << where;
    return !HasFailure();
  };

  Tally plain;
  Tally withD;
  for (int i = 0; i < 2 * trialsEach; ++i) {
    const bool deleteOriginal = i % 2 == 1;
    const double draw = chance(random);
    const Moment moment = draw < 0.4   ? Moment{true, inWrite(random)}
                          : draw < 0.5 ? Moment{true, nearCommit(random)}
                                       : Moment{false, inRun(random)};
    if (!trial(deleteOriginal, moment, deleteOriginal ? withD : plain)) break;
  }
  // Timing varies from run to run; when fewer than a quarter of the kills
  // landed in the write stage, more are aimed there until they have.
  auto writeKills = [&] { return plain.stages["write"] + withD.stages["write"]; };
  for (int extra = 0;
       !HasFailure() && extra < 100 && 4 * writeKills() < plain.trials + withD.trials; ++extra) {
    if (extra % 20 == 0) measure();
    const bool deleteOriginal = extra % 2 == 1;
    if (!trial(deleteOriginal, Moment{true, inWrite(random)}, deleteOriginal ? withD : plain))
      break;
  }
  std::printf("[%s] %s\n[%s] %s\n", format.c_str(), Row("without D", plain).c_str(), format.c_str(),
              Row("with D   ", withD).c_str());
  std::fflush(stdout);
  EXPECT_GE(plain.trials + withD.trials, 2 * trialsEach);
  EXPECT_GE(4 * writeKills(), plain.trials + withD.trials)
      << "too few kills inside the write stage";
}

TEST_F(FaultHarness, KilledInPlaceBmpJobLosesNothing) { KillInPlaceJobs("bmp", 60); }
TEST_F(FaultHarness, KilledInPlaceTgaJobLosesNothing) { KillInPlaceJobs("tga", 60); }
TEST_F(FaultHarness, KilledInPlaceJpegJobLosesNothing) { KillInPlaceJobs("jpg", 60); }

// A file-size limit in the child makes the write fail part-way, as a full
// disk does: the write returns an error (SIGXFSZ is ignored).
TEST_F(FaultHarness, WriteThatRunsOutOfRoomKeepsTheOldFile) {
  for (const std::string format : kFormats) {
    const Bytes original = Source(format);
    TempFolder dir;
    const std::string name = "photo." + format;
    const std::string target = dir / name;
    const std::string other = dir / ("other." + format);
    WriteFile(dir / "neighbour.bmp", MakeBmp24(16, 16));
    const Bytes otherOld = MakeBmp24(7, 7);
    WriteFile(other, otherOld);
    WriteFile(target, original);
    const std::vector<std::string> job = {"I" + target, "O" + target, "W2400", "H2400", "B"};

    const ProcessResult full = RunProcess(kProgram, job);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const int64_t size = static_cast<int64_t>(ReadFile(target).size());
    WriteFile(target, original);
    const Tree before = Snapshot(dir.path());

    // The BMP and TGA headers; in a JPEG, a point inside its tables.
    const int64_t header = format == "bmp" ? 54 : format == "tga" ? 18 : 600;
    for (const int64_t limit :
         {int64_t{0}, int64_t{1}, header - 1, header + 4096, size / 2, size - 1}) {
      // In place, and onto another file with D (the input must survive).
      for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(format + " limit " + std::to_string(limit) +
                     (inPlace ? " in place" : " other file, D"));
        std::vector<std::string> args = job;
        if (!inPlace) {
          args[1] = "O" + other;
          args.push_back("D");
        }
        const ProcessResult r = RunProcess(kProgram, args, "", limit);
        if (format == "jpg") {
          // The library's fatal error ends the job with its own text.
          EXPECT_EQ(r.exitCode, 1) << r.err;
          EXPECT_EQ(r.err, LibraryMessage(JERR_FILE_WRITE) + "\n");
        } else {
          EXPECT_EQ(r.exitCode, 12) << r.err;
          // Only the BMP header's write is reported; a short row write of
          // either format is not.
          if (format == "bmp" && limit < header) {
            EXPECT_EQ(r.err, std::string("ERROR: ") + msg::kFileWrite + "\n");
          } else {
            EXPECT_EQ(r.err, "");
          }
        }
        EXPECT_EQ(Join(Differences(before, Snapshot(dir.path()), {})), "");
      }
    }
  }
}

// A fresh folder holding a 64 x 48 picture "src.bmp", for one job.
struct JobFolder {
  JobFolder() { WriteFile(dir / "src.bmp", MakeBmp24(64, 48)); }
  std::string operator/(const std::string& rel) const { return dir / rel; }

  // Runs the job and checks that nothing but `changed` (relative paths) was
  // touched. In `cwd` when it is not empty.
  ProcessResult Run(const std::vector<std::string>& args, const std::set<std::string>& changed = {},
                    const std::string& cwd = "") {
    const Tree before = Snapshot(dir.path());
    const ProcessResult r = RunProcess(kProgram, args, cwd);
    EXPECT_EQ(Join(Differences(before, Snapshot(dir.path()), changed)), "") << r.err;
    return r;
  }

  TempFolder dir;
};

// The picture W32 H32 makes of src.bmp.
constexpr Size kSmallNew{32, 24};
const std::vector<std::string> kSmallSize = {"W32", "H32"};

std::vector<std::string> Words(std::vector<std::string> words,
                               const std::vector<std::string>& more = kSmallSize) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The writer's message when `path` cannot be created.
std::string CannotCreate(const std::string& path, const std::string& format) {
  return std::string("ERROR: ") +
         msg::FormatMessage(
             format == "jpg" ? msg::kJpegCouldNotOpenForWriting : msg::kWhileCreating,
             path.c_str()) +
         "\n";
}

TEST(FaultPaths, OutputThatCannotBeCreatedLeavesEverythingAsItWas) {
  for (const std::string format : kFormats) {
    struct Case {
      const char* what;
      std::string output;  // relative to the folder
    } cases[] = {
        {"missing folder", "missing/out." + format},
        {"folder that is a file", "notes.txt/out." + format},
        {"output that is a folder", "folder." + format},
        {"output that is a pipe", "pipe." + format},
        {"link to a pipe", "pipe-link." + format},
        {"link in a loop", "loop." + format},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(format + ": " + c.what);
      JobFolder f;
      WriteFile(f / "notes.txt", {'n'});
      fs::create_directory(f / ("folder." + format));
      WriteFile(f / ("folder." + format + "/inner.bmp"), MakeBmp24(3, 3));
      ASSERT_EQ(::mkfifo((f / ("pipe." + format)).c_str(), 0644), 0);
      fs::create_symlink("pipe." + format, f / ("pipe-link." + format));
      fs::create_symlink("loop-2." + format, f / ("loop." + format));
      fs::create_symlink("loop." + format, f / ("loop-2." + format));
      // With D: the input of a job that wrote nothing stays.
      const ProcessResult r = f.Run(Words({"I" + (f / "src.bmp"), "O" + (f / c.output), "D"}));
      EXPECT_EQ(r.exitCode, 12);
      EXPECT_EQ(r.err, CannotCreate(f / c.output, format));
    }
  }
}

TEST(FaultPaths, OutputThroughASymbolicLinkReplacesWhatItNames) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // relative paths, made absolute below
    std::set<std::string> changed;
    std::string replaced;  // the file that must hold the new picture
    bool inputRemains;
  } cases[] = {
      {"relative link", {"Isrc.bmp", "Olink.bmp"}, {"pics/real.bmp"}, "pics/real.bmp", true},
      {"absolute link", {"Isrc.bmp", "Oabsolute.bmp"}, {"pics/real.bmp"}, "pics/real.bmp", true},
      {"link to a link", {"Isrc.bmp", "Ochain.bmp"}, {"pics/real.bmp"}, "pics/real.bmp", true},
      {"dangling link", {"Isrc.bmp", "Odangling.bmp"}, {"pics/new.bmp"}, "pics/new.bmp", true},
      {"other file through a link, D",
       {"Isrc.bmp", "Olink.bmp", "D"},
       {"pics/real.bmp", "src.bmp"},
       "pics/real.bmp",
       false},
      {"in place through a link, D",
       {"Ipics/real.bmp", "Olink.bmp", "D"},
       {"pics/real.bmp"},
       "pics/real.bmp",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobFolder f;
    fs::create_directory(f / "pics");
    WriteFile(f / "pics/real.bmp", MakeBmp24(64, 48));
    fs::create_symlink("pics/real.bmp", f / "link.bmp");
    fs::create_symlink(f / "pics/real.bmp", f / "absolute.bmp");
    fs::create_symlink("link.bmp", f / "chain.bmp");
    fs::create_symlink("pics/new.bmp", f / "dangling.bmp");
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a.size() > 1 ? a.substr(0, 1) + (f / a.substr(1)) : a);
    const std::string input = f / c.args[0].substr(1);
    const ProcessResult r = f.Run(Words(args), c.changed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(CompletePicture(f / c.replaced, "bmp"), kSmallNew);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f / c.replaced)));
    EXPECT_EQ(fs::exists(input), c.inputRemains);
  }
}

TEST(FaultPaths, InputThatIsNoPlainFileIsRefused) {
  struct Case {
    const char* input;
    int exitCode;
    std::string err;  // all of standard error; the path is put in for %s
  } cases[] = {
      {"folder.bmp", 7, std::string("ERROR: ") + msg::kErrorOpening + "\n"},
      {"zero.bmp", 10, std::string("ERROR: ") + msg::kUnknownInputFormat + "\n"},
      {"zero.tga", 11, std::string("ERROR: ") + msg::kTgaBadParms + "\n"},
      {"zero.jpg", 1, LibraryMessage(JERR_NO_SOI, 0, 0) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    JobFolder f;
    fs::create_directory(f / "folder.bmp");
    for (const char* link : {"zero.bmp", "zero.tga", "zero.jpg"})
      fs::create_symlink("/dev/zero", f / link);
    WriteFile(f / "out.bmp", MakeBmp24(9, 9));
    const std::string input = f / c.input;
    // With D: a failed job never removes its input.
    const ProcessResult r = f.Run(Words({"I" + input, "O" + (f / "out.bmp"), "D"}));
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string expected = c.err;
    if (expected.find("%s") != std::string::npos) expected.replace(expected.find("%s"), 2, input);
    EXPECT_EQ(r.err, expected);
  }
}

// A relative path of exactly `length` characters below `folder` (whose own
// path has `folderLength` characters), ending in a name of about 245
// characters and `ending`: several folders deep, as no single name may pass
// 255 characters.
std::string LongRelativePath(size_t folderLength, size_t length, const std::string& ending) {
  const size_t nameLength = 245;
  const size_t foldersLength = length - folderLength - 1 - nameLength;  // with their slashes
  const size_t count = (foldersLength + 200) / 201;
  std::string rel;
  for (size_t i = 0; i < count; ++i) {
    const size_t segment = foldersLength / count + (i < foldersLength % count ? 1 : 0);
    rel += std::string(segment - 1, static_cast<char>('a' + i % 26)) + "/";
  }
  return rel + std::string(nameLength - ending.size(), 'n') + ending;
}

TEST(FaultPaths, AwkwardNamesAreUsedAsWritten) {
  JobFolder probe;
  const size_t folderLength = probe.dir.path().string().size();
  struct Name {
    const char* what;
    std::string input;   // relative, a .bmp
    std::string output;  // relative, a .tga
  } names[] = {
      {"spaces", "my photo  .bmp", "my photo  .tga"},
      {"newline", "two\nlines.bmp", "two\nlines.tga"},
      {"leading dash", "-h.bmp", "--version.tga"},
      {"not UTF-8", "\xff\xfe\x80\xc3.bmp", "\xc3\x28\xa0.tga"},
      {"4,000 characters", LongRelativePath(folderLength, 4000, ".bmp"),
       LongRelativePath(folderLength, 4000, ".tga")},
      {"name of 255 characters", std::string(251, 'x') + ".bmp", std::string(251, 'y') + ".tga"},
  };
  ASSERT_EQ((probe / names[4].input).size(), 4000u);
  for (const Name& n : names) {
    SCOPED_TRACE(n.what);
    JobFolder f;
    fs::create_directories(fs::path(f / n.input).parent_path());
    WriteFile(f / n.input, MakeBmp24(64, 48));
    ASSERT_TRUE(fs::exists(f / n.input));
    const std::string in = f / n.input;
    const std::string out = f / n.output;

    // Converting to another file, and in place with D.
    ProcessResult r = f.Run(Words({"I" + in, "O" + out}), {n.output});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(CompletePicture(out, "tga"), kSmallNew);
    r = f.Run(Words({"I" + in, "O" + in, "D"}), {n.input});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CompletePicture(in, "bmp"), kSmallNew);

    // The messages name the paths byte for byte.
    const std::string missingIn = f / ("missing " + n.input);
    r = f.Run(Words({"I" + missingIn, "O" + out}));
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err, "ERROR: " + msg::FormatMessage(msg::kErrorOpening, missingIn.c_str()) + "\n");
    const std::string blockedOut = out + ".d/" + fs::path(out).filename().string();
    r = f.Run(Words({"I" + in, "O" + blockedOut}));
    EXPECT_EQ(r.exitCode, 12);
    EXPECT_EQ(r.err, CannotCreate(blockedOut, "tga"));
  }

  // Relative names that begin with '-' in the job's own folder.
  JobFolder f;
  WriteFile(f / "-h.bmp", MakeBmp24(64, 48));
  const ProcessResult r =
      f.Run(Words({"I-h.bmp", "O--version.jpg"}), {"--version.jpg"}, f.dir.path().string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CompletePicture(f / "--version.jpg", "jpg"), kSmallNew);
}

}  // namespace
}  // namespace skalivo
