/*
 * Turns operands into a list of picture files, picks this shard's share, and converts it with
 * several files at a time through the given Converter. Output names are registered in list order
 * before any work starts, so which of two files gets a shared name does not depend on timing. The
 * automatic job count is bounded by processors and memory, and the passes' threads are divided
 * among the running files. Workers store outcomes and the calling thread reports them in list
 * order, so the counters and the exit code need no lock.
 */
#include "app/batch.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "app/file_notice.h"
#include "image/file_messages.h"
#include "image/messages.h"
#include "processing/thread_pool.h"

namespace skalivo {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

// The file-name part of a path split at its last dot: "a/b.c.jpg" gives
// "b.c" and "jpg"; a name without a dot (or only a leading one) has no
// extension.
std::pair<std::string, std::string> StemAndExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool IsReadablePictureExtension(const std::string& extension) {
  static const std::set<std::string> kRead = {"jpg", "jpeg", "jpe",  "jfif", "bmp", "tga",
                                              "png", "webp", "heic", "heif", "avif"};
  return kRead.count(Lower(extension)) > 0;
}

// Narrower than the readable set: a "jpe", "jfif", "heic", "heif" or "avif" input has no output
// form under its own extension, and OutputExtension looks into the file instead.
bool IsWritableExtension(const std::string& extension) {
  static const std::set<std::string> kWrite = {"jpg", "jpeg", "bmp", "tga", "png", "webp"};
  return kWrite.count(Lower(extension)) > 0;
}

// The format the first bytes of a file show, or empty.
std::string SniffFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[12] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  // A short or unreadable file gives fewer bytes; each test below first asks for at least the
  // length it looks at, so zeros left in b are never compared.
  const std::streamsize n = in.gcount();
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (n >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
  if (n >= 12 && std::equal(b, b + 4, "RIFF") && std::equal(b + 8, b + 12, "WEBP")) return "webp";
  if (n >= 12 && std::equal(b + 4, b + 8, "ftyp")) return "jpg";  // HEIC and AVIF become JPEG
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
  return {};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

bool Hidden(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (!s.empty() && s[0] == '.' && s != "." && s != "..") return true;
  }
  return false;
}

// The pictures of one folder, as paths relative to it, sorted.
std::optional<std::vector<std::string>> PicturesIn(const std::string& folder, bool recursive) {
  std::vector<std::string> found;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& entry) {
    // Tested relative to the operand, so a hidden folder named directly is still listed: for
    // ".album" the file ".album/x.jpg" is taken and ".album/.old/x.jpg" is not.
    const fs::path relative = entry.path().lexically_relative(folder);
    if (Hidden(relative)) return;
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) return;
    if (!IsReadablePictureExtension(StemAndExtension(entry.path().filename().string()).second)) {
      return;
    }
    found.push_back(relative.string());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_directory(ec) && Hidden(it->path().filename())) {
        it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      take(*it);
    }
  }
  // Directory order is unspecified. Sorting gives separate runs over the same files the same list,
  // which ShareOf and the {index} field depend on.
  std::sort(found.begin(), found.end());
  return found;
}

// A JSON string with quotes, backslashes and control characters escaped;
// other bytes are kept as they are.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because as a signed char a byte of 0x80 or more would be negative, pass the test for
  // less than 0x20 and be escaped.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (ch < 0x20) {
          out += msg::FormatMessage("\\u%04x", ch);
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

const char* ResultName(FileResult r) {
  switch (r) {
    case FileResult::kConverted:
      return "converted";
    case FileResult::kSkipped:
      return "skipped";
    case FileResult::kPlanned:
      return "planned";
    case FileResult::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::vector<BatchFile> ExpandOperands(const std::vector<std::string>& operands, bool recursive) {
  std::vector<BatchFile> files;
  std::set<std::string> seen;
  // Keeps the first entry for a path, compared after normalising the text: "./a.jpg" and "a.jpg"
  // are one file. A picture named directly before its folder therefore keeps fromFolder unset and
  // is not dropped by LeaveOutOwnOutputs.
  auto add = [&](BatchFile f) {
    const std::string key = fs::path(f.path).lexically_normal().string();
    if (seen.insert(key).second) files.push_back(std::move(f));
  };
  for (const std::string& operand : operands) {
    std::error_code ec;
    if (!fs::is_directory(operand, ec)) {
      add({operand, ""});
      continue;
    }
    std::optional<std::vector<std::string>> pictures = PicturesIn(operand, recursive);
    if (!pictures) {
      add({operand, ""});  // a folder that cannot be listed fails as a file
      continue;
    }
    for (const std::string& relative : *pictures) {
      add({JoinPath(operand, relative), FolderOf(relative), true});
    }
  }
  return files;
}

bool OutputClaims::Claim(const std::string& path, size_t index, const std::string& input,
                         std::string* holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ClaimLocked(path, index, input, holder);
}

// The caller holds mutex_. The first index to claim a path keeps it, and claiming again with the
// same index succeeds, so a file may ask twice. Keys are absolute and normalised, so "out/a.jpg"
// and "./out/a.jpg" collide; links are not resolved. On refusal holder receives the input path of
// the owner, otherwise it is left alone.
bool OutputClaims::ClaimLocked(const std::string& path, size_t index, const std::string& input,
                               std::string* holder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  const std::string key = (ec ? fs::path(path) : absolute).lexically_normal().string();
  auto [it, inserted] = claims_.try_emplace(key, index, input);
  if (inserted || it->second.first == index) return true;
  *holder = it->second.second;
  return false;
}

void OutputClaims::Expect(const std::string& unsized, size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t>& indices = expected_[unsized];
  indices.insert(std::upper_bound(indices.begin(), indices.end(), index), index);
}

// Claims path once each earlier file expected under the same unsized name is done. If files 3 and
// 5 share it, 5 waits until 3 has claimed or settled, then claims its own sized path. unsized must
// be the string given to Expect; an unknown one does not wait. A file that ends without claiming
// must be settled, or later ones wait for ever.
bool OutputClaims::ClaimInOrder(const std::string& unsized, const std::string& path, size_t index,
                                const std::string& input, std::string* holder) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = expected_.find(unsized);
  if (found != expected_.end()) {
    const std::vector<size_t>& indices = found->second;
    settled_.wait(lock, [&] {
      for (size_t earlier : indices) {
        if (earlier >= index) break;
        if (done_.count(earlier) == 0) return false;
      }
      return true;
    });
  }
  const bool mine = ClaimLocked(path, index, input, holder);
  // Done even when the claim was refused, since later files wait for the decision and not for
  // success. Several may be waiting, so all are woken.
  done_.insert(index);
  settled_.notify_all();
  return mine;
}

void OutputClaims::Settle(size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_.insert(index).second) return;
  }
  settled_.notify_all();
}

// Drops pictures found in a folder that are named like results of this pattern. With
// "{stem}-small.{ext}" the expression is "(.+)-small\.[^./]+"; "a-small.jpg" gives the stem "a"
// and is dropped if a picture with that stem is listed in the same folder. Files named directly
// stay. Returns how many were dropped.
size_t LeaveOutOwnOutputs(std::vector<BatchFile>& files, const LongOptions& o) {
  if (!o.output.empty() || o.inPlace || !o.outputDir.empty()) return 0;
  const std::string& p = o.namePattern;
  if (p.find("{stem}") == std::string::npos) return 0;
  // The pattern as a regular expression whose first group is the stem.
  std::string expression;
  int stems = 0;
  for (size_t at = 0; at < p.size();) {
    if (p[at] == '{') {
      const size_t close = p.find('}', at);
      const std::string field = p.substr(at + 1, close - at - 1);
      if (field == "stem") {
        expression += stems++ == 0 ? "(.+)" : ".+";
      } else if (field == "ext") {
        expression += "[^./]+";
      } else {
        expression += "[0-9]+";
      }
      at = close + 1;
      continue;
    }
    if (std::string("\\^$.|?*+()[]{}").find(p[at]) != std::string::npos) expression += '\\';
    expression += p[at++];
  }
  const std::regex pattern(expression);
  // The stems of the listed files in each folder.
  std::set<std::pair<std::string, std::string>> stemsIn;
  // Collected before anything is removed, so the result does not depend on the order: of "a",
  // "a-small" and "a-small-small" both later ones go.
  for (const BatchFile& f : files) {
    stemsIn.insert({FolderOf(f.path), StemAndExtension(f.path).first});
  }
  const size_t before = files.size();
  std::erase_if(files, [&](const BatchFile& f) {
    if (!f.fromFolder) return false;
    const std::string folder = FolderOf(f.path);
    const std::string name = f.path.substr(folder.size());
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return false;
    const std::string stem = match[1].str();
    // With a plain "{stem}.{ext}" every picture matches with its own stem; the first test keeps
    // those.
    return stem != StemAndExtension(f.path).first && stemsIn.count({folder, stem}) > 0;
  });
  return before - files.size();
}

// Takes each n-th position from k on: 8 files with k 1 and n 3 give 1, 4 and 7. The shares of k
// from 0 to n - 1 are disjoint and together cover the list. n must be at least 1, or the loop
// would not move on.
std::vector<size_t> ShareOf(size_t count, int k, int n) {
  std::vector<size_t> share;
  for (size_t i = static_cast<size_t>(k); i < count; i += static_cast<size_t>(n)) {
    share.push_back(i);
  }
  return share;
}

bool NameNeedsSize(const LongOptions& o) {
  if (!o.output.empty() || o.inPlace) return false;
  return o.namePattern.find("{width}") != std::string::npos ||
         o.namePattern.find("{height}") != std::string::npos;
}

// An explicit format wins, then the input's own extension if it can be written, with its letter
// case kept. Otherwise the content decides, and "jpg" is the last resort when the first bytes show
// no known format.
std::string OutputExtension(const FileTask& task) {
  if (!task.options->format.empty()) return task.options->format;
  const std::string extension = StemAndExtension(task.file.path).second;
  if (IsWritableExtension(extension)) return extension;
  const std::string sniffed = SniffFormat(task.file.path);
  return sniffed.empty() ? "jpg" : sniffed;
}

// Width and height matter only to patterns that name them, so RunBatch passes 0 and 0 to get the
// key for Expect. Each "{" in the pattern needs a "}" after it.
std::string OutputPathFor(const FileTask& task, int32_t width, int32_t height) {
  const LongOptions& o = *task.options;
  if (!o.output.empty()) return o.output;
  if (o.inPlace) return task.file.path;
  const std::string stem = StemAndExtension(task.file.path).first;
  std::string name;
  const std::string& p = o.namePattern;
  for (size_t at = 0; at < p.size();) {
    if (p[at] != '{') {
      name += p[at++];
      continue;
    }
    const size_t close = p.find('}', at);
    const std::string field = p.substr(at + 1, close - at - 1);
    if (field == "stem") {
      name += stem;
    } else if (field == "ext") {
      name += OutputExtension(task);
    } else if (field == "width") {
      name += std::to_string(width);
    } else if (field == "height") {
      name += std::to_string(height);
    } else if (field == "index") {
      name += std::to_string(task.index);
    }
    at = close + 1;
  }
  if (o.outputDir.empty()) return FolderOf(task.file.path) + name;
  // Rebuilds the folder tree below the output folder: "out", "2024/" and "a.jpg" give
  // "out/2024/a.jpg". An empty folderBelow gives "out/", and JoinPath adds no second slash.
  return JoinPath(JoinPath(o.outputDir, task.file.folderBelow), name);
}

OutputSize BatchOutputSize(const LongOptions& o, int32_t sourceWidth, int32_t sourceHeight) {
  OutputSize size{};
  if (o.scalePercent) {
    // Rounded to nearest, halves up; never below one pixel.
    auto scaled = [&](int32_t side) {
      const double exact = static_cast<double>(side) * *o.scalePercent / 100.0;
      const double rounded = std::floor(exact + 0.5);
      // Clamped while still a double, because converting a value outside the int32_t range would
      // be undefined. At 50 percent a side of 5 gives 2.5 and then 3; at 10 percent a side of 1
      // gives 0 and is raised to 1.
      return static_cast<int32_t>(std::clamp(rounded, 1.0, 2147483647.0));
    };
    size = {scaled(sourceWidth), scaled(sourceHeight)};
  } else {
    const bool fitWidth = o.fit == FitRule::kWidth || o.fit == FitRule::kExact;
    const bool fitHeight = o.fit == FitRule::kHeight || o.fit == FitRule::kExact;
    size =
        ComputeOutputSize(fitWidth, fitHeight, o.fit == FitRule::kBest, o.fit == FitRule::kAtLeast,
                          o.width, o.height, sourceWidth, sourceHeight);
  }
  // One growing side is enough to keep the source size whole: 100x400 from a 200x300 source
  // becomes 200x300, not 100x300.
  if (o.shrinkOnly && (size.width > sourceWidth || size.height > sourceHeight)) {
    size = {sourceWidth, sourceHeight};
  }
  return size;
}

std::string InWords(const std::string& text) {
  std::string kept = text;
  while (!kept.empty() && kept.back() == '\n') kept.pop_back();
  std::string words = ReasonInWords(kept);
  if (words.empty()) return kept;
  // The window's sentence, as the middle of a line: "The file is empty."
  // becomes "the file is empty".
  if (words.back() == '.') words.pop_back();
  if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
      words[1] <= 'z') {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words + " (" + kept + ")";
}

// Adds up bytes for the decoded source, the picture between the two passes and the result, and
// never returns less than 16 MiB. A BMP of 30,000,000 bytes fitted best into 1000x1000 counts
// 90,000,000 for the source, as much again for the middle picture and 3,000,000 for the result:
// 183,000,000.
int64_t ConversionMemoryEstimate(const LongOptions& o, const std::string& path, int64_t fileBytes) {
  constexpr int64_t kLeast = int64_t{16} << 20;
  const std::string extension = Lower(StemAndExtension(path).second);
  const bool uncompressed = extension == "bmp" || extension == "tga";
  const int64_t bytes = std::max<int64_t>(fileBytes, 0);
  // Decoded at 3 bytes a pixel: a JPEG of one bit a pixel decodes to 24
  // times its size, an uncompressed picture of 8 bits a pixel to 3 times.
  const int64_t source = uncompressed ? bytes * 3 : bytes * 24;
  // A result of the best or exact fit is at most the box; one of another fit
  // is taken as the larger of the box and the source; one of --scale as the
  // source times the scale's area, when that is more.
  const bool withinBox = !o.scalePercent && (o.fit == FitRule::kBest || o.fit == FitRule::kExact);
  // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits.
  const int64_t box = int64_t{o.width} * o.height * 3;
  int64_t result = withinBox ? box : std::max(source, box);
  if (o.scalePercent) {
    const double area = *o.scalePercent / 100 * *o.scalePercent / 100;
    result = static_cast<int64_t>(static_cast<double>(source) * std::max(1.0, area));
  }
  // The row pass's picture has the result's width and the source's height.
  return std::max(kLeast, source + std::max(source, result) + result);
}

// A requested count is limited by the number of files and not by memory. Otherwise the cores
// count, cut to what fits in memory: 8 cores with 1000 MB free and 300 MB a file give 3, if there
// are that many files. A negative memoryAvailable means unknown and drops that limit. The result
// is at least 1.
int JobCountFor(int requested, size_t files, int cores, int64_t memoryAvailable, int64_t perFile) {
  const int most = static_cast<int>(std::min<size_t>(std::max<size_t>(files, 1), 1 << 20));
  if (requested > 0) return std::min(requested, most);
  int64_t jobs = std::max(cores, 1);
  if (memoryAvailable >= 0 && perFile > 0) {
    jobs = std::min(jobs, std::max<int64_t>(1, memoryAvailable / perFile));
  }
  return static_cast<int>(std::min<int64_t>(jobs, most));
}

int ChooseJobCount(int requested, size_t files, int64_t perFile) {
  // Stays -1, meaning unknown, where the file or its entry is missing.
  int64_t available = -1;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") {
      available = kilobytes * 1024;
      break;
    }
  }
  return JobCountFor(requested, files, ThreadCount(), available, perFile);
}

// What SetThreadCount returns here is put back by the destructor, so the object must outlive every
// conversion it counts.
PassThreadShare::PassThreadShare(int budget)
    : budget_(std::max(budget, 1)), previous_(SetThreadCount(std::max(budget, 1))) {}

PassThreadShare::~PassThreadShare() { SetThreadCount(previous_); }

void PassThreadShare::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++running_;
  Apply();
}

void PassThreadShare::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  Apply();
}

// Called with mutex_ held. A budget of 8 gives 8 threads to one running file, 2 each to three, and
// 1 each to sixteen.
void PassThreadShare::Apply() { SetThreadCount(std::max(1, budget_ / std::max(running_, 1))); }

// Runs work on up to jobs threads and done on the calling thread, strictly in index order. If item
// 2 finishes first, its outcome waits in outcomes until 0 and 1 have been reported. With one job
// or one item everything runs on the calling thread. work must cope with parallel calls and must
// not throw, as an exception leaving a thread ends the program.
void RunInOrder(size_t count, int jobs, const std::function<FileOutcome(size_t)>& work,
                const std::function<void(size_t, const FileOutcome&)>& done) {
  if (jobs <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) done(i, work(i));
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::optional<FileOutcome>> outcomes(count);
  size_t next = 0;
  auto worker = [&] {
    while (true) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == count) return;
        i = next++;
      }
      FileOutcome outcome = work(i);
      {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes[i] = std::move(outcome);
      }
      finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const size_t threadCount = std::min(static_cast<size_t>(jobs), count);
  for (size_t t = 0; t < threadCount; ++t) threads.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    FileOutcome outcome;
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return outcomes[i].has_value(); });
      // Moved out and freed under the lock, so done can run without holding up the workers.
      outcome = std::move(*outcomes[i]);
      outcomes[i].reset();
    }
    done(i, outcome);
  }
  for (std::thread& t : threads) t.join();
}

// The temporary strings behind c_str() live until the whole call has ended, so the pointers stay
// valid while formatting.
std::string JsonLine(const std::string& input, const FileOutcome& o) {
  return msg::FormatMessage(
      "{\"input\":%s,\"output\":%s,\"status\":%d,\"outcome\":\"%s\",\"message\":%s,"
      "\"source_width\":%d,\"source_height\":%d,\"source_bytes\":%lld,"
      "\"result_width\":%d,\"result_height\":%d,\"result_bytes\":%lld,\"seconds\":%.3f}",
      JsonString(input).c_str(), JsonString(o.output).c_str(), o.status, ResultName(o.result),
      JsonString(o.message).c_str(), o.sourceWidth, o.sourceHeight,
      static_cast<long long>(o.sourceBytes), o.resultWidth, o.resultHeight,
      static_cast<long long>(o.resultBytes), o.seconds);
}

std::vector<std::string> NotYetBuiltNotes(const LongOptions& o) {
  std::vector<std::string> notes;
  // WebP is written lossless when asked; JPEG has no lossless form.
  const bool jpegOutput = o.format == "jpg" || o.format == "jpeg";
  if (o.lossless && jpegOutput) {
    notes.push_back("--lossless: JPEG has no lossless form; the outputs are written lossy");
  }
  return notes;
}

int RunBatch(const LongOptions& options, const Converter& convert, const BatchStreams& streams) {
  for (const std::string& note : NotYetBuiltNotes(options)) {
    std::fprintf(streams.err, "skalivo: %s\n", note.c_str());
  }
  std::vector<BatchFile> all = ExpandOperands(options.operands, options.recursive);
  if (const size_t mine = LeaveOutOwnOutputs(all, options)) {
    std::fprintf(streams.err,
                 "skalivo: left out %zu picture%s named as the output%s of other files of the "
                 "list\n",
                 mine, mine == 1 ? "" : "s", mine == 1 ? "" : "s");
  }
  // Counted over the whole list, not the share, so that every shard refuses alike.
  if (!options.output.empty() && all.size() > 1) {
    std::fprintf(streams.err,
                 "skalivo: --output takes one input file, and the operands hold %zu; use "
                 "--output-dir\n%s",
                 all.size(), LongOptionsUsage().c_str());
    return 13;
  }
  const std::vector<size_t> share = ShareOf(all.size(), options.shardIndex, options.shardCount);
  if (all.empty()) std::fputs("skalivo: no pictures in the operands\n", streams.err);

  const bool progress = options.progress == ProgressWhen::kAlways ||
                        (options.progress == ProgressWhen::kAuto && streams.errIsTerminal);
  int exitCode = 0;
  bool failedYet = false;
  size_t converted = 0, skipped = 0, failed = 0;
  auto clearBar = [&] {
    // Goes back to the line's start and erases it, so messages do not run into the bar.
    if (progress) std::fputs("\r\033[K", streams.err);
  };

  // Names that do not depend on the size are claimed in the list's order
  // before anything runs, so the earlier of two files wins at every job
  // count; the others are claimed as their size becomes known, each once
  // the earlier files whose names could be the same have claimed theirs.
  OutputClaims claims;
  const bool nameNeedsSize = NameNeedsSize(options);
  for (size_t i : share) {
    FileTask task;
    // Numbers are places in the whole list, from 1, so {index} agrees between shards.
    task.index = i + 1;
    task.file = all[i];
    task.options = &options;
    // A loser is not told here; asking again later under the same index gives the same answer.
    std::string holder;
    if (nameNeedsSize) {
      claims.Expect(OutputPathFor(task, 0, 0), task.index);
    } else {
      (void)claims.Claim(OutputPathFor(task, 0, 0), task.index, task.file.path, &holder);
    }
  }

  // The largest file of the share bounds how many run at once.
  int64_t perFile = 0;
  for (size_t i : share) {
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(all[i].path, ec);
    if (ec) continue;
    perFile = std::max(perFile,
                       ConversionMemoryEstimate(options, all[i].path, static_cast<int64_t>(bytes)));
  }
  // Taken before the share changes it: SKALIVO_THREADS or the processors.
  const int threadBudget = ThreadCount();
  const int jobs = ChooseJobCount(options.jobs, share.size(), perFile);
  PassThreadShare passThreads(threadBudget);
  RunInOrder(
      share.size(), jobs,
      [&](size_t i) {
        FileTask task;
        task.index = share[i] + 1;
        task.file = all[share[i]];
        task.options = &options;
        task.claims = &claims;
        passThreads.Begin();
        FileOutcome outcome = convert(task);
        passThreads.End();
        return outcome;
      },
      [&](size_t i, const FileOutcome& outcome) {
        const std::string& input = all[share[i]].path;
        clearBar();
        switch (outcome.result) {
          case FileResult::kConverted:
            ++converted;
            break;
          case FileResult::kPlanned:
            ++converted;
            if (!options.json) {
              std::fprintf(streams.out, "%s -> %s (%dx%d)\n", ShownPath(input).c_str(),
                           ShownPath(outcome.output).c_str(), outcome.resultWidth,
                           outcome.resultHeight);
            }
            break;
          case FileResult::kSkipped:
            ++skipped;
            std::fprintf(streams.err, "skalivo: %s: %s\n", ShownPath(input).c_str(),
                         outcome.message.c_str());
            break;
          case FileResult::kFailed:
            ++failed;
            std::fprintf(streams.err, "skalivo: %s: %s\n", ShownPath(input).c_str(),
                         outcome.message.c_str());
            // Outcomes arrive in list order, so the exit code is that of the first failed file in
            // the list, not the first to fail in time. Skipped files do not change it.
            if (!failedYet) {
              failedYet = true;
              exitCode = outcome.status;
            }
            break;
        }
        if (options.json) {
          std::fprintf(streams.out, "%s\n", JsonLine(input, outcome).c_str());
          std::fflush(streams.out);
        }
        if (progress) {
          std::fprintf(streams.err, "skalivo: %zu/%zu files", i + 1, share.size());
          std::fflush(streams.err);
        }
      });
  clearBar();
  if (share.size() > 1) {
    std::fprintf(streams.err, "skalivo: %zu %s, %zu skipped, %zu failed\n", converted,
                 options.dryRun ? "planned" : "converted", skipped, failed);
  }
  return exitCode;
}

}  // namespace skalivo
