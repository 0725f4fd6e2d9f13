// Every file of the shared picture corpus (real files from public test suites)
// goes through the built program as a user's job would take it, once under
// its own name and once under a name for each reader. Nothing may crash, leak
// or leave a sanitizer report; a refusal carries its reader's message; an
// accepted file gives the pixels it holds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/little_endian.h"
#include "image/messages.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::ReadFile;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::string kProgram = SKALIVO_BINARY;
const std::string kCorpus = SKALIVO_SOURCE_DIR "/../shared/corpus";
// The sharpening kernel and its divisor, as a user would type it.
const std::string kFilter = "F0,0,0,0,0,0,0,-1,0,0,0,-1,10,-1,0,0,0,-1,0,0,0,0,0,0,0,6";
// Children at a time: enough to keep a few cores busy, few enough for a
// sanitizer build on a small machine.
constexpr size_t kParallelJobs = 8;

// ---------------------------------------------------------------------------
// Running many processes at once.

struct Outcome {
  int exitCode = -1;  // -1 when the process ended by a signal
  int signal = 0;
  std::string err;
  int64_t peakBytes = 0;  // the process's own peak resident memory
  double seconds = 0;     // from its start to its end, beside the others running
};

// The environment of every child: no display (so nothing waits for a user),
// and in a sanitizer build, leak checking on and a report that cannot pass
// for one of the program's own exit codes.
std::vector<std::string> ChildEnvironment() {
  // Options already set come first, so that ours, coming later, win.
  const auto after = [](const char* name, const std::string& ours) {
    const char* theirs = std::getenv(name);
    return theirs != nullptr ? std::string(theirs) + ":" + ours : ours;
  };
  return testing::ChildEnvironment(
      {{"ASAN_OPTIONS", after("ASAN_OPTIONS", "detect_leaks=1:exitcode=99")},
       {"UBSAN_OPTIONS",
        after("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=99")}});
}

// Runs every command (argv[0] is the program's path), `kParallelJobs` at a
// time, standard input from /dev/null, standard output dropped, standard
// error kept in `scratch`. Spawning needs no allocation in the child, so it
// is safe however the test runner is built.
std::vector<Outcome> RunAll(const std::vector<std::vector<std::string>>& commands,
                            const fs::path& scratch) {
  const std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  std::vector<Outcome> outcomes(commands.size());
  std::map<pid_t, size_t> running;
  std::map<pid_t, std::chrono::steady_clock::time_point> started;
  size_t next = 0;
  while (next < commands.size() || !running.empty()) {
    while (next < commands.size() && running.size() < kParallelJobs) {
      const size_t index = next++;
      const std::string errPath = (scratch / (std::to_string(index) + ".err")).string();
      std::vector<char*> argv;
      for (const std::string& a : commands[index]) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      pid_t pid = 0;
      const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
      if (failed != 0) {
        outcomes[index].exitCode = 127;
        outcomes[index].err = std::string("could not start: ") + std::strerror(failed);
        continue;
      }
      running[pid] = index;
      started[pid] = std::chrono::steady_clock::now();
    }
    if (running.empty()) continue;
    int status = 0;
    rusage usage{};
    const pid_t pid = ::wait4(-1, &status, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    Outcome& o = outcomes[it->second];
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    o.err = testing::ReadText((scratch / (std::to_string(it->second) + ".err")).string());
    o.peakBytes = int64_t{usage.ru_maxrss} * 1024;
    o.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started[pid]).count();
    running.erase(it);
  }
  return outcomes;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (fs::path(dir.empty() ? "." : dir) / name).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Pictures as the test reads them, independently of the program.

// A picture as top-down rows of blue, green, red, without padding.
struct Picture {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> bgr;
};

int32_t S32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(ReadLe32(b, at));
}

int64_t PaddedRow(int64_t bytes) { return (bytes + 3) & ~int64_t{3}; }

// The picture a 24-bit BMP of this program's writer holds, or none when the
// file is not one: 40-byte header, pixels at 54, rows bottom-up.
std::optional<Picture> ReadWrittenBmp(const std::vector<uint8_t>& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || ReadLe32(b, 10) != 54 ||
      ReadLe32(b, 14) != 40 || ReadLe16(b, 28) != 24 || ReadLe32(b, 30) != 0) {
    return std::nullopt;
  }
  Picture p;
  p.width = S32(b, 18);
  p.height = S32(b, 22);
  const int64_t stride = PaddedRow(3 * p.width);
  if (p.width < 0 || p.height < 0 || static_cast<int64_t>(b.size()) != 54 + stride * p.height) {
    return std::nullopt;
  }
  p.bgr.resize(static_cast<size_t>(3 * p.width * p.height));
  for (int64_t y = 0; y < p.height; ++y) {
    const uint8_t* row = b.data() + 54 + (p.height - 1 - y) * stride;
    std::copy(row, row + 3 * p.width, p.bgr.begin() + 3 * p.width * y);
  }
  return p;
}

// A complete, uncompressed 24-bit BMP with a 12-, 40- or 64-byte header and
// a positive size: the picture its raw rows hold. None for anything else.
std::optional<Picture> PlainBmp24(const std::vector<uint8_t>& b) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const uint32_t header = ReadLe32(b, 14);
  Picture p;
  if (header == 12) {
    p.width = ReadLe16(b, 18);
    p.height = ReadLe16(b, 20);
    if (ReadLe16(b, 22) != 1 || ReadLe16(b, 24) != 24) return std::nullopt;
  } else if (header == 40 || header == 64) {
    if (b.size() < 14 + header) return std::nullopt;
    p.width = S32(b, 18);
    p.height = S32(b, 22);
    if (ReadLe16(b, 26) != 1 || ReadLe16(b, 28) != 24 || ReadLe32(b, 30) != 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const int64_t offset = S32(b, 10);
  const int64_t rowBytes = PaddedRow(3 * p.width);
  if (p.width < 1 || p.height < 1 || offset < 14 + int64_t{header} ||
      static_cast<int64_t>(b.size()) < offset + rowBytes * p.height) {
    return std::nullopt;
  }
  p.bgr.resize(static_cast<size_t>(3 * p.width * p.height));
  for (int64_t i = 0; i < p.height; ++i) {
    const uint8_t* row = b.data() + offset + i * rowBytes;
    std::copy(row, row + 3 * p.width, p.bgr.begin() + 3 * p.width * (p.height - 1 - i));
  }
  return p;
}

struct TgaHeader {
  int colorMapType = 0;
  int imageType = 0;
  int64_t width = 0;
  int64_t height = 0;
  int depth = 0;
  int descriptor = 0;
};

std::optional<TgaHeader> ParseTgaHeader(const std::vector<uint8_t>& b) {
  if (b.size() < 18) return std::nullopt;
  return TgaHeader{b[1], b[2], ReadLe16(b, 12), ReadLe16(b, 14), b[16], b[17]};
}

// A complete, uncompressed true-colour TGA of 24 or 32 bits without a colour
// map: the picture its raw rows hold (a fourth byte is not colour). None for
// anything else.
std::optional<Picture> PlainTgaTrueColour(const std::vector<uint8_t>& b) {
  const std::optional<TgaHeader> h = ParseTgaHeader(b);
  if (!h || h->imageType != 2 || h->colorMapType != 0 || ReadLe16(b, 5) != 0 ||
      (h->depth != 24 && h->depth != 32) || (h->descriptor & 0xC0) != 0) {
    return std::nullopt;
  }
  const int64_t size = h->depth / 8;
  const int64_t start = 18 + b[0];
  if (static_cast<int64_t>(b.size()) < start + size * h->width * h->height) return std::nullopt;
  Picture p{h->width, h->height, {}};
  p.bgr.resize(static_cast<size_t>(3 * p.width * p.height));
  const bool topRowFirst = (h->descriptor & 0x20) != 0;
  for (int64_t i = 0; i < p.height; ++i) {
    const int64_t y = topRowFirst ? i : p.height - 1 - i;
    for (int64_t x = 0; x < p.width; ++x) {
      const uint8_t* in = b.data() + start + size * (i * p.width + x);
      std::copy(in, in + 3, p.bgr.begin() + 3 * (y * p.width + x));
    }
  }
  return p;
}

// What djpeg wrote as PPM (RGB) or PGM (grey), as blue-green-red rows; none
// when the file is not a whole picture.
std::optional<Picture> ReadNetpbm(const std::vector<uint8_t>& b) {
  std::string text(b.begin(),
                   b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(b.size(), 64)));
  std::istringstream in(text);
  std::string magic;
  int64_t w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || (magic != "P6" && magic != "P5") || maxval != 255) {
    return std::nullopt;
  }
  const size_t start = static_cast<size_t>(in.tellg()) + 1;  // one whitespace byte ends the header
  const int64_t channels = magic == "P6" ? 3 : 1;
  if (static_cast<int64_t>(b.size()) < static_cast<int64_t>(start) + channels * w * h) {
    return std::nullopt;
  }
  Picture p{w, h, {}};
  p.bgr.resize(static_cast<size_t>(3 * w * h));
  for (int64_t i = 0; i < w * h; ++i) {
    const uint8_t* s = b.data() + start + channels * i;
    uint8_t* d = p.bgr.data() + 3 * i;
    if (channels == 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    } else {
      d[0] = d[1] = d[2] = s[0];
    }
  }
  return p;
}

// Empty when `got` is `want`; else where they first differ.
std::string ComparePictures(const Picture& want, const std::optional<Picture>& got) {
  if (!got) return "the output is not a 24-bit BMP";
  if (got->width != want.width || got->height != want.height) {
    return "size " + std::to_string(got->width) + " x " + std::to_string(got->height) +
           ", expected " + std::to_string(want.width) + " x " + std::to_string(want.height);
  }
  for (size_t i = 0; i < want.bgr.size(); ++i) {
    if (want.bgr[i] != got->bgr[i]) {
      const int64_t pixel = static_cast<int64_t>(i / 3);
      return "pixel (" + std::to_string(pixel % want.width) + ", " +
             std::to_string(pixel / want.width) + ") byte " + std::to_string(i % 3) + " is " +
             std::to_string(got->bgr[i]) + ", expected " + std::to_string(want.bgr[i]);
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// The readers and the words that tell their refusals.

enum class Reader { kJpeg, kBmp, kTga, kPng, kWebp, kHeif, kNone };
constexpr Reader kReaders[] = {Reader::kJpeg, Reader::kBmp,  Reader::kTga,
                               Reader::kPng,  Reader::kWebp, Reader::kHeif};

const char* Extension(Reader r) {
  switch (r) {
    case Reader::kJpeg:
      return ".jpg";
    case Reader::kBmp:
      return ".bmp";
    case Reader::kTga:
      return ".tga";
    case Reader::kPng:
      return ".png";
    case Reader::kWebp:
      return ".webp";
    case Reader::kHeif:
      return ".heic";
    case Reader::kNone:
      break;
  }
  return "";
}

bool BeginsWith(const std::vector<uint8_t>& bytes, size_t at, std::string_view text) {
  if (bytes.size() < at + text.size()) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    if (bytes[at + k] != static_cast<uint8_t>(text[k])) return false;
  }
  return true;
}

// The reader a path goes to: ".tga" anywhere in the lower-cased path, then
// ".jpg", then a first byte "B"; then the extension; then the signature.
Reader RouteOf(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find(".tga") != std::string::npos) return Reader::kTga;
  if (lower.find(".jpg") != std::string::npos) return Reader::kJpeg;
  if (!bytes.empty() && bytes[0] == 'B') return Reader::kBmp;
  const size_t dot = lower.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : lower.substr(dot + 1);
  if (ext == "jpeg" || ext == "jpe" || ext == "jfif") return Reader::kJpeg;
  if (ext == "png") return Reader::kPng;
  if (ext == "webp") return Reader::kWebp;
  if (ext == "heic" || ext == "heif" || ext == "avif") return Reader::kHeif;
  if (BeginsWith(bytes, 0, "\xFF\xD8\xFF")) return Reader::kJpeg;
  if (BeginsWith(bytes, 0, "\x89PNG\r\n\x1A\n")) return Reader::kPng;
  if (BeginsWith(bytes, 0, "RIFF") && BeginsWith(bytes, 8, "WEBP")) return Reader::kWebp;
  if (BeginsWith(bytes, 4, "ftyp") && bytes.size() >= 12) {
    const std::string brand(bytes.begin() + 8, bytes.begin() + 12);
    for (const char* b :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
      if (brand == b) return Reader::kHeif;
    }
  }
  return Reader::kNone;
}

// A message up to its first number or name.
std::string FixedPart(const char* format) {
  const std::string text = format;
  return text.substr(0, text.find('%'));
}

bool HasLine(const std::string& err, const std::string& line) {
  return err.find(line + "\n") != std::string::npos;
}

// Whether standard error holds a refusal of `r` as the console shows it.
bool HasReaderMessage(Reader r, const std::string& err) {
  std::vector<std::string> texts;
  std::vector<const char*> prefixes;  // messages with a reason or a size after them
  switch (r) {
    case Reader::kBmp:
      texts = {msg::kBmpHeaderEof, msg::kBmpNot,       msg::kInputEof,      msg::kBmpBadHeader,
               msg::kBmpBadDepth,  msg::kBmpBadPlanes, msg::kBmpCompressed, msg::kBmpBadCmap,
               msg::kBmpNoMemory,  msg::kBmp8NoMemory};
      if (err.find("ERROR: " + FixedPart(msg::kBmpReadShort)) != std::string::npos) return true;
      break;
    case Reader::kTga:
      texts = {msg::kTgaHeaderEof, msg::kTgaBadParms, msg::kTgaBadCmap,
               msg::kMemoryAllocationError};
      break;
    case Reader::kJpeg:
      texts = {msg::kMemoryAllocationError};
      break;
    case Reader::kPng:
      prefixes = {msg::kPngNotReadable, msg::kPngTooLarge};
      break;
    case Reader::kWebp:
      texts = {msg::kWebpNot, msg::kWebpNotDecoded, msg::kMemoryAllocationError};
      prefixes = {msg::kWebpTooLarge};
      break;
    case Reader::kHeif:
      texts = {msg::kHeifNotAvailable, msg::kMemoryAllocationError};
      prefixes = {msg::kHeifNotReadable, msg::kHeifTooLarge};
      break;
    case Reader::kNone:
      break;
  }
  for (const std::string& t : texts) {
    if (HasLine(err, "ERROR: " + t)) return true;
  }
  for (const char* p : prefixes) {
    if (err.find("ERROR: " + FixedPart(p)) != std::string::npos) return true;
  }
  return false;
}

bool HasSanitizerReport(const std::string& err) {
  for (const char* mark :
       {"AddressSanitizer", "LeakSanitizer", "runtime error", "UndefinedBehavior"}) {
    if (err.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

// ---------------------------------------------------------------------------
// The sweep.

// One corpus file and what the test knows of it.
struct CorpusFile {
  fs::path original;
  std::vector<uint8_t> bytes;
  std::string stem;  // its copies' name, without extension
  std::string Copy(Reader r, const TempFolder& dir) const { return dir / (stem + Extension(r)); }
};

// One job and the file it writes.
struct Job {
  const CorpusFile* file;
  Reader reader;                    // the reader the input's name routes to
  std::string output;               // written only on success
  std::optional<Picture> expected;  // the pixels an equal-size job must give
  Outcome outcome;
};

std::string Describe(const Job& j) {
  const std::string route = j.reader == Reader::kNone ? "no reader" : Extension(j.reader);
  return j.file->original.string() + " as " + route + " -> " +
         fs::path(j.output).filename().string();
}

// The checks every job passes: it ends by its own exit, with a code the
// program defines for what it was given, and a refusal says why.
void CheckEnding(const Job& j) {
  SCOPED_TRACE(Describe(j));
  const Outcome& o = j.outcome;
  ASSERT_EQ(o.signal, 0) << "killed by signal " << o.signal << "\n" << o.err;
  ASSERT_FALSE(HasSanitizerReport(o.err)) << o.err;
  switch (o.exitCode) {
    case 0: {
      const std::optional<Picture> out = ReadWrittenBmp(ReadFile(j.output));
      EXPECT_TRUE(out.has_value()) << "no whole BMP written";
      break;
    }
    case 1:
      // A fatal error of the JPEG library: its own text, as the last line.
      EXPECT_EQ(j.reader, Reader::kJpeg) << o.err;
      EXPECT_FALSE(LastLine(o.err).empty());
      EXPECT_EQ(LastLine(o.err).rfind("ERROR: ", 0), std::string::npos) << o.err;
      break;
    case 2:
      EXPECT_NE(o.err.find("ERROR: " + FixedPart(msg::kDimensionsTooSmall)), std::string::npos)
          << o.err;
      break;
    case 3:
      EXPECT_TRUE(HasLine(o.err, std::string("ERROR: ") + msg::kResizeTmpBuf)) << o.err;
      break;
    case 4:
      EXPECT_TRUE(HasLine(o.err, std::string("ERROR: ") + msg::kResizeImageO)) << o.err;
      break;
    case 5:
      EXPECT_TRUE(HasLine(o.err, std::string("ERROR: ") + msg::kFilterTmpBuf)) << o.err;
      break;
    case 10:
      EXPECT_EQ(j.reader, Reader::kNone);
      EXPECT_TRUE(HasLine(o.err, std::string("ERROR: ") + msg::kUnknownInputFormat)) << o.err;
      break;
    case 11:
      EXPECT_TRUE(HasReaderMessage(j.reader, o.err)) << o.err;
      break;
    default:
      ADD_FAILURE() << "exit status " << o.exitCode << "\n" << o.err;
  }
  if (j.reader == Reader::kNone) {
    EXPECT_EQ(o.exitCode, 10);
  }
  if (o.exitCode != 0) {
    EXPECT_FALSE(fs::exists(j.output)) << "a failed job left its output";
  }
}

TEST(CorpusJob, EveryFileEndsCleanlyWithTheReadersOutcome) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  const std::optional<std::string> djpeg = FindOnPath("djpeg");

  std::vector<CorpusFile> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kCorpus)) {
    // The folder's description is not a picture.
    if (!e.is_regular_file() || e.path().filename() == "README.md") continue;
    files.push_back({
        e.path(),
        ReadFile(e.path().string()),
        "",
    });
  }
  ASSERT_FALSE(files.empty());
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.original < b.original; });

  TempFolder dir;
  TempFolder scratch;
  for (size_t i = 0; i < files.size(); ++i) {
    CorpusFile& f = files[i];
    f.stem = "f" + std::to_string(i);
    for (Reader r : kReaders) fs::copy_file(f.original, f.Copy(r, dir));
  }

  // First the library's own decoder on each file under its JPEG name, for
  // the pixels (and the failures) the JPEG reader must match.
  std::vector<std::optional<Picture>> reference(files.size());
  std::vector<Outcome> library(files.size());
  if (djpeg) {
    std::vector<std::vector<std::string>> commands;
    for (const CorpusFile& f : files) {
      commands.push_back(
          {*djpeg, "-ppm", "-outfile", dir / (f.stem + ".ppm"), f.Copy(Reader::kJpeg, dir)});
    }
    library = RunAll(commands, scratch.path());
    for (size_t i = 0; i < files.size(); ++i) {
      // 0 is success, 2 a success with warnings; anything else is a failure.
      if (library[i].exitCode == 0 || library[i].exitCode == 2) {
        reference[i] = ReadNetpbm(ReadFile(dir / (files[i].stem + ".ppm")));
      }
      fs::remove(dir / (files[i].stem + ".ppm"));
    }
  }

  // Then the jobs: under each reader's name a real resize with the filter
  // and, where the test knows the picture, an equal-size job (the resampler
  // copies equal sizes); under the original name, the same resize.
  std::vector<Job> jobs;
  std::vector<std::vector<std::string>> commands;
  auto add = [&](const CorpusFile& f, Reader reader, const std::string& input,
                 const std::string& tag, std::vector<std::string> sizeWords,
                 std::optional<Picture> expected) {
    Job job{&f, reader, dir / (f.stem + "-" + tag + ".bmp"), std::move(expected), {}};
    std::vector<std::string> command = {kProgram, "I" + input, "O" + job.output};
    command.insert(command.end(), sizeWords.begin(), sizeWords.end());
    commands.push_back(std::move(command));
    jobs.push_back(std::move(job));
  };
  const std::vector<std::string> resize = {"W64", "H48", "B", kFilter};
  for (size_t i = 0; i < files.size(); ++i) {
    const CorpusFile& f = files[i];
    for (Reader r : kReaders) {
      const std::string input = f.Copy(r, dir);
      const Reader route = RouteOf(input, f.bytes);
      add(f, route, input, std::string(Extension(r) + 1) + "-small", resize, std::nullopt);
      std::optional<Picture> expected;
      if (r == Reader::kJpeg) expected = reference[i];
      if (r == Reader::kBmp) expected = PlainBmp24(f.bytes);
      if (r == Reader::kTga) expected = PlainTgaTrueColour(f.bytes);
      // A size the TGA header claims is copied too, so that run-length files
      // can be held against their uncompressed twins.
      std::optional<TgaHeader> tga = ParseTgaHeader(f.bytes);
      int64_t w = expected ? expected->width : (r == Reader::kTga && tga ? tga->width : 0);
      int64_t h = expected ? expected->height : (r == Reader::kTga && tga ? tga->height : 0);
      // The job's sizes: W from 2, H from 3; and no more than a few
      // hundred megabytes for a header that claims a huge picture.
      // A PNG's header size, so that interlaced files can be held against
      // their sequential twins.
      if (!expected && r == Reader::kPng && f.bytes.size() >= 24 &&
          BeginsWith(f.bytes, 0, "\x89PNG\r\n\x1A\n")) {
        auto be32 = [&](size_t at) {
          return (int64_t{f.bytes[at]} << 24) | (f.bytes[at + 1] << 16) | (f.bytes[at + 2] << 8) |
                 f.bytes[at + 3];
        };
        w = be32(16);
        h = be32(20);
      }
      if (w >= 2 && h >= 3 && w * h <= (int64_t{1} << 24)) {
        add(f, route, input, std::string(Extension(r) + 1) + "-same",
            {"W" + std::to_string(w), "H" + std::to_string(h), "X", "Y"}, std::move(expected));
      }
    }
    add(f, RouteOf(f.original.string(), f.bytes), f.original.string(), "own-small", resize,
        std::nullopt);
  }
  const std::vector<Outcome> outcomes = RunAll(commands, scratch.path());
  for (size_t k = 0; k < jobs.size(); ++k) jobs[k].outcome = outcomes[k];

  std::map<std::string, const Job*> byOutput;
  for (const Job& j : jobs) byOutput[j.output] = &j;
  auto jobFor = [&](const CorpusFile& f, const std::string& tag) {
    const auto it = byOutput.find(dir / (f.stem + "-" + tag + ".bmp"));
    return it == byOutput.end() ? nullptr : it->second;
  };

  for (const Job& j : jobs) CheckEnding(j);

  // Whatever a small file claims, its job stays within the memory a fuzzed
  // input may take (2,560 MB); the slowest such job is told below.
  const Job* slowest = nullptr;
  int64_t mostBytes = 0;
  for (const Job& j : jobs) {
    if (j.file->bytes.size() > 64 * 1024) continue;
    EXPECT_LE(j.outcome.peakBytes, int64_t{2560} << 20) << Describe(j);
    mostBytes = std::max(mostBytes, j.outcome.peakBytes);
    if (slowest == nullptr || j.outcome.seconds > slowest->outcome.seconds) slowest = &j;
  }

  // The pixels of accepted files, and acceptance where the file is plain.
  for (const Job& j : jobs) {
    if (!j.expected) continue;
    SCOPED_TRACE(Describe(j));
    EXPECT_EQ(j.outcome.exitCode, 0) << j.outcome.err;
    if (j.outcome.exitCode != 0) continue;
    const std::string diff = ComparePictures(*j.expected, ReadWrittenBmp(ReadFile(j.output)));
    EXPECT_EQ(diff, "");
  }

  for (size_t i = 0; i < files.size(); ++i) {
    const CorpusFile& f = files[i];
    SCOPED_TRACE(f.original.string());
    const Job* jpeg = jobFor(f, "jpg-small");
    ASSERT_NE(jpeg, nullptr);
    // The JPEG reader takes what the library's decoder takes (a picture too
    // small for the run aside) and otherwise ends with the library's text;
    // either way it says what the library says, its first warning included.
    if (djpeg) {
      if (reference[i]) {
        EXPECT_TRUE(jpeg->outcome.exitCode == 0 || jpeg->outcome.exitCode == 2)
            << jpeg->outcome.err;
      } else {
        EXPECT_EQ(jpeg->outcome.exitCode, 1) << jpeg->outcome.err;
      }
      if (jpeg->outcome.exitCode != 2) {
        EXPECT_EQ(jpeg->outcome.err, library[i].err);
      }
    }

    // Under its own name a file goes where the name sends it, with the same
    // outcome as the copy named for that reader.
    const Job* own = jobFor(f, "own-small");
    ASSERT_NE(own, nullptr);
    if (own->reader != Reader::kNone) {
      const Job* copy = jobFor(f, std::string(Extension(own->reader) + 1) + "-small");
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(own->outcome.exitCode, copy->outcome.exitCode) << own->outcome.err;
      if (own->outcome.exitCode == 0) {
        EXPECT_EQ(ReadFile(own->output), ReadFile(copy->output));
      }
    }
  }

  // A run-length TGA holds the same picture as its uncompressed twin.
  int twins = 0;
  for (const CorpusFile& f : files) {
    const std::string name = f.original.filename().string();
    const size_t at = name.rfind("_rle.tga");
    if (at == std::string::npos || at + 8 != name.size()) continue;
    const fs::path twinPath = f.original.parent_path() / (name.substr(0, at) + "_raw.tga");
    const auto twin = std::find_if(files.begin(), files.end(),
                                   [&](const CorpusFile& g) { return g.original == twinPath; });
    if (twin == files.end()) continue;
    const Job* rle = jobFor(f, "tga-same");
    const Job* raw = jobFor(*twin, "tga-same");
    if (rle == nullptr || raw == nullptr) continue;
    SCOPED_TRACE(name);
    ++twins;
    EXPECT_EQ(rle->outcome.exitCode, raw->outcome.exitCode) << rle->outcome.err << raw->outcome.err;
    if (rle->outcome.exitCode == 0 && raw->outcome.exitCode == 0) {
      const std::optional<Picture> want = ReadWrittenBmp(ReadFile(raw->output));
      ASSERT_TRUE(want.has_value());
      EXPECT_EQ(ComparePictures(*want, ReadWrittenBmp(ReadFile(rle->output))), "");
    }
  }

  // The PngSuite: its corrupt files (named x...) are refused with the PNG
  // reader's message, every other file is read, and an interlaced file holds
  // the same picture as its sequential twin (basi... and basn...).
  int pngSuiteFiles = 0;
  int interlacedTwins = 0;
  for (const CorpusFile& f : files) {
    if (f.original.parent_path().filename() != "pngsuite") continue;
    const std::string name = f.original.filename().string();
    if (!name.ends_with(".png")) continue;
    SCOPED_TRACE(name);
    ++pngSuiteFiles;
    const Job* png = jobFor(f, "png-small");
    ASSERT_NE(png, nullptr);
    if (name[0] == 'x') {
      EXPECT_EQ(png->outcome.exitCode, 11) << png->outcome.err;
      continue;
    }
    // 0, or 2 for a picture of one pixel's width or height (too small to resize).
    EXPECT_TRUE(png->outcome.exitCode == 0 || png->outcome.exitCode == 2) << png->outcome.err;
    if (!name.starts_with("basi")) continue;
    const fs::path twinPath = f.original.parent_path() / ("basn" + name.substr(4));
    const auto twin = std::find_if(files.begin(), files.end(),
                                   [&](const CorpusFile& g) { return g.original == twinPath; });
    if (twin == files.end()) continue;
    const Job* interlaced = jobFor(f, "png-same");
    const Job* sequential = jobFor(*twin, "png-same");
    ASSERT_NE(interlaced, nullptr);
    ASSERT_NE(sequential, nullptr);
    ++interlacedTwins;
    ASSERT_EQ(interlaced->outcome.exitCode, 0) << interlaced->outcome.err;
    ASSERT_EQ(sequential->outcome.exitCode, 0) << sequential->outcome.err;
    EXPECT_EQ(ReadFile(interlaced->output), ReadFile(sequential->output));
  }
  if (fs::is_directory(kCorpus + "/pngsuite")) {
    EXPECT_GT(pngSuiteFiles, 100);
    EXPECT_GT(interlacedTwins, 10);
  }

  // Nothing but the outputs of successful jobs was written: no temporary
  // files are left behind.
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.find('-') == std::string::npos && name[0] == 'f') continue;  // an input copy
    const auto it = byOutput.find(e.path().string());
    EXPECT_TRUE(it != byOutput.end() && it->second->outcome.exitCode == 0)
        << "left behind: " << name;
  }

  // What the sweep saw, by reader.
  std::map<std::string, std::pair<int, int>> tally;  // read, refused
  for (const Job& j : jobs) {
    if (fs::path(j.output).stem().string().ends_with("-same")) continue;
    const bool own = fs::path(j.output).stem().string().ends_with("own-small");
    const std::string key = std::string(own ? "own name " : "") +
                            (j.reader == Reader::kNone ? "none" : Extension(j.reader) + 1);
    (j.outcome.exitCode == 0 ? tally[key].first : tally[key].second)++;
  }
  std::ostringstream summary;
  summary << files.size() << " files, " << jobs.size() << " jobs, " << twins
          << " run-length twins, " << interlacedTwins << " interlaced twins;";
  for (const auto& [key, counts] : tally) {
    summary << " " << key << ": " << counts.first << " read, " << counts.second << " refused;";
  }
  if (slowest != nullptr) {
    summary << " inputs of 64 kB or less: slowest job " << slowest->outcome.seconds << " s ("
            << Describe(*slowest) << "), largest peak " << (mostBytes >> 20) << " MB;";
  }
  std::printf("%s\n", summary.str().c_str());
}

}  // namespace
}  // namespace skalivo
