/*
 * Finds a plain sentence for an error text and builds the text of the window's error boxes around
 * it. Match scores one table entry against the message by the length of the fixed text they share,
 * and ReasonInWords keeps the sentence with the highest score. FileNotice puts that sentence
 * between the file's name and the message itself, while DamagedFileNotice has one fixed sentence
 * and makes no look-up. The table is constant and nothing is kept between calls.
 */
#include "app/file_notice.h"

#include <algorithm>

#include "image/file_messages.h"
#include "image/messages.h"

namespace skalivo {

namespace {

// A message is known by its text, or for a message that names a file or a
// number, by the fixed text before the first "%".
struct Words {
  const char* message;
  const char* words;
  // Known by its beginning alone: the library adds details after it.
  bool byBeginning = false;
};

// The order of entries matters only for equal scores, where the earlier one wins. byBeginning has
// no effect on an entry with a "%", which Match treats as a format.
constexpr Words kWords[] = {
    {msg::kNoInputFile, "No input picture is named."},
    {msg::kDimensionsTooSmall,
     "The picture is smaller than 2 x 2 pixels, too small to be resampled."},
    {msg::kErrorOpening,
     "The file cannot be opened: it does not exist, it is a folder, or it may not be read."},
    {msg::kInputEmpty, "The file is empty."},
    {msg::kUngetcFailed, "The file's first byte could not be read."},
    {msg::kUnknownInputFormat,
     "The file is no picture that Skalivo reads (JPEG, BMP or TGA), or its name does not say "
     "which it is."},
    {msg::kUnknownOutputFormat,
     "No writer takes the output's name: end it with the extension of a format Skalivo writes, "
     "such as .jpg, .bmp or .tga."},
    {msg::kJpegCouldNotOpenForWriting,
     "The output cannot be created: its folder does not exist or may not be written to."},
    {msg::kCouldNotOpen, "The file cannot be opened."},
    {msg::kWhileCreating,
     "The output cannot be created: its folder does not exist or may not be written to."},
    {msg::kCouldNotWrite, "The output could not be written whole; the old file, if any, is kept."},
    {msg::kInputEof, "The file ends before the picture does: it is cut short."},
    {msg::kMemoryAllocationError, "There is not enough memory for the picture."},
    {msg::kBmpHeaderEof, "The file ends inside its BMP header: it is cut short."},
    {msg::kBmpNot, "The file starts like a BMP picture but is none."},
    {msg::kBmpBadHeader, "The BMP header is damaged or of a kind Skalivo does not read."},
    {msg::kBmpBadDepth,
     "The BMP picture has a colour depth Skalivo does not read (only 8 and 24 "
     "bits per pixel are read)."},
    {msg::kBmpBadPlanes, "The BMP header is damaged: it gives a wrong number of planes."},
    {msg::kBmpCompressed, "The BMP picture is compressed, which Skalivo does not read."},
    {msg::kBmpBadCmap, "The BMP picture's colour table is damaged."},
    {msg::kBmpNoMemory, "There is not enough memory for the picture."},
    {msg::kBmp8NoMemory, "There is not enough memory for the picture."},
    {msg::kBmpReadShort, "The file ends before the picture does: it is cut short."},
    {msg::kJpegTooManyScans, "The JPEG file has far more scans than any camera or program writes."},
    {msg::kTgaHeaderEof, "The file ends inside its TGA header: it is cut short."},
    {msg::kTgaBadParms, "The TGA header is damaged or of a kind Skalivo does not read."},
    {msg::kTgaBadCmap, "The TGA picture's colour map is damaged."},
    {msg::kTgaTooLarge, "The result is too large for a TGA file."},
    {msg::kResizeTmpBuf, "There is not enough memory to resize the picture."},
    {msg::kResizeImageO, "There is not enough memory for the resized picture."},
    {msg::kFilterTmpBuf, "There is not enough memory to filter the picture."},
    // The JPEG library's texts.
    {"Not a JPEG file", "The file is not a JPEG picture, though its name says it is.", true},
    {"Premature end of JPEG file", "The JPEG file is cut short.", true},
    {"Corrupt JPEG data", "The JPEG file is damaged.", true},
    {"Invalid JPEG file structure", "The JPEG file is damaged.", true},
    {"Bogus", "The JPEG file is damaged.", true},
    {"Huffman table", "The JPEG file is damaged.", true},
    {"Quantization table", "The JPEG file is damaged.", true},
    {"Unsupported marker", "The JPEG file is damaged.", true},
    {"Unsupported JPEG process", "The JPEG picture is of a kind the JPEG library does not read.",
     true},
    {"Unsupported color conversion", "The JPEG picture's colours are of a kind not read.", true},
    {"Maximum supported image dimension", "The picture is larger than JPEG allows.", true},
    {"Empty JPEG image", "The JPEG file holds no picture Skalivo can read.", true},
    {"Insufficient memory", "There is not enough memory for the picture.", true},
};

// Drops every line feed at the end, not just one. The result is a view into the caller's text,
// which must outlive it.
std::string_view WithoutLineFeeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
  // The length is tested first: with a shorter text the subtraction would wrap round and substr
  // would throw.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// How much of `message` the entry's fixed text covers, or 0 when the entry
// is not the message's. A format that names a file is known by its text
// before the name and after it ("couldn't open '%s' for writing").
size_t Match(const Words& entry, std::string_view message) {
  // The entry is trimmed here and `message` by ReasonInWords beforehand; a line feed left on one
  // side would make the whole-text comparison fail.
  const std::string_view format = WithoutLineFeeds(entry.message);
  const size_t percent = format.find('%');
  if (percent == std::string_view::npos) {
    if (entry.byBeginning) return StartsWith(message, format) ? format.size() : 0;
    // Whole-text entries must be equal, so a longer word that merely begins with a known one, such
    // as JERR_BMP_BADHEADERX, gets no words.
    return message == format ? format.size() : 0;
  }
  const std::string_view before = format.substr(0, percent);
  if (!StartsWith(message, before)) return 0;
  const size_t last = format.rfind('%');
  // Skips the last "%" and one conversion letter; a longer conversion such as %5d would leave a
  // piece in `after`. What stands between the first and the last "%" is not compared. The min
  // keeps substr in range when "%" is the last character.
  std::string_view after = format.substr(std::min(format.size(), last + 2));
  if (!after.empty() && after.front() == '\'') after.remove_prefix(1);
  if (!EndsWith(message, after)) return 0;
  // The added 1 keeps a match from scoring 0, which means no match. For "couldn't open '%s' for
  // writing" the score is 15 + 12 + 1 = 28, while a format that stops after the quoted name gets
  // 15 + 0 + 1 = 16 for the same message, so the more exact sentence wins.
  return before.size() + after.size() + 1;
}

}  // namespace

std::string ReasonInWords(std::string_view message) {
  message = WithoutLineFeeds(message);
  const char* best = nullptr;
  size_t bestLength = 0;
  for (const Words& entry : kWords) {
    const size_t length = Match(entry, message);
    if (length > bestLength) {
      best = entry.words;
      bestLength = length;
    }
  }
  // A std::string must not be built from a null pointer, so no match becomes an empty string,
  // which FileNotice reads as having no words.
  return best == nullptr ? std::string() : std::string(best);
}

std::string FileNotice(std::string_view message, const std::string& path) {
  std::string text;
  if (!path.empty()) text = "'" + ShownPath(path) + "'";
  const std::string words = ReasonInWords(message);
  // The blank line goes in only after a name, so a box without a path begins with the words
  // themselves; an unknown message with an empty path comes out alone.
  if (!words.empty()) text += text.empty() ? words : "\n\n" + words;
  // The program's own text, without the line feed some end with.
  if (!text.empty()) text += "\n\n";
  text += WithoutLineFeeds(message);
  return text;
}

// Unlike FileNotice, writes the quotes even for an empty path and adds `warning` just as it came,
// line feeds included.
std::string DamagedFileNotice(std::string_view warning, const std::string& path) {
  std::string text = "'" + ShownPath(path) + "'\n\n";
  text +=
      "The JPEG file is damaged or cut short: only part of it could be read, and what is missing "
      "is shown grey or coarse. Converting it writes the picture as it is shown.";
  text += "\n\n";
  text += warning;
  return text;
}

}  // namespace skalivo
