// Truevision Targa files: colour-mapped, true-colour and greyscale, raw or
// run-length encoded.
//
// Reading is split into two small strategy objects chosen once per file when
// the header has been read: a pixel reader that delivers the bytes of the next
// pixel (raw, or run-length decoded) and a row reader that turns a row of
// such pixels into blue, green, red bytes. The row loop only calls them.
#ifndef SKALIVO_IMAGE_FORMATS_TGA_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_TGA_FORMAT_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image_format.h"

namespace skalivo {

// The 18-byte file header as stored (multi-byte fields little-endian).
struct TgaHeader {
  uint8_t idLength = 0;      // bytes of the ID field after the header
  uint8_t colorMapType = 0;  // 0 or 1
  uint8_t imageType = 0;     // 1, 2, 3; 9, 10, 11 run-length encoded
  uint16_t colorMapFirstIndex = 0;
  uint16_t colorMapLength = 0;    // entries
  uint8_t colorMapEntrySize = 0;  // bits
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixelDepth = 0;  // bits
  uint8_t descriptor = 0;  // bit 5: top row first; bits 6, 7: interleaving
};

// Pixels a row reader asks for at once; its chunk buffer holds this many
// pixels of the largest size (4 bytes), so no row needs a buffer of its own.
inline constexpr int64_t kTgaChunkPixels = 1024;

// What one read keeps while it decodes a file. Reset at the start of every
// read; nothing in it outlives the read that filled it.
struct TgaDecodeState {
  FILE* file = nullptr;  // the open input, positioned at the next unread byte
  int64_t width = 0;
  int64_t height = 0;
  int pixelSize = 0;  // bytes per pixel, 1 to 4
  // 256 entries of blue, green, red. Entries the file does not hold (beyond
  // its colour-map length, or cut off by the end of the file) stay 0, so an
  // index that points at them gives black.
  std::array<uint8_t, 3 * 256> colorMap{};
  int colorMapLength = 0;
  // Run-length decoding: pixels still to repeat, and literal pixels still to
  // read after the current one (goes to -1 when a packet header is due).
  int repeatCount = 0;
  int literalCount = 0;
  std::array<uint8_t, 4> lastPixel{};
  // Where a row reader gathers the file's pixel bytes before converting them.
  std::array<uint8_t, 4 * kTgaChunkPixels> chunk{};
};

// Delivers the bytes of the file's pixels, one after another.
class TgaPixelReader {
 public:
  virtual ~TgaPixelReader() = default;

  // Fills `pixels` with up to `count` pixels of state.pixelSize bytes each,
  // reading the file in blocks where it can. Returns how many pixels were
  // complete; fewer than `count` means the file ended, and the reader must
  // not be asked again.
  [[nodiscard]] virtual int64_t ReadPixels(TgaDecodeState& state, uint8_t* pixels,
                                           int64_t count) = 0;
};

// Uncompressed pixel data (image types 1, 2 and 3).
class TgaRawPixelReader final : public TgaPixelReader {
 public:
  [[nodiscard]] int64_t ReadPixels(TgaDecodeState& state, uint8_t* pixels, int64_t count) override;
};

// Run-length encoded pixel data (image types 9, 10 and 11). A packet header
// byte h with bit 7 set is a run: the pixel after it stands for (h & 0x7F) + 1
// pixels; otherwise (h & 0x7F) + 1 literal pixels follow. Packets run on from
// one row into the next: the counters in the state and the last pixel carry
// over row ends. The counters must be 0 when a file begins.
class TgaRlePixelReader final : public TgaPixelReader {
 public:
  [[nodiscard]] int64_t ReadPixels(TgaDecodeState& state, uint8_t* pixels, int64_t count) override;

 private:
  // The next single pixel, where a packet begins or ends; false when the file
  // ended before it was complete.
  [[nodiscard]] bool ReadPixel(TgaDecodeState& state, uint8_t* pixel);
};

// Turns one row of the file's pixels into blue, green, red bytes.
class TgaRowReader {
 public:
  virtual ~TgaRowReader() = default;

  // Fills the 3 × state.width bytes at `row` from the next state.width pixels
  // that `pixels` delivers. Returns false when the file ended inside the row:
  // the pixels it no longer held are black, and no more rows should be read.
  [[nodiscard]] virtual bool ReadRow(TgaDecodeState& state, TgaPixelReader& pixels,
                                     uint8_t* row) = 0;
};

// 1-byte colour-map indices: entry i of the colour map (black past its end).
class TgaMappedRowReader final : public TgaRowReader {
 public:
  [[nodiscard]] bool ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) override;
};

// 2-byte pixels p (little-endian): blue, green, red are the 5-bit fields
// p & 31, (p >> 5) & 31, (p >> 10) & 31 widened to 8 bits; bit 15 is ignored.
class Tga16RowReader final : public TgaRowReader {
 public:
  [[nodiscard]] bool ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) override;
};

// 3- or 4-byte pixels: the first three bytes are blue, green, red; a fourth
// byte is ignored.
class Tga24RowReader final : public TgaRowReader {
 public:
  [[nodiscard]] bool ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) override;
};

// 1-byte grey levels g: blue, green and red are all g.
class TgaGreyRowReader final : public TgaRowReader {
 public:
  [[nodiscard]] bool ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) override;
};

// The handler. It holds one object of each reader for its whole life and the
// decoding state of the file being read; it is not re-entrant, so one thread
// at a time may use it (as with the store it fills).
class TgaFormat : public ImageFormat {
 public:
  explicit TgaFormat(ImageStore& store);
  ~TgaFormat() override;

  // Reads `path` into SourceImage. Accepted: image type 1 (8-bit indices into
  // a colour map of 24-bit entries), 2 (16-, 15-, 24- or 32-bit true colour)
  // and 3 (8-bit grey), and their run-length forms 9, 10 and 11, stored with
  // the top row first (descriptor bit 5 set) or the bottom row first.
  //
  // Success: SourceImage holds the picture, planes = 1, bitsPerPixel = 24. A
  // file that ends early inside the colour map or the pixel data is not
  // refused: the entries and pixels it no longer holds are black, and so is
  // a pixel whose colour-map index is not below the colour map's length. A
  // file that ends before its last pixel marks the report's input cut off.
  //
  // Failure, recorded in `report`, in this order of checks:
  //   couldn't open '%s'                       the file cannot be opened;
  //   JERR_INPUT_EOF while reading TGA header  fewer than 18 bytes;
  //   JERR_TGA_BADPARMS   colour map type above 1, depth not 8, 15, 16, 24
  //                       or 32, interleaved rows, type and depth not an
  //                       accepted pair, a colour-mapped picture without
  //                       colour map type 1, colour map type 1 with length 0;
  //   JERR_TGA_BADCMAP    a colour map (length not 0) longer than 256
  //                       entries, first index not 0, or entries not 24 bits;
  //   memory allocation error   the picture's buffer cannot be allocated.
  // Every failure leaves SourceImage without pixels, the file closed and
  // SourceImage's width and height, planes and bitsPerPixel as they were -
  // except when only the padded rows cannot be allocated (an unpadded
  // 3 × width × height picture could be): then those four already hold the
  // new width and height, 1 and 24. Never changes the status.
  void Read(const std::string& path, Report& report) override;

  // Read, with the rows of an uncompressed 24-bit file handed to `sink` when
  // it takes them, read on several threads; other files are read as Read
  // reads them.
  bool ReadRows(const std::string& path, Report& report, RowSink& sink) override;

  // Writes ResultImage to `path` as uncompressed 24-bit true colour: an
  // 18-byte header (type 2, depth 24, descriptor 0x20 for top row first, no
  // ID field or colour map), then each row from the top down as 3 × width
  // bytes without the store's padding. The file goes through a temporary file
  // that replaces `path` only when complete. Returns true when every byte was
  // stored; a target that cannot be created reports "while Creating '%s'"
  // and returns false; a short write returns false without a report. On
  // false the old file at `path` is untouched. Sizes above 65535 do not fit
  // the header and keep only their low 16 bits.
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;

 private:
  // Checks the header, chooses the two readers and fills the state's size
  // fields. False (reported) when the header is refused.
  [[nodiscard]] bool ChooseReaders(const TgaHeader& header, Report& report);
  // Skips the ID field and reads the colour map. False (reported) when the
  // colour map is refused.
  [[nodiscard]] bool ReadColorMap(const TgaHeader& header, Report& report);
  // Decodes every row into `pixels` (stride bytes a row, top row first);
  // rows the file no longer holds are black. False when the file ended
  // before the last pixel.
  bool DecodeRows(uint8_t* pixels, int64_t stride, bool topRowFirst);
  // DecodeRows for uncompressed 3-byte pixels, whose bytes are already blue,
  // green, red: the rows are read straight into place, all in one go, with
  // the same outcome as row by row.
  bool DecodeRawRowsInPlace(uint8_t* pixels, int64_t stride, bool topRowFirst);

  TgaRawPixelReader rawPixelReader_;
  TgaRlePixelReader rlePixelReader_;
  TgaMappedRowReader mappedRowReader_;
  Tga16RowReader rowReader16_;
  Tga24RowReader rowReader24_;
  TgaGreyRowReader greyRowReader_;

  // Chosen per file when the header is read.
  RowSink* sink_ = nullptr;  // during ReadRows
  bool streamed_ = false;    // the sink took the rows of the last read
  TgaPixelReader* pixelReader_ = nullptr;
  TgaRowReader* rowReader_ = nullptr;
  TgaDecodeState state_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_TGA_FORMAT_H_
