// The interface of one file format's reader and writer.
#ifndef SKALIVO_IMAGE_IMAGE_FORMAT_H_
#define SKALIVO_IMAGE_IMAGE_FORMAT_H_

#include <string>

#include "image/image_store.h"
#include "image/report.h"
#include "image/row_sink.h"

namespace skalivo {

class ImageFormat {
 public:
  explicit ImageFormat(ImageStore& store) : store_(store) {}
  virtual ~ImageFormat() = default;
  ImageFormat(const ImageFormat&) = delete;
  ImageFormat& operator=(const ImageFormat&) = delete;

  // Reads `path` into the store's SourceImage. Success: SourceImage holds the
  // new picture, planes = 1, bitsPerPixel = 24. Failure: the cause has been
  // recorded in `report` (Error) and SourceImage has no pixels, whatever it
  // held before. Never changes the report's status, except for a fatal error
  // of a codec library (Report::Fatal). The caller tells the outcome by
  // SourceImage.HasPixels(). Every read also replaces SourceMetadata with
  // what the new file states (nothing, for a format that carries none).
  virtual void Read(const std::string& path, Report& report) = 0;

  // Reads `path` as Read does, but offers its rows to `sink` instead of
  // keeping them: when the sink's Begin accepts, every row goes to the sink
  // and SourceImage gets the picture's size, planes and bitsPerPixel but no
  // pixels; when it declines, SourceImage is filled as by Read; when it
  // answers kNothing, the read ends there, reports nothing and returns
  // false, SourceImage without pixels. The checks,
  // messages and failures are Read's, in the same order. Returns true when
  // the picture was read (into the sink or into SourceImage). A format that
  // does not stream reads with Read and never calls the sink.
  virtual bool ReadRows(const std::string& path, Report& report, RowSink& sink) {
    (void)sink;
    Read(path, report);
    return store_.SourceImage.HasPixels();
  }

  // Writes the store's ResultImage (which has pixels) to `path`, through a
  // temporary file beside it that replaces `path` only when every byte was
  // stored. Returns true when the whole file was written; on false the old
  // file at `path`, if any, is untouched and no temporary file remains, and
  // the cause (if one is told) is in `report`. A format that carries metadata
  // writes the blocks of ResultMetadata it can hold; every format gives its
  // temporary file ResultTimes, when set, before the rename
  // (AtomicOutputFile::SetTimes), and warns when they could not be given.
  [[nodiscard]] virtual bool Write(const std::string& path, Report& report) = 0;

  // True when Write stores ResultImage's alpha plane. A picture with alpha is
  // composited over white before it goes to a writer that does not.
  virtual bool WritesAlpha() const { return false; }

 protected:
  ImageStore& store_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_IMAGE_FORMAT_H_
