#include "conversion/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/bmp_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/png_format.h"
#include "image/formats/tga_format.h"
#include "image/formats/webp_format.h"
#include "image/input_stream.h"
#include "image/messages.h"
#include "image/thread_pool.h"
#include "testing/files.h"
#include "testing/jpeg_files.h"
#include "testing/photo_files.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>
#include <cstdio>

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::RecordingSink;
using testing::TempFolder;
using testing::WriteFile;

// A picture of smooth gradients and some detail, different for each `seed`,
// written by the format's own writer.
void WritePicture(const fs::path& path, int32_t width, int32_t height, int seed) {
  ImageStore store;
  RasterImage& image = store.ResultImage;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBuffer(image.ByteCount());
  ASSERT_TRUE(image.HasPixels());
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / width + seed);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>(((x / 3 + y / 5 + seed) % 4) * 60);
    }
  }
  store.planes = 1;
  store.bitsPerPixel = 24;
  Report report;
  const std::string ext = path.extension().string();
  BmpFormat bmp(store);
  TgaFormat tga(store);
  JpegFormat jpeg(store);
  ImageFormat& writer = ext == ".bmp"   ? static_cast<ImageFormat&>(bmp)
                        : ext == ".tga" ? static_cast<ImageFormat&>(tga)
                                        : static_cast<ImageFormat&>(jpeg);
  ASSERT_TRUE(writer.Write(path.string(), report)) << path;
}

// Records the observer's calls in order.
class StepRecorder : public ConversionObserver {
 public:
  void OnRead(Conversion&) override { steps.push_back("read"); }
  void OnOutputSize(Conversion&, OutputSize size) override {
    steps.push_back(msg::FormatMessage("size %dx%d", size.width, size.height));
  }
  void OnResized(Conversion&) override { steps.push_back("resized"); }
  void OnFiltered(Conversion&) override { steps.push_back("filtered"); }
  void OnProcessed(Conversion&) override { steps.push_back("processed"); }
  void OnWritten(Conversion&) override { steps.push_back("written"); }
  void OnProgress(int position) override { positions.push_back(position); }
  void OnWaitCursor() override { steps.push_back("wait"); }

  std::vector<std::string> steps;
  std::vector<int> positions;
};

class ConversionTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Settings of a conversion from `in` to `out` at W × H with best fit,
  // errors shown through the test's sink.
  ConversionSettings Settings(const std::string& in, const std::string& out, uint32_t w = 40,
                              uint32_t h = 30) {
    ConversionSettings s;
    s.inputPath = in.empty() ? std::string() : Path(in);
    s.outputPath = Path(out);
    s.targetWidth = w;
    s.targetHeight = h;
    s.errorSink = &sink_;
    return s;
  }

  TempFolder temp_;
  const fs::path dir_ = temp_.path();
  RecordingSink sink_;
  FilterKernel kernel_;
};

TEST_F(ConversionTest, ConvertsAndReportsEachStepInOrder) {
  WritePicture(Path("in.bmp"), 80, 40, 1);
  ConversionSettings s = Settings("in.bmp", "out.tga", 40, 30);
  s.filter = &kernel_;
  Conversion conversion(s);
  StepRecorder steps;
  conversion.SetObserver(&steps);

  EXPECT_EQ(conversion.Run(), ConversionEnd::kWritten);

  EXPECT_TRUE(conversion.report().ok());
  EXPECT_TRUE(conversion.report().messages().empty());
  EXPECT_TRUE(sink_.texts.empty());
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"read", "size 40x20", "wait", "resized",
                                                   "filtered", "processed", "written"}));
  ASSERT_FALSE(steps.positions.empty());
  EXPECT_LT(steps.positions.front(), 50);  // the resize fills the first half
  EXPECT_EQ(steps.positions.back(), 100);  // the filter's last row
  EXPECT_EQ(conversion.store().ResultImage.width, 40);
  EXPECT_EQ(conversion.store().ResultImage.height, 20);
  EXPECT_EQ(ReadFile(Path("out.tga")).size(), 18u + 3 * 40 * 20);
}

TEST_F(ConversionTest, AWebpOutputTakesTheSettingsQualityOrIsLossless) {
  WritePicture(Path("in.bmp"), 80, 40, 3);
  ConversionSettings lossless = Settings("in.bmp", "exact.webp");
  lossless.webpLossless = true;
  Conversion exact(lossless);
  ASSERT_EQ(exact.Run(), ConversionEnd::kWritten);
  // Read back: exactly the resampler's pixels.
  ImageStore back;
  Report report;
  WebpFormat(back).Read(Path("exact.webp"), report);
  const RasterImage& written = exact.store().ResultImage;
  ASSERT_TRUE(back.SourceImage.HasPixels());
  ASSERT_EQ(back.SourceImage.width, written.width);
  ASSERT_EQ(back.SourceImage.height, written.height);
  for (int64_t y = 0; y < written.height; ++y) {
    ASSERT_EQ(std::memcmp(back.SourceImage.Row(y), written.Row(y), 3 * size_t(written.width)), 0);
  }
  // Lossy: a lower quality makes a smaller file.
  uintmax_t sizes[2] = {};
  for (const int quality : {5, 100}) {
    ConversionSettings lossy = Settings("in.bmp", "q.webp");
    lossy.webpQuality = quality;
    ASSERT_EQ(Conversion(lossy).Run(), ConversionEnd::kWritten);
    sizes[quality == 100] = fs::file_size(Path("q.webp"));
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

// Each way a conversion stops: its end, its status, what it showed, and that
// nothing was written.
TEST_F(ConversionTest, StopsAtTheFirstFailureWithItsStatus) {
  WritePicture(Path("good.bmp"), 30, 20, 2);
  WritePicture(Path("narrow.bmp"), 1, 20, 3);
  WriteFile(Path("bad.bmp"), Bytes(20, 'X'));
  Bytes notBm(20, 'X');
  notBm[0] = 'B';
  WriteFile(Path("notbm.bmp"), notBm);
  WriteFile(Path("bad.jpg"), {'B', 'M', 1, 2, 3, 4});
  WriteFile(Path("empty.bmp"), {});
  struct Case {
    const char* input;
    const char* output;
    ConversionEnd end;
    RunStatus status;
    std::string shown;
  };
  const Case cases[] = {
      {"", "out.bmp", ConversionEnd::kNoInput, RunStatus::kNoInputFile, msg::kNoInputFile},
      {"missing.bmp", "out.bmp", ConversionEnd::kNoReader, RunStatus::kCannotOpen,
       msg::FormatMessage(msg::kErrorOpening, Path("missing.bmp").c_str())},
      {"empty.bmp", "out.bmp", ConversionEnd::kNoReader, RunStatus::kInputEmpty, msg::kInputEmpty},
      {"bad.bmp", "out.bmp", ConversionEnd::kNoReader, RunStatus::kUnknownFormat,
       msg::kUnknownInputFormat},
      {"notbm.bmp", "out.bmp", ConversionEnd::kFailed, RunStatus::kReadFailed, msg::kBmpNot},
      {"narrow.bmp", "out.bmp", ConversionEnd::kFailed, RunStatus::kTooSmall,
       msg::FormatMessage(msg::kDimensionsTooSmall, 1, 20)},
      {"good.bmp", "out.gif", ConversionEnd::kFailed, RunStatus::kWriteFailed,
       msg::kUnknownOutputFormat},
      {"good.bmp", "nofolder/out.bmp", ConversionEnd::kFailed, RunStatus::kWriteFailed,
       FileFailure(msg::kWhileCreating, Path("nofolder/out.bmp"), ENOENT)},
      {"bad.jpg", "out.bmp", ConversionEnd::kFailed, RunStatus::kNoInputFile,
       "Not a JPEG file: starts with 0x42 0x4d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    sink_.texts.clear();
    Conversion conversion(Settings(c.input, c.output));
    EXPECT_EQ(conversion.Run(), c.end);
    EXPECT_EQ(conversion.report().status(), c.status);
    EXPECT_EQ(sink_.texts, std::vector<std::string>{c.shown});
    EXPECT_EQ(conversion.report().errors(), std::vector<std::string>{c.shown});
    EXPECT_FALSE(fs::exists(Path(c.output)));
  }
}

// A codec's fatal error is one conversion's failure: kept for a caller that
// tells it itself, and the conversion goes no further.
TEST_F(ConversionTest, FatalCodecErrorIsKeptForTheCallerWhenAsked) {
  WritePicture(Path("in.bmp"), 30, 20, 4);
  WriteFile(Path("bad.jpg"), {'B', 'M', 1, 2, 3, 4});
  for (const char* input : {"bad.jpg", "in.bmp"}) {
    SCOPED_TRACE(input);
    // The second writes a JPEG too wide for the library.
    ConversionSettings s = Settings(input, "out.jpg", 70000, 10);
    s.fitWidth = true;
    s.fitHeight = true;
    s.bestFit = false;
    s.showFatalErrors = false;
    Conversion conversion(s);
    StepRecorder steps;
    conversion.SetObserver(&steps);
    sink_.texts.clear();

    EXPECT_EQ(conversion.Run(), ConversionEnd::kFailed);

    EXPECT_TRUE(conversion.report().fatal());
    EXPECT_FALSE(conversion.report().fatalText().empty());
    EXPECT_EQ(conversion.report().status(), RunStatus::kNoInputFile);
    EXPECT_TRUE(sink_.texts.empty());
    // No step after the failing one: none after the read, no "written".
    const std::vector<std::string> none;
    const std::vector<std::string> upToTheWrite = {"read", "size 70000x10", "wait", "resized",
                                                   "processed"};
    EXPECT_EQ(steps.steps, std::string(input) == "bad.jpg" ? none : upToTheWrite);
    EXPECT_FALSE(fs::exists(Path("out.jpg")));
  }
}

TEST_F(ConversionTest, QuestionsComeBeforeTheWriteAndNoWritesNothing) {
  WritePicture(Path("in.bmp"), 30, 20, 5);
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    const char* name;
    bool confirmSave;
    bool warnOnOverwrite;
    bool outputExists;
    std::vector<bool> answers;  // in the order the questions come
    std::vector<std::string> asked;
    bool written;
  };
  const std::string save = msg::FormatMessage(msg::kAskSave, Path("out.bmp").c_str());
  const std::string over = msg::FormatMessage(msg::kAskOverwrite, Path("out.bmp").c_str());
  const Case cases[] = {
      {"no questions", false, false, true, {}, {}, true},
      {"save yes", true, false, false, {true}, {save}, true},
      {"save no", true, false, true, {false}, {save}, false},
      {"overwrite of a new file is not asked", false, true, false, {}, {}, true},
      {"overwrite yes", false, true, true, {true}, {over}, true},
      {"overwrite no", false, true, true, {false}, {over}, false},
      {"save no asks no more", true, true, true, {false}, {save}, false},
      {"both yes", true, true, true, {true, true}, {save, over}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("out.bmp"));
    if (c.outputExists) WriteFile(Path("out.bmp"), old);
    ConversionSettings s = Settings("in.bmp", "out.bmp");
    s.confirmSave = c.confirmSave;
    s.warnOnOverwrite = c.warnOnOverwrite;
    std::vector<std::string> asked;
    s.ask = [&](Question question, const std::string& text) {
      EXPECT_EQ(question, text == save ? Question::kSave : Question::kOverwrite);
      asked.push_back(text);
      return asked.size() <= c.answers.size() && c.answers[asked.size() - 1];
    };
    Conversion conversion(s);
    EXPECT_EQ(conversion.Run(), c.written ? ConversionEnd::kWritten : ConversionEnd::kDeclined);
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(conversion.report().ok());  // No is a choice, not a failure
    const Bytes now = ReadFile(Path("out.bmp"));
    if (c.written) {
      EXPECT_NE(now, old);
    } else if (c.outputExists) {
      EXPECT_EQ(now, old);
    }
  }
  // Without a way to ask, the answer is No.
  ConversionSettings s = Settings("in.bmp", "unasked.bmp");
  s.confirmSave = true;
  Conversion conversion(s);
  EXPECT_EQ(conversion.Run(), ConversionEnd::kDeclined);
  EXPECT_FALSE(fs::exists(Path("unasked.bmp")));
}

// The question is asked for a file the write would replace, however it is
// reached and whether or not it can be read; never for what the write
// refuses, which must not be opened either (a named pipe would wait).
TEST_F(ConversionTest, OverwriteIsAskedForEveryFileTheWriteWouldReplace) {
  WritePicture(Path("in.bmp"), 30, 20, 8);
  struct Case {
    const char* output;
    bool asked;
    ConversionEnd end;  // answering Yes
  };
  const Case cases[] = {
      {"plain.bmp", true, ConversionEnd::kWritten},
      {"unreadable.bmp", true, ConversionEnd::kWritten},
      {"link.bmp", true, ConversionEnd::kWritten},
      {"dangling.bmp", false, ConversionEnd::kWritten},
      {"folder.bmp", false, ConversionEnd::kFailed},
      {"pipe.bmp", false, ConversionEnd::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    const auto out = [&](const std::string& name) { return Path("out/" + name); };
    WriteFile(out("plain.bmp"), {'o', 'l', 'd'});
    WriteFile(out("unreadable.bmp"), {'o', 'l', 'd'});
    ::chmod(out("unreadable.bmp").c_str(), 0200);  // unreadable but for root
    WriteFile(out("target.bmp"), {'o', 'l', 'd'});
    fs::create_symlink("target.bmp", out("link.bmp"));
    fs::create_symlink("new.bmp", out("dangling.bmp"));
    fs::create_directory(out("folder.bmp"));
    ASSERT_EQ(::mkfifo(out("pipe.bmp").c_str(), 0600), 0);
    ConversionSettings s = Settings("in.bmp", std::string("out/") + c.output);
    s.warnOnOverwrite = true;
    std::vector<std::string> asked;
    s.ask = [&](Question, const std::string& text) {
      asked.push_back(text);
      return true;
    };
    Conversion conversion(s);
    EXPECT_EQ(conversion.Run(), c.end);
    EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
  }
}

// A file that ends before its picture, converted onto itself, would be
// replaced by the part that was read: it is kept and fails. Written to
// another file, the part read goes on.
TEST_F(ConversionTest, CutOffFileIsNotConvertedOntoItself) {
  struct Case {
    const char* what;
    const char* input;
    const char* output;  // "=" for the input itself
    bool cutOff;
    ConversionEnd end;
    bool stream = false;  // rows handed to the row pass as they are read
  };
  const Case cases[] = {
      {"cut-off TGA in place", "cut.tga", "=", true, ConversionEnd::kFailed},
      // Large enough to be decoded in bands on several threads.
      {"cut-off large JPEG in place", "bigcut.jpg", "=", true, ConversionEnd::kFailed},
      {"cut-off large JPEG streamed in place", "bigcut.jpg", "=", true, ConversionEnd::kFailed,
       true},
      {"cut-off TGA streamed in place", "cut.tga", "=", true, ConversionEnd::kFailed, true},
      {"cut-off JPEG in place", "cut.jpg", "=", true, ConversionEnd::kFailed},
      {"through a link to itself", "cut.tga", "link.tga", true, ConversionEnd::kFailed},
      {"through a second name of it", "cut.tga", "hard.tga", true, ConversionEnd::kFailed},
      {"cut-off TGA to another file", "cut.tga", "other.tga", true, ConversionEnd::kWritten},
      {"cut-off JPEG to another file", "cut.jpg", "other.bmp", true, ConversionEnd::kWritten},
      {"whole TGA in place", "whole.tga", "=", false, ConversionEnd::kWritten},
      {"whole JPEG in place", "whole.jpg", "=", false, ConversionEnd::kWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"cut.tga", "cut.jpg", "whole.tga", "whole.jpg", "link.tga", "hard.tga",
                             "other.tga", "other.bmp", "bigwhole.jpg", "bigcut.jpg"}) {
      fs::remove(Path(name));
    }
    WritePicture(Path("whole.tga"), 60, 40, 9);
    WritePicture(Path("whole.jpg"), 64, 48, 9);
    WritePicture(Path("bigwhole.jpg"), 1200, 900, 9);
    for (const char* stem : {"", "big"}) {
      for (const char* ext : {"tga", "jpg"}) {
        const std::string whole = std::string(stem) + "whole." + ext;
        if (!fs::exists(Path(whole))) continue;
        Bytes bytes = ReadFile(Path(whole));
        bytes.resize(bytes.size() * 2 / 3);
        WriteFile(Path(std::string(stem) + "cut." + ext), bytes);
      }
    }
    fs::create_symlink("cut.tga", Path("link.tga"));
    fs::create_hard_link(Path("cut.tga"), Path("hard.tga"));
    const Bytes before = ReadFile(Path(c.input));
    const std::string output = std::string(c.output) == "=" ? c.input : c.output;
    sink_.texts.clear();
    ConversionSettings settings = Settings(c.input, output);
    settings.streamSource = c.stream;
    Conversion conversion(settings);
    EXPECT_EQ(conversion.Run(), c.end);
    EXPECT_EQ(conversion.report().inputCutOff(), c.cutOff);
    if (c.end == ConversionEnd::kFailed) {
      EXPECT_EQ(conversion.report().status(), RunStatus::kReadFailed);
      EXPECT_EQ(sink_.texts, std::vector<std::string>{
                                 msg::FormatMessage(msg::kCutOffKept, Path(c.input).c_str())});
      EXPECT_EQ(ReadFile(Path(c.input)), before);
    } else {
      EXPECT_TRUE(conversion.report().ok());
      EXPECT_TRUE(sink_.texts.empty());
      EXPECT_NE(ReadFile(Path(output)), before);
    }
  }
}

// A named pipe is read once, to its end, by a conversion: it converts as the
// file it carries would, and no writer, a silent one or an endless one makes
// it wait for ever. What it sends is measured like a file's length.
TEST_F(ConversionTest, NamedPipeInputConvertsLikeTheFileItCarries) {
  ::signal(SIGPIPE, SIG_IGN);  // a writer cut short must not end the test
  SetStreamLimitsForTesting(200000, 300);
  for (const char* ext : {"bmp", "tga", "jpg"}) {
    const std::string name = std::string("picture.") + ext;
    WritePicture(Path(name), 90, 70, 10);
    Conversion reference(Settings(name, std::string("reference-") + ext + ".bmp"));
    ASSERT_EQ(reference.Run(), ConversionEnd::kWritten);
  }
  Bytes dense(20, 0);  // an uncompressed TGA header claiming 65535 x 65535
  dense[2] = 2;
  dense[12] = dense[13] = dense[14] = dense[15] = 0xFF;
  dense[16] = 24;
  enum class Writer { kNone, kAll, kPartThenStall };
  struct Case {
    const char* what;
    const char* ext;
    Writer writer;
    Bytes bytes;  // what the writer sends; the picture file when empty
    RunStatus status;
    std::string shown;  // the one error, "%s" standing for the pipe
  };
  const Bytes endless(300000, 'B');
  const Case cases[] = {
      {"BMP", "bmp", Writer::kAll, {}, RunStatus::kOk, ""},
      {"TGA", "tga", Writer::kAll, {}, RunStatus::kOk, ""},
      {"JPEG", "jpg", Writer::kAll, {}, RunStatus::kOk, ""},
      {"a writer that sends nothing", "bmp", Writer::kAll, Bytes{}, RunStatus::kInputEmpty,
       msg::kInputEmpty},
      {"no writer",
       "bmp",
       Writer::kNone,
       {},
       RunStatus::kCannotOpen,
       msg::FormatMessage(msg::kErrorOpeningStream, "%s",
                          "nothing came through it for 300 milliseconds")},
      {"a writer that stops",
       "bmp",
       Writer::kPartThenStall,
       {},
       RunStatus::kCannotOpen,
       msg::FormatMessage(msg::kErrorOpeningStream, "%s",
                          "nothing came through it for 300 milliseconds")},
      {"more than a stream may send", "bmp", Writer::kAll, endless, RunStatus::kCannotOpen,
       msg::FormatMessage(msg::kErrorOpeningStream, "%s", "it sends more than 200000 bytes")},
      {"a tiny file claiming a huge picture", "tga", Writer::kAll, dense, RunStatus::kReadFailed,
       msg::kMemoryAllocationError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pipe = Path(std::string("pipe.") + c.ext);
    fs::remove(pipe);
    fs::remove(Path("out.bmp"));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const bool picture = c.status == RunStatus::kOk;
    const Bytes bytes = picture ? ReadFile(Path(std::string("picture.") + c.ext)) : c.bytes;
    std::thread writer;
    if (c.writer != Writer::kNone) {
      writer = std::thread([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        if (fd < 0) return;
        const size_t sent = c.writer == Writer::kAll ? bytes.size() : bytes.size() / 2;
        if (::write(fd, bytes.data(), sent) < 0) {
          // refused part-way: the reader has had enough
        }
        if (c.writer == Writer::kPartThenStall)
          std::this_thread::sleep_for(std::chrono::seconds(1));
        ::close(fd);
      });
    }
    ConversionSettings s = Settings(std::string("pipe.") + c.ext, "out.bmp");
    s.deleteOriginal = true;  // never a pipe
    sink_.texts.clear();
    Conversion conversion(s);
    const auto start = std::chrono::steady_clock::now();
    const ConversionEnd end = conversion.Run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (writer.joinable()) writer.join();
    EXPECT_EQ(conversion.report().status(), c.status);
    if (picture) {
      EXPECT_EQ(end, ConversionEnd::kWritten);
      EXPECT_TRUE(sink_.texts.empty());
      EXPECT_EQ(ReadFile(Path("out.bmp")),
                ReadFile(Path(std::string("reference-") + c.ext + ".bmp")));
    } else {
      std::string shown = c.shown;
      if (shown.find("%s") != std::string::npos) shown.replace(shown.find("%s"), 2, pipe);
      EXPECT_EQ(sink_.texts, std::vector<std::string>{shown});
      EXPECT_FALSE(fs::exists(Path("out.bmp")));
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(pipe)));
  }
  SetStreamLimitsForTesting(-1, -1);
}

TEST_F(ConversionTest, DeleteOriginalSparesAnInputThatIsTheOutput) {
  WritePicture(Path("a.bmp"), 30, 20, 6);
  WritePicture(Path("b.bmp"), 30, 20, 7);
  const Bytes before = ReadFile(Path("b.bmp"));
  // Another file: the input goes.
  ConversionSettings other = Settings("a.bmp", "a-small.tga");
  other.deleteOriginal = true;
  Conversion first(other);
  EXPECT_EQ(first.Run(), ConversionEnd::kWritten);
  EXPECT_FALSE(fs::exists(Path("a.bmp")));
  EXPECT_TRUE(fs::exists(Path("a-small.tga")));
  // The same file under another spelling: it is converted in place and stays.
  ConversionSettings same = Settings("b.bmp", "b.bmp");
  same.outputPath = (dir_ / "." / "b.bmp").string();
  same.deleteOriginal = true;
  Conversion second(same);
  EXPECT_EQ(second.Run(), ConversionEnd::kWritten);
  ASSERT_TRUE(fs::exists(Path("b.bmp")));
  EXPECT_NE(ReadFile(Path("b.bmp")), before);
}

// A plan sees the source and the size rule's size, may change the size and
// name the output, or stop the conversion with nothing written.
TEST_F(ConversionTest, PlanNamesTheOutputChangesTheSizeOrStops) {
  WritePicture(Path("in.bmp"), 80, 40, 8);
  WritePicture(Path("keep.bmp"), 80, 40, 9);
  ConversionSettings s = Settings("in.bmp", "", 40, 30);
  s.outputPath.clear();  // named by the plan
  s.deleteOriginal = true;
  OutputPlan seen;
  s.planOutput = [&](OutputPlan& plan) {
    seen = plan;
    plan.size = {plan.sourceWidth / 4, plan.sourceHeight / 4};
    plan.outputPath = Path(msg::FormatMessage("in-%dx%d.tga", plan.size.width, plan.size.height));
    return true;
  };
  Conversion named(s);
  StepRecorder steps;
  named.SetObserver(&steps);
  EXPECT_EQ(named.Run(), ConversionEnd::kWritten);
  EXPECT_EQ(seen.sourceWidth, 80);
  EXPECT_EQ(seen.sourceHeight, 40);
  EXPECT_EQ(seen.size, (OutputSize{40, 20}));
  EXPECT_EQ(seen.outputPath, "");
  EXPECT_EQ(named.settings().outputPath, Path("in-20x10.tga"));
  EXPECT_EQ(named.outputSize(), (OutputSize{20, 10}));
  EXPECT_EQ(steps.steps[1], "size 20x10");  // observers see the planned size
  EXPECT_EQ(ReadFile(Path("in-20x10.tga")).size(), 18u + 3 * 20 * 10);
  EXPECT_FALSE(fs::exists(Path("in.bmp")));

  // Stopped: nothing written, the input kept, no failure.
  ConversionSettings stop = Settings("keep.bmp", "keep.tga");
  stop.deleteOriginal = true;
  stop.planOutput = [](OutputPlan&) { return false; };
  Conversion stopped(stop);
  EXPECT_EQ(stopped.Run(), ConversionEnd::kStopped);
  EXPECT_TRUE(stopped.report().ok());
  EXPECT_FALSE(fs::exists(Path("keep.tga")));
  EXPECT_TRUE(fs::exists(Path("keep.bmp")));

  // A planned name that no folder can hold fails as a given one does.
  ConversionSettings tooLong = Settings("keep.bmp", "");
  tooLong.outputPath.clear();
  tooLong.planOutput = [&](OutputPlan& plan) {
    plan.outputPath = Path(std::string(300, 'n') + ".bmp");
    return true;
  };
  Conversion refused(tooLong);
  EXPECT_EQ(refused.Run(), ConversionEnd::kFailed);
  EXPECT_EQ(refused.report().status(), RunStatus::kWriteFailed);
}

// The writer may be another than the name says: the input's format or one
// named; the JPEG quality changes only a JPEG, and 75 is the default's bytes.
TEST_F(ConversionTest, WriterAndQualityOfTheSettings) {
  WritePicture(Path("in.tga"), 60, 40, 10);
  const auto convert = [&](OutputWriter writer, const char* output, int quality = 75) {
    ConversionSettings s = Settings("in.tga", output);
    s.writer = writer;
    s.quality = quality;
    Conversion conversion(s);
    EXPECT_EQ(conversion.Run(), ConversionEnd::kWritten) << output;
    return ReadFile(Path(output));
  };
  const Bytes tga = convert(OutputWriter::kByName, "named.tga");
  const Bytes jpeg = convert(OutputWriter::kByName, "named.jpg");
  const Bytes bmp = convert(OutputWriter::kByName, "named.bmp");
  EXPECT_EQ(convert(OutputWriter::kAsInput, "as-input"), tga);
  EXPECT_EQ(convert(OutputWriter::kJpeg, "j.bmp"), jpeg);
  EXPECT_EQ(convert(OutputWriter::kBmp, "b.jpeg"), bmp);
  EXPECT_EQ(convert(OutputWriter::kTga, "t.jpg"), tga);
  EXPECT_EQ(convert(OutputWriter::kJpeg, "q75.jpg", 75), jpeg);
  const Bytes coarse = convert(OutputWriter::kJpeg, "q20.jpg", 20);
  EXPECT_NE(coarse, jpeg);
  EXPECT_LT(coarse.size(), jpeg.size());
  EXPECT_EQ(convert(OutputWriter::kTga, "q20.tga", 20), tga);
}

// Conversions share nothing: many at once on threads give, file for file,
// the bytes that each gives alone.
TEST_F(ConversionTest, ManyConversionsOnThreadsEqualEachRunAlone) {
  struct Job {
    const char* input;
    int32_t width, height;
    const char* output;
    uint32_t targetWidth, targetHeight;
    bool filter;
  };
  const Job jobs[] = {
      {"a.bmp", 120, 90, "a.bmp", 64, 48, false},  // in place
      {"b.bmp", 37, 53, "b.jpg", 200, 300, true},  // enlarged
      {"c.tga", 90, 60, "c.bmp", 31, 17, true},    {"d.tga", 64, 64, "d.tga", 64, 64, false},
      {"e.jpg", 160, 120, "e.bmp", 50, 40, false}, {"f.jpg", 33, 77, "f.tga", 99, 20, true},
      {"g.bmp", 250, 10, "g.jpg", 25, 25, true},   {"h.jpg", 48, 48, "h.jpg", 300, 300, false},
      {"i.tga", 2, 2, "i.bmp", 9, 9, true},        {"j.bmp", 301, 199, "j.tga", 150, 100, false},
  };
  const size_t n = std::size(jobs);
  const auto settingsFor = [&](size_t i, const std::string& round) {
    const Job& j = jobs[i];
    ConversionSettings s;
    s.inputPath = Path(round + "/" + j.input);
    s.outputPath = Path(round + "/" + j.output);
    s.targetWidth = j.targetWidth;
    s.targetHeight = j.targetHeight;
    s.filter = j.filter ? &kernel_ : nullptr;
    return s;
  };
  const auto makeInputs = [&](const std::string& round) {
    fs::create_directory(dir_ / round);
    for (size_t i = 0; i < n; ++i) {
      WritePicture(Path(round + "/" + jobs[i].input), jobs[i].width, jobs[i].height,
                   static_cast<int>(i));
    }
  };

  makeInputs("alone");
  for (size_t i = 0; i < n; ++i) {
    Conversion conversion(settingsFor(i, "alone"));
    ASSERT_EQ(conversion.Run(), ConversionEnd::kWritten) << jobs[i].input;
  }
  for (const std::string round : {"together1", "together2", "together3"}) {
    makeInputs(round);
    std::vector<ConversionEnd> ends(n);
    std::vector<RunStatus> statuses(n);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        Conversion conversion(settingsFor(i, round));
        ends[i] = conversion.Run();
        statuses[i] = conversion.report().status();
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(round + "/" + jobs[i].input);
      EXPECT_EQ(ends[i], ConversionEnd::kWritten);
      EXPECT_EQ(statuses[i], RunStatus::kOk);
      const Bytes alone = ReadFile(Path(std::string("alone/") + jobs[i].output));
      ASSERT_FALSE(alone.empty());
      EXPECT_EQ(ReadFile(Path(round + "/" + jobs[i].output)), alone);
    }
  }
}

// Everything a conversion shows of itself: its end, status and messages,
// the observer's steps and positions, what went to standard error and the
// file it wrote.
struct RunTrace {
  ConversionEnd end = ConversionEnd::kNoInput;
  RunStatus status = RunStatus::kOk;
  std::vector<std::pair<MessageKind, std::string>> messages;
  std::vector<std::string> steps;
  std::vector<int> positions;
  std::string stderrText;
  Bytes output;
  bool sourceHeld = false;  // SourceImage has pixels after the run
  bool operator==(const RunTrace&) const = default;
};

// A streamed source gives what a source read whole gives, at every thread
// count: JPEG in bands and on one thread, grey, cut off, fatal and too
// small; BMP bottom-up whole and cut off; TGA in either row order, cut off;
// enlarging, filtering, and an intermediate picture that cannot be had;
// photos kept, stripped, turned upright (read whole) or left as stored; a
// size kept from growing, outputs named by their size, a plan that changes
// the size, one that ends the conversion and a name refused.
TEST_F(ConversionTest, StreamedSourceConvertsAsASourceReadWhole) {
  WritePicture(Path("big.jpg"), 1200, 900, 5);
  WritePicture(Path("small.jpg"), 300, 200, 6);
  WritePicture(Path("narrow.jpg"), 1, 90, 7);
  WritePicture(Path("big.bmp"), 1100, 700, 8);
  WritePicture(Path("big.tga"), 1000, 600, 9);
  const Bytes jpeg = ReadFile(Path("big.jpg"));
  WriteFile(Path("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  // A second start of image in the entropy data: fatal.
  Bytes fatal(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  fatal.insert(fatal.end(), {0xFF, 0xD8, 0xFF, 0xD8});
  WriteFile(Path("fatal.jpg"), fatal);
  const Bytes bmp = ReadFile(Path("big.bmp"));
  WriteFile(Path("cut.bmp"), Bytes(bmp.begin(), bmp.end() - 5000));
  Bytes tga = ReadFile(Path("big.tga"));
  WriteFile(Path("cut.tga"), Bytes(tga.begin(), tga.begin() + tga.size() / 3 + 7));
  tga[17] &= ~0x20;  // the same rows, bottom row first
  WriteFile(Path("bottom.tga"), tga);
  {
    // A grey JPEG, which the reader converts row by row.
    Bytes samples(700 * 500);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<uint8_t>((i % 700) ^ (i / 700));
    WriteFile(Path("grey.jpg"), testing::EncodeJpeg(700, 500, 1, samples, JCS_GRAYSCALE));
  }

  // Photos: upright already, with a profile, EXIF and XMP to keep; stored
  // sideways (turned upright, which reads whole, or left with its tag).
  const auto photo = [](int orientation) {
    return testing::JpegWithMarkers(
        640, 480,
        {{JPEG_APP0 + 1,
          testing::ExifMarkerData(testing::MakeExif({.orientation = orientation}).bytes)},
         {JPEG_APP0 + 1, testing::XmpMarkerData("<x:xmpmeta tiff:Orientation=\"6\"/>")},
         {JPEG_APP0 + 2, testing::IccMarkerData(1, 1, testing::Noise(900, 3))}});
  };
  WriteFile(Path("upright.jpg"), photo(1));
  WriteFile(Path("sideways.jpg"), photo(6));

  // What the conversion is asked besides the size and the filter.
  enum class Plan {
    kNone,
    kNameBySize,      // outputPathFor names the output by the result's size
    kPlanNameBySize,  // planOutput does, and changes the size
    kPlanStop,        // planOutput ends the conversion
    kBadName,         // outputPathFor gives a name no folder holds
  };
  const PhotoOptions kept{.keepMetadata = true};
  const PhotoOptions asStored{.autoOrient = false, .keepMetadata = true};
  struct Case {
    const char* input;
    const char* output;
    uint32_t w, h;
    bool filter;
    int64_t allocationLimit;  // -1: none
    std::optional<PhotoOptions> photo = std::nullopt;
    bool shrinkOnly = false;
    Plan plan = Plan::kNone;
    bool readsWhole = false;  // a streamed run still fills SourceImage
  };
  const Case cases[] = {
      {"big.jpg", "out.jpg", 400, 300, false, -1},
      {"small.jpg", "out.bmp", 100, 100, false, -1},
      {"grey.jpg", "out.jpg", 350, 350, false, -1},
      {"small.jpg", "out.bmp", 800, 600, true, -1},
      // The source fits, the enlarged intermediate picture does not.
      {"small.jpg", "out.bmp", 800, 600, false, 300000, std::nullopt, false, Plan::kNone, true},
      {"cut.jpg", "out.bmp", 300, 300, false, -1},
      {"fatal.jpg", "out.bmp", 300, 300, false, -1},
      {"narrow.jpg", "out.bmp", 300, 300, false, -1, std::nullopt, false, Plan::kNone, true},
      {"big.bmp", "out.bmp", 333, 333, false, -1},
      {"cut.bmp", "out.bmp", 333, 333, false, -1},
      {"big.tga", "out.tga", 250, 250, true, -1},
      {"bottom.tga", "out.tga", 250, 250, false, -1},
      {"cut.tga", "out.tga", 250, 250, false, -1},
      {"upright.jpg", "out.jpg", 300, 300, false, -1, kept},
      {"upright.jpg", "out.jpg", 300, 300, true, -1, PhotoOptions::Stripped()},
      {"sideways.jpg", "out.jpg", 300, 300, false, -1, kept, false, Plan::kNone, true},
      {"sideways.jpg", "out.jpg", 300, 300, false, -1, asStored},
      {"sideways.jpg", "out.jpg", 300, 300, false, -1, kept, false, Plan::kPlanNameBySize, true},
      {"big.jpg", "out.jpg", 2000, 2000, false, -1, kept, true},
      {"big.bmp", "out.bmp", 2000, 2000, false, -1, std::nullopt, true},
      {"big.jpg", "out.jpg", 400, 300, false, -1, std::nullopt, true, Plan::kNameBySize},
      {"big.tga", "out.tga", 250, 250, false, -1, kept, false, Plan::kPlanNameBySize},
      {"upright.jpg", "out.jpg", 300, 300, false, -1, kept, false, Plan::kPlanStop},
      {"big.bmp", "out.bmp", 333, 333, false, -1, std::nullopt, false, Plan::kPlanStop},
      {"big.jpg", "out.jpg", 400, 300, false, -1, std::nullopt, false, Plan::kBadName},
      // Planned from the header, then read whole: the intermediate picture
      // cannot be had.
      {"small.jpg", "out.bmp", 800, 600, false, 300000, kept, false, Plan::kPlanNameBySize, true},
  };
  const auto run = [&](const Case& c, bool stream, int threads) {
    const int previous = SetThreadCount(threads);
    SetAllocationLimitForTesting(c.allocationLimit);
    fs::remove(Path(c.output));
    ConversionSettings s = Settings(c.input, c.output, c.w, c.h);
    s.streamSource = stream;
    if (c.filter) s.filter = &kernel_;
    s.photo = c.photo;
    s.shrinkOnly = c.shrinkOnly;
    std::string written = Path(c.output);
    const auto bySize = [&](OutputSize size) {
      written = Path("out-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     fs::path(c.output).extension().string());
      fs::remove(written);
      return written;
    };
    switch (c.plan) {
      case Plan::kNone:
        break;
      case Plan::kNameBySize:
        s.outputPathFor = bySize;
        break;
      case Plan::kPlanNameBySize:
        s.planOutput = [&](OutputPlan& plan) {
          plan.size = {plan.sourceWidth + 300, plan.sourceHeight / 4};
          plan.outputPath = bySize(plan.size);
          return true;
        };
        break;
      case Plan::kPlanStop:
        s.planOutput = [](OutputPlan&) { return false; };
        break;
      case Plan::kBadName:
        s.outputPathFor = [&](OutputSize) { return Path(std::string(300, 'n') + ".jpg"); };
        break;
    }
    Conversion conversion(s);
    StepRecorder steps;
    conversion.SetObserver(&steps);
    RunTrace trace;
    ::testing::internal::CaptureStderr();
    trace.end = conversion.Run();
    trace.stderrText = ::testing::internal::GetCapturedStderr();
    SetAllocationLimitForTesting(-1);
    SetThreadCount(previous);
    trace.status = conversion.report().status();
    for (const auto& m : conversion.report().messages())
      trace.messages.emplace_back(m.kind, m.text);
    trace.steps = steps.steps;
    trace.positions = steps.positions;
    trace.output = ReadFile(written);
    trace.sourceHeld = conversion.store().SourceImage.HasPixels();
    return trace;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + std::string(" -> ") + c.output);
    const RunTrace whole = run(c, false, 1);
    for (int threads : {1, 5}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const RunTrace streamed = run(c, true, threads);
      EXPECT_EQ(streamed.end, whole.end);
      EXPECT_EQ(streamed.status, whole.status);
      EXPECT_EQ(streamed.messages, whole.messages);
      EXPECT_EQ(streamed.steps, whole.steps);
      EXPECT_EQ(streamed.positions, whole.positions);
      EXPECT_EQ(streamed.stderrText, whole.stderrText);
      EXPECT_TRUE(streamed.output == whole.output);
      EXPECT_EQ(streamed.sourceHeld, c.readsWhole && whole.sourceHeld);
    }
  }
}

// A PNG whose opacity runs from clear to opaque across the picture, with a
// clear band and an opaque one, over colour that differs row by row.
void WriteAlphaPng(const fs::path& path, int32_t width, int32_t height) {
  ImageStore store;
  RasterImage& image = store.ResultImage;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBuffer(image.ByteCount());
  ASSERT_TRUE(image.HasPixels());
  ASSERT_TRUE(image.AllocateAlpha());
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    uint8_t* a = image.AlphaRow(y);
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x + y);
      row[3 * x + 1] = static_cast<uint8_t>(3 * y);
      row[3 * x + 2] = static_cast<uint8_t>(200 - x / 4);
      a[x] = y < height / 5 ? 0 : (y > height - 9 ? 255 : static_cast<uint8_t>(x * 255 / width));
    }
  }
  Report report;
  PngFormat png(store);
  ASSERT_TRUE(png.Write(path.string(), report)) << path;
}

// The hidden temporary files of writes in `dir` that are not finished.
int PendingWrites(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") ++count;
  }
  return count;
}

// What a run tells: its end, report, observer calls, standard error and the
// file it leaves; and whether its output was being written when the resize
// ended (a temporary file beside it then).
struct EncodedRun {
  ConversionEnd end = ConversionEnd::kNoInput;
  RunStatus status = RunStatus::kOk;
  std::vector<std::pair<MessageKind, std::string>> messages;
  std::vector<std::string> steps;
  std::vector<int> positions;
  std::string stderrText;
  Bytes output;
  int pendingAfterResize = 0;
  int pendingAfterRun = 0;
};

class PendingRecorder : public StepRecorder {
 public:
  explicit PendingRecorder(fs::path dir) : dir_(std::move(dir)) {}
  void OnResized(Conversion& c) override {
    StepRecorder::OnResized(c);
    pending = PendingWrites(dir_);
    if (onResized) onResized();
  }
  int pending = 0;
  std::function<void()> onResized;

 private:
  fs::path dir_;
};

EncodedRun RunEncoded(const ConversionSettings& s, int threads, const fs::path& dir,
                      int64_t diskBytes = -1, std::function<void()> onResized = nullptr) {
  const int previous = SetThreadCount(threads);
  AtomicOutputFile::SetFailAfterBytesForTesting(diskBytes);
  Conversion conversion(s);
  PendingRecorder steps(dir);
  steps.onResized = std::move(onResized);
  conversion.SetObserver(&steps);
  EncodedRun run;
  ::testing::internal::CaptureStderr();
  run.end = conversion.Run();
  run.stderrText = ::testing::internal::GetCapturedStderr();
  AtomicOutputFile::SetFailAfterBytesForTesting(-1);
  SetThreadCount(previous);
  run.status = conversion.report().status();
  for (const auto& m : conversion.report().messages()) run.messages.emplace_back(m.kind, m.text);
  run.steps = steps.steps;
  run.positions = steps.positions;
  if (fs::exists(s.outputPath)) run.output = ReadFile(s.outputPath);
  run.pendingAfterResize = steps.pending;
  run.pendingAfterRun = PendingWrites(dir);
  return run;
}

void ExpectSameRun(const EncodedRun& run, const EncodedRun& sequential) {
  EXPECT_EQ(run.end, sequential.end);
  EXPECT_EQ(run.status, sequential.status);
  EXPECT_EQ(run.messages, sequential.messages);
  EXPECT_EQ(run.steps, sequential.steps);
  EXPECT_EQ(run.positions, sequential.positions);
  EXPECT_EQ(run.stderrText, sequential.stderrText);
  EXPECT_TRUE(run.output == sequential.output);
  EXPECT_EQ(run.pendingAfterRun, 0);
}

// On several threads a JPEG output is encoded while the column pass makes
// its rows (its temporary file is there once the resize ends); the file and
// everything the run tells are those of one thread, which encodes after the
// resize: reducing and enlarging, odd sizes, a streamed or a whole source,
// opacity laid over white, a photo's metadata kept at another quality, and
// the writer chosen by the input's format.
TEST_F(ConversionTest, JpegEncodedAsTheColumnsAreMadeEqualsTheWriteAfterThem) {
  WritePicture(Path("big.jpg"), 1200, 900, 5);
  WritePicture(Path("small.jpg"), 300, 200, 6);
  WritePicture(Path("odd.bmp"), 1001, 667, 7);
  WriteAlphaPng(Path("alpha.png"), 641, 481);
  WriteFile(Path("photo.jpg"),
            testing::JpegWithMarkers(
                640, 480,
                {{JPEG_APP0 + 1, testing::ExifMarkerData(testing::MakeExif({}).bytes)},
                 {JPEG_APP0 + 2, testing::IccMarkerData(1, 1, testing::Noise(900, 3))}}));
  struct Case {
    const char* input;
    const char* output;
    uint32_t w, h;
    std::optional<PhotoOptions> photo = std::nullopt;
    int quality = 75;
    OutputWriter writer = OutputWriter::kByName;
  };
  const Case cases[] = {
      {"big.jpg", "out.jpg", 400, 300},
      {"small.jpg", "out.jpg", 800, 600},
      {"odd.bmp", "out.jpeg", 333, 333},
      {"odd.bmp", "out.jpg", 1003, 1003},
      {"alpha.png", "out.jpg", 300, 300},
      {"alpha.png", "out.jpg", 900, 700},
      {"photo.jpg", "out.jpg", 317, 317, PhotoOptions{.keepMetadata = true}, 90},
      {"big.jpg", "out.bin", 250, 250, std::nullopt, 75, OutputWriter::kAsInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + std::string(" -> ") + c.output + " " + std::to_string(c.w));
    ConversionSettings s = Settings(c.input, c.output, c.w, c.h);
    s.photo = c.photo;
    s.quality = c.quality;
    s.writer = c.writer;
    fs::remove(s.outputPath);
    const EncodedRun sequential = RunEncoded(s, 1, dir_);
    ASSERT_EQ(sequential.end, ConversionEnd::kWritten);
    EXPECT_EQ(sequential.pendingAfterResize, 0);
    for (const bool stream : {false, true}) {
      for (const int threads : {2, 5, 15}) {
        SCOPED_TRACE(std::to_string(threads) + (stream ? " threads, streamed" : " threads"));
        s.streamSource = stream;
        fs::remove(s.outputPath);
        const EncodedRun run = RunEncoded(s, threads, dir_);
        ExpectSameRun(run, sequential);
        EXPECT_EQ(run.pendingAfterResize, 1);
      }
    }
  }
}

// Encoded while resizing or after, a failed write tells the same and leaves
// the old file whole with nothing beside it: a disk full at the header, in
// the rows or at the end, and a folder that is not there. Where a question
// could come before the write, or a filter runs, the output waits for the
// whole picture; an overwrite question that comes up only at the write (the
// file appeared meanwhile) is still asked, and a No leaves that file alone.
TEST_F(ConversionTest, EncodingWhileResizingFailsAndAsksAsTheWriteAfterIt) {
  WritePicture(Path("big.jpg"), 1200, 900, 5);
  const Bytes old = {'o', 'l', 'd'};
  ConversionSettings s = Settings("big.jpg", "out.jpg", 2400, 1800);
  s.streamSource = true;
  const int64_t size = static_cast<int64_t>(RunEncoded(s, 1, dir_).output.size());
  ASSERT_GT(size, 4 * 65536);  // the stream flushes every 64 KiB
  for (const int64_t diskBytes : {int64_t{0}, int64_t{400}, size / 2, size - 100}) {
    SCOPED_TRACE(diskBytes);
    WriteFile(s.outputPath, old);
    const EncodedRun sequential = RunEncoded(s, 1, dir_, diskBytes);
    ASSERT_EQ(sequential.end, ConversionEnd::kFailed);
    EXPECT_EQ(sequential.output, old);
    for (const int threads : {2, 5}) {
      const EncodedRun run = RunEncoded(s, threads, dir_, diskBytes);
      ExpectSameRun(run, sequential);
      EXPECT_EQ(run.pendingAfterResize, 1);
    }
  }
  {
    SCOPED_TRACE("no folder");
    ConversionSettings missing = Settings("big.jpg", "none/out.jpg", 900, 700);
    const EncodedRun sequential = RunEncoded(missing, 1, dir_);
    ASSERT_EQ(sequential.status, RunStatus::kWriteFailed);
    ExpectSameRun(RunEncoded(missing, 5, dir_), sequential);
  }

  const auto answered = [](std::vector<std::string>* asked, bool answer) {
    return [asked, answer](Question, const std::string& text) {
      asked->push_back(text);
      return answer;
    };
  };
  struct Case {
    const char* what;
    bool confirmSave, warnOnOverwrite, filter, answer;
    bool appears;  // the output appears while the picture is resized
    bool encodesEarly;
  };
  const Case cases[] = {
      {"save asked", true, false, false, true, false, false},
      {"save declined", true, false, false, false, false, false},
      {"overwrite asked", false, true, false, true, false, false},
      {"filtered", false, false, true, true, false, false},
      {"overwrite asked at the write", false, true, false, true, true, true},
      {"overwrite declined at the write", false, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto once = [&](int threads, std::vector<std::string>* asked) {
      fs::remove(s.outputPath);
      if (!c.appears) WriteFile(s.outputPath, old);
      ConversionSettings q = s;
      q.confirmSave = c.confirmSave;
      q.warnOnOverwrite = c.warnOnOverwrite;
      if (c.filter) q.filter = &kernel_;
      q.ask = answered(asked, c.answer);
      return RunEncoded(q, threads, dir_, -1, [&] {
        if (c.appears) WriteFile(s.outputPath, old);
      });
    };
    std::vector<std::string> askedAlone;
    std::vector<std::string> askedOnThreads;
    const EncodedRun sequential = once(1, &askedAlone);
    const EncodedRun run = once(5, &askedOnThreads);
    ExpectSameRun(run, sequential);
    EXPECT_EQ(askedOnThreads, askedAlone);
    EXPECT_EQ(askedAlone.empty(), !c.confirmSave && !c.warnOnOverwrite);
    EXPECT_EQ(run.pendingAfterResize, c.encodesEarly ? 1 : 0);
    if (!c.answer) {
      EXPECT_EQ(run.output, old);
    }
  }
}

}  // namespace
}  // namespace skalivo
