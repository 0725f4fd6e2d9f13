// JPEG files through the libjpeg library's classic interface.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_FORMAT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "image/image_format.h"

namespace skalivo {

// A JPEG write fed its rows top to bottom as they are made (JpegFormat::
// StartRowWrite): the file is the one Write makes of the same picture, byte
// for byte, and is put in place only by Finish. Destroyed unfinished, it
// leaves no file and the old one untouched. One thread at a time.
class JpegRowWriter {
 public:
  ~JpegRowWriter();
  JpegRowWriter(const JpegRowWriter&) = delete;
  JpegRowWriter& operator=(const JpegRowWriter&) = delete;

  // The next `count` rows, row i's 3 × width blue, green, red bytes at
  // rows + i × stride. After a failure of the library or of the file the
  // rows are dropped; Finish tells it.
  void PutRows(const uint8_t* rows, int64_t stride, int64_t count);

  // Once every row has come: finishes the file and puts it in place, with
  // Write's messages for every failure (a full disk among them) in `report`,
  // which also takes the library's messages from then on. False when the
  // file was not stored. Once.
  [[nodiscard]] bool Finish(Report& report);

 private:
  friend class JpegFormat;
  struct State;
  JpegRowWriter();
  std::unique_ptr<State> state_;
};

// The JPEG reader and writer. All coding is the library's; this class runs
// its calling sequence, swaps the library's red-green-blue samples with the
// store's blue-green-red bytes and adds or drops the row padding. It keeps
// nothing between calls. One thread at a time, like the store it works on.
//
// Library messages keep the library's own texts and behaviour: the first
// warning of a file (a cut-off stream, corrupt data) goes to standard error,
// is kept as a warning of the report, and decoding goes on; a fatal error is
// recorded with Report::Fatal (status 1) and fails the call, the process goes
// on.
class JpegFormat : public ImageFormat {
 public:
  explicit JpegFormat(ImageStore& store);
  ~JpegFormat() override;

  // Decodes `path` into SourceImage with the library's default decoding
  // (output size, colour conversion, upsampling, DCT method), one scan line
  // at a time straight into the store's rows.
  // Success: SourceImage holds the picture, planes = 1, bitsPerPixel = 24. A
  // cut-off file succeeds with the library's fill for the missing part, and
  // the report's input is marked cut off.
  // Greyscale files give grey pixels; CMYK and YCCK files are converted to
  // RGB with Adobe's inverted-ink convention.
  // Every read replaces SourceMetadata: the EXIF block and its orientation,
  // the XMP packet and the ICC profile the file carries (see
  // TakeJpegMetadata()); the pixels are decoded as they would be without.
  // Failure (SourceImage has no pixels in every case):
  //  - the file cannot be opened: "couldn't open '%s'" is reported; width,
  //    height, planes and bitsPerPixel keep their values;
  //  - the picture's buffer cannot be allocated: "memory allocation error";
  //    width, height, planes and bitsPerPixel already describe the new file;
  //  - a fatal library error (not a JPEG stream, no image, 12-bit data, ...):
  //    the library's message is the report's fatal error.
  void Read(const std::string& path, Report& report) override;

  // Read, with the rows handed to `sink` in strips when it takes them (on
  // several threads for a picture decoded in bands).
  bool ReadRows(const std::string& path, Report& report, RowSink& sink) override;

  // Encodes ResultImage to `path` with the library's defaults (at quality()),
  // through a temporary file that replaces `path` only once every byte has
  // been stored. Returns true then. The blocks of ResultMetadata that are not
  // empty go into the file after its JFIF header; with none, the file is the
  // picture alone.
  // Returns false, with `path` untouched and no temporary file left, when:
  //  - no file can be made beside `path` (a missing folder, no permission):
  //    "couldn't open '%s' for writing" is reported;
  //  - the row buffer cannot be allocated: "memory allocation error";
  //  - the finished file cannot be put in place: the library's write-error
  //    text is reported;
  //  - a fatal library error (a width or height of 0 or above 65500, a full
  //    disk, ...): the library's message is the report's fatal error.
  // ResultImage without pixels writes nothing and returns false.
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;

  // Begins what Write does for a `width` × `height` picture at `path`, up to
  // its first row: the temporary file, the library's header, ResultMetadata
  // and ResultTimes for the stored file; the rows then come through the
  // writer. The metadata's warnings, and the library's messages until
  // Finish, go to `report`. Null, with nothing reported and no
  // file left, when the write cannot begin so (no file can be made, a size
  // the library refuses); Write then meets the same failure and tells it.
  std::unique_ptr<JpegRowWriter> StartRowWrite(const std::string& path, int32_t width,
                                               int32_t height, Report& report);

  // The quality of the next writes, 1 to 100 (values outside are clamped).
  // At 75, the default, the library's own defaults are used unchanged.
  void SetQuality(int quality) { quality_ = quality < 1 ? 1 : (quality > 100 ? 100 : quality); }
  int quality() const { return quality_; }

 private:
  // Read, or ReadRows when `sink` is not null; true when the picture was read.
  bool ReadInto(const std::string& path, Report& report, RowSink* sink);

  int quality_ = 75;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_FORMAT_H_
