#include "app/file_notice.h"

#include <gtest/gtest.h>

#include "image/messages.h"

namespace skalivo {
namespace {

// Each message is known by its fixed text, a message that names a file by
// the text around the name, a library text by its beginning; the longest
// match wins and an unknown text has no words.
TEST(ReasonInWords, KnowsTheMessagesAsTheyAreShown) {
  struct Case {
    std::string message;
    std::string words;  // empty: none
  };
  const Case cases[] = {
      {msg::kBmpBadHeader, "The BMP header is damaged or of a kind Skalivo does not read."},
      {msg::kInputEof, "The file ends before the picture does: it is cut short."},
      {msg::kBmpHeaderEof, "The file ends inside its BMP header: it is cut short."},
      {msg::FormatMessage(msg::kErrorOpening, "/p/a b.jpg"),
       "The file cannot be opened: it does not exist, it is a folder, or it may not be read."},
      {msg::FormatMessage(msg::kJpegCouldNotOpenForWriting, "/p/x.jpg"),
       "The output cannot be created: its folder does not exist or may not be written to."},
      {msg::FormatMessage(msg::kCouldNotOpen, "/p/x.bmp"), "The file cannot be opened."},
      {msg::FormatMessage(msg::kDimensionsTooSmall, 1, 5),
       "The picture is smaller than 2 x 2 pixels, too small to be resampled."},
      {"Not a JPEG file: starts with 0x68 0x65",
       "The file is not a JPEG picture, though its name says it is."},
      {"JERR_BMP_BADHEADERX", ""},
      {"JERR_INPUT_EOF while reading something else", ""},
      {"Something nobody wrote", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ReasonInWords(c.message), c.words);
  }
}

TEST(FileNotice, NamesTheFileThenTheWordsThenTheProgramsText) {
  EXPECT_EQ(FileNotice(msg::kBmpBadDepth, "/pics/old.bmp"),
            "'/pics/old.bmp'\n\n" + ReasonInWords(msg::kBmpBadDepth) + "\n\nJERR_BMP_BADDEPTH");
  // The name is shown safely; a message without words keeps its own text.
  EXPECT_EQ(FileNotice("odd", "a\nb.jpg"), "'a\\nb.jpg'\n\nodd");
  // Without a file, the words and the text; the line feed a text ends with
  // is not shown.
  EXPECT_EQ(FileNotice(msg::FormatMessage(msg::kErrorOpening, "x"), ""),
            ReasonInWords(msg::kErrorOpening) + "\n\nError opening 'x'");
}

}  // namespace
}  // namespace skalivo
