// Windows and OS/2 bitmap files: 8-bit colour-mapped and 24-bit uncompressed.
//
// Read takes files with a 12-byte (OS/2 1.x), 40-byte (Windows) or 64-byte
// (OS/2 2.x) information header; Write stores an uncompressed 24-bit file with
// a 40-byte header, rows from the bottom up.
#ifndef SKALIVO_IMAGE_FORMATS_BMP_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_BMP_FORMAT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/raster_image.h"

namespace skalivo {

// The colour map of an 8-bit file as read: 3 bytes per entry, in the order
// blue, green, red. Its size is 3 × the number of entries.
using BmpColourMap = std::vector<uint8_t>;

// Turns the raw pixel rows of an 8-bit file into a picture: each index byte
// becomes the blue, green and red of its colour-map entry; an index at or
// beyond the map's entry count gives black. (A 24-bit file needs no
// converter: its rows are the picture's rows, and BmpFormat::Read reads them
// straight into the picture.)
class Bmp8Converter {
 public:
  // `rows` holds `height` file rows of the file's row size for `width`, the
  // bottom row of the picture first. Replaces `image`'s buffer with a new one
  // of Stride(width) × height bytes, rows from the top down; `image`'s width
  // and height are already `width` and `height`, both 0 or more. Returns false
  // after recording in `report` when that buffer cannot be allocated; `image`
  // then has no pixels. Padding bytes of the picture rows are left 0.
  [[nodiscard]] bool Convert(const uint8_t* rows, int32_t width, int32_t height,
                             const BmpColourMap& colourMap, RasterImage& image, Report& report);
};

class BmpFormat : public ImageFormat {
 public:
  explicit BmpFormat(ImageStore& store);
  ~BmpFormat() override;

  // Reads `path` into SourceImage. Success: the picture, planes = 1,
  // bitsPerPixel = 24. Failure (recorded in `report` with its fixed text,
  // status untouched): SourceImage has no pixels. Its width and height are 0 when the
  // read failed before the size fields were taken (the file cannot be opened,
  // ends inside its headers, is not "BM", or its information header is not
  // 12, 40 or 64 bytes), and the header's values after that; planes and
  // bitsPerPixel keep their earlier values up to the same point and then hold
  // the header's values (16 after a 16-bit file was refused). A negative width or height is refused
  // as a block that cannot be allocated. The file is closed on every way out. Not re-entrant.
  void Read(const std::string& path, Report& report) override;

  // Writes ResultImage (with pixels) to `path` as a 24-bit file with the
  // store's bitsPerPixel as its bit count, through a temporary file that
  // replaces `path` only when every byte was stored. Reports "while Creating"
  // when no file can be made there, and JERR_FILE_WRITE when the headers
  // cannot be stored; a row that cannot be stored makes it return false
  // without a report. On false, `path` is as it was. Returns false, writing
  // nothing, when ResultImage has no pixels or a negative size.
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;

 private:
  // The steps of Read; each reports its own failure and returns false.
  [[nodiscard]] bool ReadFile(const std::string& path, Report& report);
  [[nodiscard]] bool ReadHeaders(FILE* in, Report& report);
  [[nodiscard]] bool ReadColourMapAndGap(FILE* in, Report& report);
  [[nodiscard]] bool ReadPixels(FILE* in, Report& report);

  // The headers of the last file read, as they stood in it.
  uint8_t fileHeader_[14] = {};
  uint8_t infoHeader_[64] = {};
  int32_t pixelDataOffset_ = 0;
  int32_t infoHeaderSize_ = 0;
  int32_t coloursUsed_ = 0;      // reset to 0 by each Read
  int32_t colourEntrySize_ = 0;  // 0 (24-bit), 3 (12-byte header) or 4; reset by each Read
  BmpColourMap colourMap_;       // held during one Read only

  Bmp8Converter bmp8_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_BMP_FORMAT_H_
