// The fault harness: the built program run as a process and made to fail in
// the ways a real machine fails. An in-place job is killed at random moments,
// a write runs out of room part-way, and paths are missing, blocked, linked
// or oddly named. Whatever happens, no picture is lost and nothing else in
// the folder is touched.
//
// FaultHarness.* runs hundreds of jobs and belongs to the normal build only;
// the rest is quick: FaultPaths.* (names, links, limits), FaultFiles.* (what a
// replaced file keeps), FaultWrites.* (signals and renamed folders during a
// write) and FaultUsers.* (jobs of users without an account, made by
// dropping root; skipped when the tests do not run as root).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "image/error_report.h"
#include "image/file_messages.h"
#include "image/formats/jpeg_format.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "image/report.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/jpeg_files.h"
#include "testing/process.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::ChildProcess;
using testing::LibraryText;
using testing::MakeBmp24;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RecordingSink;
using testing::RunProcess;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = ChildProcess::Clock;

const std::string kProgram = SKALIVO_BINARY;
const char* const kFormats[] = {"bmp", "tga", "jpg"};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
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
  Report report(&sink);
  ImageStore store;
  JpegFormat jpeg(store);
  jpeg.Read(path, report);
  if (!sink.texts.empty() || !store.SourceImage.HasPixels()) return std::nullopt;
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
        // Every format, wherever the write stops, tells the file and why.
        EXPECT_EQ(r.exitCode, 12) << r.err;
        EXPECT_EQ(
            r.err,
            "ERROR: " + FileFailure(msg::kCouldNotWrite, inPlace ? target : other, EFBIG) + "\n");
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

// The writer's message when `path` cannot be created for the reason `error`.
std::string CannotCreate(const std::string& path, const std::string& format, int error) {
  return "ERROR: " +
         FileFailure(format == "jpg" ? msg::kJpegCouldNotOpenForWriting : msg::kWhileCreating, path,
                     error) +
         "\n";
}

TEST(FaultPaths, OutputThatCannotBeCreatedLeavesEverythingAsItWas) {
  for (const std::string format : kFormats) {
    struct Case {
      const char* what;
      std::string output;  // relative to the folder
      int error;
    } cases[] = {
        {"missing folder", "missing/out." + format, ENOENT},
        {"folder that is a file", "notes.txt/out." + format, ENOTDIR},
        {"output that is a folder", "folder." + format, EISDIR},
        {"output that is a pipe", "pipe." + format, EINVAL},
        {"link to a pipe", "pipe-link." + format, EINVAL},
        {"link in a loop", "loop." + format, ELOOP},
        {"name longer than the folder takes", std::string(300, 'n') + "." + format, ENAMETOOLONG},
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
      // A name too long for any folder is refused before the job reads
      // anything, whatever the format.
      EXPECT_EQ(r.err,
                CannotCreate(f / c.output, c.error == ENAMETOOLONG ? "bmp" : format, c.error));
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

// Nothing given as the input makes the job wait for ever or read without
// end: a folder does not open, a device that never ends is cut short.
TEST(FaultPaths, InputThatIsNoPlainFileIsRefused) {
  const std::string endless = std::string("ERROR: ") + msg::kErrorOpeningStream + "\n";
  struct Case {
    const char* input;
    int exitCode;
    std::string err;  // all of standard error; the path is put in for the first %s
  } cases[] = {
      {"folder.bmp", 7, std::string("ERROR: ") + msg::kErrorOpening + "\n"},
      {"zero.jpg", 7, endless},
      {"null.bmp", 8, std::string("ERROR: ") + msg::kInputEmpty + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    JobFolder f;
    fs::create_directory(f / "folder.bmp");
    fs::create_symlink("/dev/zero", f / "zero.jpg");
    fs::create_symlink("/dev/null", f / "null.bmp");
    WriteFile(f / "out.bmp", MakeBmp24(9, 9));
    const std::string input = f / c.input;
    // With D: a failed job never removes its input.
    const ProcessResult r = f.Run(Words({"I" + input, "O" + (f / "out.bmp"), "D"}));
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string expected = c.err;
    for (const std::string& field : {input, std::string("it sends more than 1024 MiB")}) {
      if (expected.find("%s") != std::string::npos) expected.replace(expected.find("%s"), 2, field);
    }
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
      {"terminal controls", "\x1b]0;title\x07\x1b[2J.bmp",
       "\x9b"
       "31m\x7f.tga"},
      {"4,000 characters", LongRelativePath(folderLength, 4000, ".bmp"),
       LongRelativePath(folderLength, 4000, ".tga")},
      {"name of 255 characters", std::string(251, 'x') + ".bmp", std::string(251, 'y') + ".tga"},
  };
  ASSERT_EQ((probe / names[5].input).size(), 4000u);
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

    // The messages name the paths as they are shown: byte for byte, but for
    // control characters and bytes that are no UTF-8.
    const std::string missingIn = f / ("missing " + n.input);
    r = f.Run(Words({"I" + missingIn, "O" + out}));
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(
        r.err,
        "ERROR: " + msg::FormatMessage(msg::kErrorOpening, ShownPath(missingIn).c_str()) + "\n");
    const std::string blockedOut = out + ".d/" + fs::path(out).filename().string();
    r = f.Run(Words({"I" + in, "O" + blockedOut}));
    EXPECT_EQ(r.exitCode, 12);
    // The missing folder's name, or the whole path, may be too long as well.
    const bool tooLong =
        blockedOut.size() >= PATH_MAX || fs::path(out).filename().string().size() + 2 > NAME_MAX;
    EXPECT_EQ(r.err, CannotCreate(blockedOut, "tga", tooLong ? ENAMETOOLONG : ENOENT));
    // Nothing reaches the terminal that could act on it.
    for (const char control : {'\x1b', '\x07', '\x7f', '\x9b'})
      EXPECT_EQ(r.err.find(control), std::string::npos);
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

// Runs the job to its end (two minutes at most) with `options`.
ProcessResult RunWith(const std::vector<std::string>& args, const ProcessOptions& options) {
  ChildProcess child(kProgram, args, options);
  if (!child.ReadUntil(Clock::now() + std::chrono::minutes(2))) child.Kill();
  ProcessResult result;
  result.exitCode = child.Wait();
  result.out = child.out();
  result.err = child.err();
  return result;
}

// Users that no account of the machine has: the job's own, another, and
// one for the test whose process limit counts every process of its user
// (no other test may run as it meanwhile).
constexpr uid_t kUser = 61002;
constexpr uid_t kOther = 61001;
constexpr uid_t kLimitedUser = 61003;

ProcessOptions AsUser(uid_t user = kUser) {
  ProcessOptions options;
  options.uid = user;
  options.gid = user;
  return options;
}

uid_t Owner(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Files and links as a user meets them on a shared machine, for jobs of kUser:
//   home/     the user's folder, holding files of the user's and of another's
//   shared/   everyone's, sticky, like /tmp; links in it by three owners
//   plain/    everyone's, not sticky; a link of another user's
// Every link names home/victim.bmp, a file of the user's.
struct SharedMachine {
  SharedMachine() {
    ::chmod(dir.path().c_str(), 0755);
    WriteFile(dir / "src.bmp", MakeBmp24(64, 48));
    ::chmod((dir / "src.bmp").c_str(), 0644);
    fs::create_directory(dir / "home");
    Own("home", kUser, 0755);
    for (const auto& [name, owner, mode] : {std::tuple{"victim.bmp", kUser, 0644},
                                            {"own-0444.bmp", kUser, 0444},
                                            {"others-0644.bmp", kOther, 0644},
                                            {"others-0600.bmp", kOther, 0600},
                                            {"others-0666.bmp", kOther, 0666},
                                            {"others-setuid.bmp", kOther, 04777}}) {
      WriteFile(dir / ("home/" + std::string(name)), MakeBmp24(9, 9));
      Own("home/" + std::string(name), owner, static_cast<mode_t>(mode));
    }
    fs::create_directory(dir / "shared");
    Own("shared", 0, 01777);
    fs::create_directory(dir / "plain");
    Own("plain", 0, 0777);
    for (const auto& [link, owner] : {std::pair{"shared/by-other.bmp", kOther},
                                      {"shared/by-user.bmp", kUser},
                                      {"shared/by-root.bmp", uid_t{0}},
                                      {"plain/by-other.bmp", kOther}}) {
      fs::create_symlink("../home/victim.bmp", dir / link);
      EXPECT_EQ(::lchown((dir / link).c_str(), owner, owner), 0);
    }
  }
  void Own(const std::string& rel, uid_t owner, mode_t mode) {
    EXPECT_EQ(::chown((dir / rel).c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod((dir / rel).c_str(), mode), 0);
  }
  std::string operator/(const std::string& rel) const { return dir / rel; }

  TempFolder dir;
};

// A rename needs only the folder's permission, and a link is followed by
// hand: the job replaces a file only where the user could have written it,
// and follows a link in a shared sticky folder only where the kernel would.
TEST(FaultUsers, OutputIsReplacedOnlyWhereTheUserMayWriteIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct Case {
    const char* what;
    std::string output;    // relative
    std::string replaced;  // the file that gets the picture; empty when refused
    mode_t mode;           // its bits afterwards
  } cases[] = {
      {"another user's link in a sticky shared folder", "shared/by-other.bmp", "", 0},
      {"the user's own link there", "shared/by-user.bmp", "home/victim.bmp", 0644},
      {"the folder owner's link there", "shared/by-root.bmp", "home/victim.bmp", 0644},
      {"another user's link in a folder that is not sticky", "plain/by-other.bmp",
       "home/victim.bmp", 0644},
      {"another user's 0644 file", "home/others-0644.bmp", "", 0},
      {"another user's 0600 file", "home/others-0600.bmp", "", 0},
      {"the user's own 0444 file", "home/own-0444.bmp", "", 0},
      {"another user's 0666 file", "home/others-0666.bmp", "home/others-0666.bmp", 0666},
      // The new file is the user's: the set-user-ID bit must not come along.
      {"another user's set-user-ID file that all may write", "home/others-setuid.bmp",
       "home/others-setuid.bmp", 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMachine m;
    const Tree before = Snapshot(m.dir.path());
    const ProcessResult r = RunWith(Words({"I" + (m / "src.bmp"), "O" + (m / c.output)}), AsUser());
    std::set<std::string> changed;
    if (c.replaced.empty()) {
      EXPECT_EQ(r.exitCode, 12) << r.err;
      EXPECT_EQ(r.err, CannotCreate(m / c.output, "bmp", EACCES));
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(CompletePicture(m / c.replaced, "bmp"), kSmallNew);
      EXPECT_EQ(Mode(m / c.replaced), c.mode);
      EXPECT_EQ(Owner(m / c.replaced), kUser);
      changed.insert(c.replaced);
    }
    EXPECT_EQ(Join(Differences(before, Snapshot(m.dir.path()), changed)), "");
  }
}

// "Overwrite '%s'?" is asked for a file that exists, whether or not the
// user may read it; without a terminal the answer is No and the file stays.
TEST(FaultUsers, OverwriteIsAskedForAFileTheUserCannotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const mode_t mode : {mode_t{0600}, mode_t{0200}}) {
    SCOPED_TRACE(mode);
    SharedMachine m;
    const std::string out = m / "home/victim.bmp";
    m.Own("home/victim.bmp", kUser, mode);
    const Bytes before = ReadFile(out);
    const ProcessResult r = RunWith(Words({"I" + (m / "src.bmp"), "O" + out, "T"}), AsUser());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, msg::FormatMessage(msg::kAskOverwrite, out.c_str()) +
                         " No (standard input is not a terminal)\n");
    EXPECT_EQ(ReadFile(out), before);
  }
}

// A limit on the user's processes leaves the job no thread to start: it
// does the passes on its own thread, to the same picture.
TEST(FaultUsers, ThreadsTheSystemWillNotMakeAreDoneWithout) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's runtime needs a thread of its own to start the program";
#endif
  TempFolder dir;
  ::chmod(dir.path().c_str(), 0777);
  WriteFile(dir / "src.bmp", MakeBmp24(900, 700));
  ::chmod((dir / "src.bmp").c_str(), 0644);
  ProcessOptions threaded;
  threaded.environment = {{"SKALIVO_THREADS", "8"}};
  const std::vector<std::string> job = {"I" + (dir / "src.bmp"), "W400", "H400", "B",
                                        "F1,2,1,0,0,2,4,2,0,0,1,2,1,0,0,0,0,0,0,0,0,0,0,0,0,16"};
  std::vector<std::string> args = job;
  args.push_back("O" + (dir / "reference.bmp"));
  ProcessResult r = RunWith(args, threaded);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  ProcessOptions limited = AsUser(kLimitedUser);
  limited.environment = threaded.environment;
  // A sanitizer build's leak check needs a thread of its own at the end.
  limited.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  limited.processLimit = 1;  // this process alone: no thread can be made
  args.back() = "O" + (dir / "alone.bmp");
  r = RunWith(args, limited);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadFile(dir / "alone.bmp") == ReadFile(dir / "reference.bmp"));
}

// The POSIX access list of a file, as the system.posix_acl_access attribute
// holds it: the owner rw, user kOther r, the owning group nothing, the mask r,
// others nothing.
std::string AccessList() {
  std::string blob;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);  // the format's version
  const uint32_t kNoId = 0xFFFFFFFF;
  for (const auto& [tag, perm, id] : {std::tuple{0x01u, 6u, kNoId},
                                      {0x02u, 4u, uint32_t{kOther}},
                                      {0x04u, 0u, kNoId},
                                      {0x10u, 4u, kNoId},
                                      {0x20u, 0u, kNoId}}) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return blob;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

// The replaced file keeps its extended attributes and its access list; with
// the list, the group's bits are its mask again, and the owning group gains
// nothing.
TEST(FaultFiles, ReplacedFileKeepsItsAttributesAndAccessList) {
  JobFolder f;
  const std::string out = f / "out.bmp";
  WriteFile(out, MakeBmp24(9, 9));
  ::chmod(out.c_str(), 0600);
  const std::string acl = AccessList();
  if (::setxattr(out.c_str(), "user.note", "keep", 4, 0) != 0 ||
      ::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the temporary folder keeps no extended attributes or access lists";
  }
  ASSERT_EQ(Mode(out), 0640u);  // the group's bits show the mask
  const ProcessResult r = f.Run(Words({"I" + (f / "src.bmp"), "O" + out}), {"out.bmp"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CompletePicture(out, "bmp"), kSmallNew);
  EXPECT_EQ(Attribute(out, "user.note"), "keep");
  EXPECT_EQ(Attribute(out, "system.posix_acl_access"), acl);
  EXPECT_EQ(Mode(out), 0640u);
}

// Polls `folder` until a temporary file of the program's is in it, or the
// child has ended (false).
bool AwaitTemporaryFile(const std::string& folder, ChildProcess& child) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().find(".skalivo-") != std::string::npos) return true;
    }
    if (child.ReadUntil(Clock::now() + std::chrono::microseconds(200))) return false;
  }
  return false;
}

class FaultWrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sources_ = new TempFolder;
    WriteFile(*sources_ / "big.bmp", MakeBmp24(2500, 2000));
  }
  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }
  // The job that writes a 2400 x 1920 JPEG of big.bmp to `output`.
  static std::vector<std::string> BigJob(const std::string& output) {
    return {"I" + (*sources_ / "big.bmp"), "O" + output, "W2400", "H2400", "B"};
  }
  static TempFolder* sources_;
};

TempFolder* FaultWrites::sources_ = nullptr;

// A signal that ends the job during its write takes the temporary file
// with it; the job still dies of the signal, and the old output stays.
TEST_F(FaultWrites, InterruptedWriteRemovesItsTemporaryFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    bool caught = false;
    // The job may finish before the signal comes; it is run again then.
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
      TempFolder dir;
      WriteFile(dir / "out.jpg", {'o', 'l', 'd'});
      ChildProcess child(kProgram, BigJob(dir / "out.jpg"));
      if (!AwaitTemporaryFile(dir.path().string(), child)) continue;
      child.Signal(sig);
      const int exitCode = child.Wait();
      if (exitCode == 0) continue;
      caught = true;
      EXPECT_EQ(child.termSignal(), sig) << "exit " << exitCode << '\n' << child.err();
      EXPECT_EQ(Join(Differences({{"out.jpg", "file old"}}, Snapshot(dir.path()), {})), "");
    }
    EXPECT_TRUE(caught) << "no signal came during a write";
  }
}

// A folder renamed during the write gets the file where it is now, and no
// litter; the old name holds nothing.
TEST_F(FaultWrites, FolderRenamedDuringTheWriteGetsTheFile) {
  bool caught = false;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
    TempFolder dir;
    fs::create_directory(dir / "pictures");
    ChildProcess child(kProgram, BigJob(dir / "pictures/out.jpg"));
    if (!AwaitTemporaryFile(dir / "pictures", child)) continue;
    child.Signal(SIGSTOP);
    fs::rename(dir / "pictures", dir / "moved");
    child.Signal(SIGCONT);
    EXPECT_EQ(child.Wait(), 0) << child.err();
    caught = true;
    const Tree after = Snapshot(dir.path());
    EXPECT_EQ((std::set<std::string>{"moved", "moved/out.jpg"}.size()), after.size());
    EXPECT_EQ(after.count("moved/out.jpg"), 1u);
    EXPECT_EQ(CompletePicture(dir / "moved/out.jpg", "jpg"), (Size{2400, 1920}));
  }
  EXPECT_TRUE(caught) << "the rename never came during a write";
}

// What would end a job from outside does not: a file-size limit fails the
// write (12, cleaned up), a closed standard error loses the message only.
// A picture sent through a pipe converts to the bytes its file gives: on
// standard input (also when VI shows it first: the pipe is read once), or
// through a named pipe, which "Delete Original" leaves alone.
TEST(FaultPaths, PictureThroughAPipeConvertsLikeItsFile) {
  JobFolder f;
  ASSERT_EQ(RunProcess(kProgram, Words({"Isrc.bmp", "Oreference.bmp"}), f.dir.path()).exitCode, 0);
  ASSERT_EQ(RunProcess(kProgram, {"Isrc.bmp", "Opicture.jpg", "W64", "H48"}, f.dir.path()).exitCode,
            0);
  ASSERT_EQ(
      RunProcess(kProgram, Words({"Ipicture.jpg", "Ojpeg-reference.bmp"}), f.dir.path()).exitCode,
      0);
  const std::string job = "'" + kProgram + "' ";
  struct Case {
    const char* what;
    std::string command;    // run by the shell in the folder
    const char* reference;  // what out.bmp must hold; none when nothing is written
    int exitCode;
    std::string err;
    const char* pipe = nullptr;  // the named pipe, which must stay
  } cases[] = {
      {"standard input from a pipe", "cat src.bmp | " + job + "I/dev/stdin Oout.bmp W32 H32",
       "reference.bmp", 0, ""},
      {"the same, shown first", "cat src.bmp | " + job + "I/dev/stdin VI Oout.bmp W32 H32",
       "reference.bmp", 0, ""},
      {"standard input from the file", job + "I/dev/stdin Oout.bmp W32 H32 < src.bmp",
       "reference.bmp", 0, ""},
      {"a named pipe named .jpg, with D",
       "mkfifo p.jpg && { cat picture.jpg > p.jpg & } && " + job + "Ip.jpg Oout.bmp W32 H32 D",
       "jpeg-reference.bmp", 0, "", "p.jpg"},
      {"a named pipe whose writer sends nothing",
       "mkfifo p.bmp && { : > p.bmp & } && " + job + "Ip.bmp Oout.bmp W32 H32", nullptr, 8,
       std::string("ERROR: ") + msg::kInputEmpty + "\n", "p.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(f / "out.bmp");
    fs::remove(f / "p.jpg");
    fs::remove(f / "p.bmp");
    const ProcessResult r = RunProcess("/bin/sh", {"-c", c.command}, f.dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    if (c.reference != nullptr) {
      EXPECT_EQ(ReadFile(f / "out.bmp"), ReadFile(f / c.reference));
    } else {
      EXPECT_FALSE(fs::exists(f / "out.bmp"));
    }
    if (c.pipe != nullptr) {
      EXPECT_TRUE(fs::is_fifo(f / c.pipe));
    }
  }
}

// A cut-off file converted onto itself keeps the only copy of its picture,
// and the job says so and fails.
TEST(FaultPaths, CutOffFileConvertedOntoItselfIsKept) {
  for (const std::string format : {"tga", "jpg"}) {
    SCOPED_TRACE(format);
    JobFolder f;
    const std::string cut = f / ("cut." + format);
    // Large enough that most of a JPEG is its picture data, not its tables.
    ASSERT_EQ(RunProcess(kProgram, {"I" + (f / "src.bmp"), "O" + cut, "W640", "H480"}).exitCode, 0);
    Bytes bytes = ReadFile(cut);
    bytes.resize(bytes.size() * 2 / 3);
    WriteFile(cut, bytes);
    const ProcessResult r = f.Run(Words({"I" + cut, "O" + cut, "D"}));
    EXPECT_EQ(r.exitCode, 11);
    const std::string kept = "ERROR: " + msg::FormatMessage(msg::kCutOffKept, cut.c_str()) + "\n";
    EXPECT_EQ(r.err, format == "jpg" ? LibraryText(JWRN_JPEG_EOF) + "\n" + kept : kept);
    EXPECT_EQ(ReadFile(cut), bytes);
  }
}

TEST(FaultPaths, LimitsAndClosedStreamsDoNotKillTheJob) {
  JobFolder f;
  WriteFile(f / "out.bmp", {'o', 'l', 'd'});
  ProcessOptions limited;
  limited.fileSizeLimit = 100;
  limited.ignoreFileSizeSignal = false;  // the program must ignore it itself
  const Tree before = Snapshot(f.dir.path());
  ProcessResult r = RunWith(Words({"I" + (f / "src.bmp"), "O" + (f / "out.bmp")}), limited);
  EXPECT_EQ(r.exitCode, 12) << r.err;
  EXPECT_EQ(r.err, "ERROR: " + FileFailure(msg::kCouldNotWrite, f / "out.bmp", EFBIG) + "\n");
  EXPECT_EQ(Join(Differences(before, Snapshot(f.dir.path()), {})), "");

  ProcessOptions closed;
  closed.closedStandardError = true;
  r = RunWith(Words({"I" + (f / "missing.bmp"), "O" + (f / "out.bmp")}), closed);
  EXPECT_EQ(r.exitCode, 7);
}

// TGA keeps its sizes in 16 bits: a wider result is refused before any
// byte is written, and the widest one the format holds is written.
TEST(FaultPaths, TgaResultBeyondSixteenBitsIsRefused) {
  JobFolder f;
  WriteFile(f / "wide.bmp", MakeBmp24(66000, 4));
  const struct {
    const char* width;
    int exitCode;
    std::string err;
  } cases[] = {
      {"W66000", 12, "ERROR: " + msg::FormatMessage(msg::kTgaTooLarge, 66000, 4) + "\n"},
      {"W65535", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string out = f / "out.tga";
    const ProcessResult r =
        RunProcess(kProgram, {"I" + (f / "wide.bmp"), "O" + out, c.width, "H3", "X"});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(out), c.exitCode == 0);
    if (c.exitCode == 0) {
      EXPECT_EQ(CompletePicture(out, "tga").value_or(Size{}).width, 65535);
    }
    fs::remove(out);
  }
}

Bytes Header(std::initializer_list<std::pair<size_t, uint32_t>> fields, size_t size,
             std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  Bytes b(size, 0);
  for (const auto& [at, value] : fields) {
    for (int i = 0; i < 4 && at + i < size; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  for (const auto& [at, value] : bytes) b[at] = value;
  return b;
}

// Tiny files that claim gigapixels are refused at once, as the memory they
// would take, without taking it.
TEST(FaultPaths, TinyFilesClaimingHugePicturesAreRefusedAtOnce) {
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      // 20 bytes: 65535 x 65535, uncompressed, 24 bits.
      {"claim.tga", Header({{12, 0xFFFFFFFF}}, 20, {{2, 2}, {16, 24}}),
       msg::kMemoryAllocationError},
      // 100000 x 100000 in 24 bits, a few bytes of rows.
      {"claim.bmp",
       Header({{2, 70}, {10, 54}, {14, 40}, {18, 100000}, {22, 100000}, {26, 1 | 24 << 16}}, 70,
              {{0, 'B'}, {1, 'M'}}),
       msg::kBmpNoMemory},
      {"claim.jpg", testing::JpegClaiming(true, false, 65500, 65500), msg::kMemoryAllocationError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobFolder f;
    WriteFile(f / c.name, c.file);
    ChildProcess child(kProgram, {"I" + (f / c.name), "O" + (f / "out.bmp")});
    child.ReadUntil(Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(child.Wait(), 11) << child.err();
    EXPECT_EQ(child.err(), std::string("ERROR: ") + c.message + "\n");
    EXPECT_LT(child.peakBytes(), int64_t{256} << 20);
    EXPECT_FALSE(fs::exists(f / "out.bmp"));
  }
}

// Where the filesystem stores no permission bits (vfat, exFAT: every
// fchmod fails), the write goes on without them.
TEST(FaultFiles, FilesystemWithoutPermissionBitsIsWritten) {
  ProcessOptions noBits;
  noBits.environment = {{"LD_PRELOAD", SKALIVO_NO_MODE_BITS_SHIM},
                        {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "replacing a file" : "a new file");
    JobFolder f;
    if (exists) WriteFile(f / "out.bmp", MakeBmp24(9, 9));
    const ProcessResult r = RunWith(Words({"I" + (f / "src.bmp"), "O" + (f / "out.bmp")}), noBits);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CompletePicture(f / "out.bmp", "bmp"), kSmallNew);
  }
}

}  // namespace
}  // namespace skalivo
