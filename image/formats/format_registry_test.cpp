/*
 * Checks how the registry maps a path to a format handler, for input and for output, and what each
 * call leaves in the report. The fixture ties one registry to a store, and a report to a sink that
 * collects the notices, so a test can compare handler, status and texts after a call. Input cases
 * write real files into a temporary folder, since content counts there; output cases pass only a
 * path. The tables are run with errors shown and with errors off, and only the texts may differ
 * between the two passes.
 */
#include "image/formats/format_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/error_report.h"
#include "image/formats/heif_format.h"
#include "image/formats/png_format.h"
#include "image/formats/webp_format.h"
#include "image/image_store.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::TempFolder;

enum class Handler { kNone, kBmp, kTga, kJpeg, kPng, kWebp, kHeif };

// Each test gets a fresh fixture, so no status or text carries over between tests. Within a test
// the rows share one report and one sink, which is why the loops reset both before each call.
class FormatRegistryTest : public ::testing::Test {
 protected:
  // Tells handlers apart by address, not by type: the registry must hand out the very objects its
  // accessors return. A pointer to some other object records a failure without ending the test.
  Handler Which(const ImageFormat* format) {
    if (format == nullptr) return Handler::kNone;
    if (format == &formats_.bmp()) return Handler::kBmp;
    if (format == &formats_.tga()) return Handler::kTga;
    if (format == &formats_.jpeg()) return Handler::kJpeg;
    if (format == &formats_.png()) return Handler::kPng;
    if (format == &formats_.webp()) return Handler::kWebp;
    if (format == &formats_.heif()) return Handler::kHeif;
    ADD_FAILURE() << "not one of the registry's handlers";
    return Handler::kNone;
  }

  // Counts the entries of Linux's /proc/self/fd. The iterator's own descriptor is counted too, so
  // the number means something only when compared with another call's.
  static int OpenDescriptors() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  // Members are built from top to bottom, so keep temp_ above dir_, whose initializer calls it,
  // and store_ above formats_, which takes it.
  ImageStore store_;
  FormatRegistry formats_{store_};
  RecordingSink sink_;
  Report report_{&sink_};
  TempFolder temp_;
  const std::string dir_ = temp_.path().string();
};

TEST_F(FormatRegistryTest, InputIsChosenByNameBeforeContent) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: the file does not exist
    Handler handler;
    RunStatus status;     // the status after the call; kTooSmall stands for "unchanged"
    std::string message;  // "%s" takes the path
  };
  const std::string jpeg = "\xFF\xD8\xFF\xE0";
  // The length is given because the bytes include zeros; built from the literal alone, the string
  // would end at the first one.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  const std::string webp = std::string(
      "RIFF\x10\0\0\0"
      "WEBPVP8 ",
      16);
  // The literal is split after \x18 because "f" is a hex digit and would be read as part of the
  // escape.
  const std::string heic = std::string(
      "\0\0\0\x18"
      "ftypheic",
      12);
  const std::string avif = std::string(
      "\0\0\0\x1C"
      "ftypavif",
      12);
  // The rows fix an order of precedence. A .tga or .jpg anywhere in the name beats a leading "B"
  // in the content, which beats .png: holiday.jpg.bmp holding "BM" goes to JPEG, Bold.png holding
  // "BM" to BMP. The name .bmp selects nothing by itself, so lower.bmp holding "bm" is unknown. An
  // empty file is refused even when its name would match, as empty.tga shows.
  const Case cases[] = {
      {"Picture.TGA", "not a picture", Handler::kTga, RunStatus::kTooSmall, ""},
      {"c:\\scans.tga\\photo.bmp", "BM", Handler::kTga, RunStatus::kTooSmall, ""},
      {"holiday.jpg.bmp", "BM", Handler::kJpeg, RunStatus::kTooSmall, ""},
      {"HOLIDAY.JPG", "x", Handler::kJpeg, RunStatus::kTooSmall, ""},
      {"notes.txt", "BM and some text", Handler::kBmp, RunStatus::kTooSmall, ""},
      {"picture", "B", Handler::kBmp, RunStatus::kTooSmall, ""},
      {"photo.jpeg", jpeg, Handler::kJpeg, RunStatus::kTooSmall, ""},
      // The names of the further formats, then their content.
      {"scan.JPE", "x", Handler::kJpeg, RunStatus::kTooSmall, ""},
      {"scan.jfif", "x", Handler::kJpeg, RunStatus::kTooSmall, ""},
      {"shot.PNG", "not checked", Handler::kPng, RunStatus::kTooSmall, ""},
      {"web.webp", jpeg, Handler::kWebp, RunStatus::kTooSmall, ""},
      {"phone.heic", "x", Handler::kHeif, RunStatus::kTooSmall, ""},
      {"phone.HEIF", "x", Handler::kHeif, RunStatus::kTooSmall, ""},
      {"new.avif", "x", Handler::kHeif, RunStatus::kTooSmall, ""},
      {"Bold.png", "BM", Handler::kBmp, RunStatus::kTooSmall, ""},  // a first "B" wins
      {"png.tga", png, Handler::kTga, RunStatus::kTooSmall, ""},
      {"a.png.gif", png, Handler::kPng, RunStatus::kTooSmall, ""},
      {"no-name-jpeg", jpeg, Handler::kJpeg, RunStatus::kTooSmall, ""},
      {"no-name-png", png, Handler::kPng, RunStatus::kTooSmall, ""},
      {"no-name-webp", webp, Handler::kWebp, RunStatus::kTooSmall, ""},
      {"no-name-heic", heic, Handler::kHeif, RunStatus::kTooSmall, ""},
      {"no-name-avif", avif, Handler::kHeif, RunStatus::kTooSmall, ""},
      {"short-png", "\x89PNG", Handler::kNone, RunStatus::kUnknownFormat, msg::kUnknownInputFormat},
      {"riff.wav",
       std::string("RIFF\x10\0\0\0"
                   "WAVEfmt ",
                   16),
       Handler::kNone, RunStatus::kUnknownFormat, msg::kUnknownInputFormat},
      {"movie.mp4",
       std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       Handler::kNone, RunStatus::kUnknownFormat, msg::kUnknownInputFormat},
      {"lower.bmp", "bm", Handler::kNone, RunStatus::kUnknownFormat, msg::kUnknownInputFormat},
      {"empty.bmp", "", Handler::kNone, RunStatus::kInputEmpty, msg::kInputEmpty},
      {"empty.tga", "", Handler::kNone, RunStatus::kInputEmpty, msg::kInputEmpty},
      {"missing.jpg", std::nullopt, Handler::kNone, RunStatus::kCannotOpen, msg::kErrorOpening},
  };
  const int descriptors = OpenDescriptors();
  for (const bool showErrors : {true, false}) {
    report_.SetShowErrors(showErrors);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (showErrors ? " (errors shown)" : " (errors off)"));
      const std::string path = dir_ + "/" + c.name;
      // The temporary stream closes at the end of this statement, so the bytes are on file before
      // detection and no descriptor stays open. Empty content still creates a file, unlike none.
      if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
      // No failing row expects this status, so finding it afterwards shows that the call set none.
      report_.SetStatus(RunStatus::kTooSmall);
      sink_.texts.clear();
      EXPECT_EQ(Which(formats_.DetectInputFormat(path, report_)), c.handler);
      EXPECT_EQ(report_.status(), c.status);
      // The whole list is compared, so a repeated notice fails as well as a missing one.
      std::vector<std::string> expected;
      if (showErrors && !c.message.empty())
        expected.push_back(msg::FormatMessage(c.message.c_str(), path.c_str()));
      EXPECT_EQ(sink_.texts, expected);
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);  // nothing left open
}

TEST_F(FormatRegistryTest, AFolderCannotBeOpenedAsInput) {
  const std::string folder = dir_ + "/shots.bmp";
  fs::create_directory(folder);
  // Starts from success so that the change to kCannotOpen is visible. Errors are not switched on
  // here; the expected text relies on a new report showing them.
  report_.SetStatus(RunStatus::kOk);
  EXPECT_EQ(formats_.DetectInputFormat(folder, report_), nullptr);
  EXPECT_EQ(report_.status(), RunStatus::kCannotOpen);
  EXPECT_EQ(sink_.texts,
            std::vector<std::string>{msg::FormatMessage(msg::kErrorOpening, folder.c_str())});
}

TEST_F(FormatRegistryTest, OutputIsChosenByTheExactExtension) {
  struct Case {
    const char* path;
    Handler handler;
  };
  // Unlike for input, only the end of the path counts: /some/dir.jpg/out.tga is TGA, and
  // out.bmp.txt is nothing. A bare .bmp is accepted, while a trailing space spoils the match.
  const Case cases[] = {
      {"out.JPG", Handler::kJpeg},
      {"OUT.Bmp", Handler::kBmp},
      {"out.tga", Handler::kTga},
      {"/some/dir.jpg/out.tga", Handler::kTga},
      {".bmp", Handler::kBmp},
      {"out.jpeg", Handler::kJpeg},
      {"out.PNG", Handler::kPng},
      {"out.webp", Handler::kWebp},
      {"out.heic", Handler::kNone},  // read only
      {"out.avif", Handler::kNone},
      {"out.jpe", Handler::kNone},
      {"out", Handler::kNone},
      {"out.", Handler::kNone},
      {"out.bmp.txt", Handler::kNone},
      {"out.bmp ", Handler::kNone},
      {"c:\\my.dir\\out", Handler::kNone},
      {"/home/me/my.dir/out", Handler::kNone},
  };
  for (const bool showErrors : {true, false}) {
    report_.SetShowErrors(showErrors);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.path << (showErrors ? " (errors shown)" : " (errors off)"));
      // A refused output leaves the status alone, so a caller can tell the refusal only by the
      // null result.
      report_.SetStatus(RunStatus::kUngetcFailed);
      sink_.texts.clear();
      EXPECT_EQ(Which(formats_.FormatForOutput(c.path, report_)), c.handler);
      EXPECT_EQ(report_.status(), RunStatus::kUngetcFailed);  // never changed for an output
      std::vector<std::string> expected;
      // This message is expected as it stands, without the path that the input messages are
      // formatted with.
      if (showErrors && c.handler == Handler::kNone) expected.push_back(msg::kUnknownOutputFormat);
      EXPECT_EQ(sink_.texts, expected);
    }
  }
}

}  // namespace
}  // namespace skalivo
