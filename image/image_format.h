// The interface of one file format's reader and writer.
#ifndef SKALIVO_IMAGE_IMAGE_FORMAT_H_
#define SKALIVO_IMAGE_IMAGE_FORMAT_H_

#include <string>

#include "image/image_store.h"
#include "image/report.h"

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
