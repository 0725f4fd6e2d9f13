// HEIC and AVIF files (the HEIF container), read on libheif, which is loaded
// at run time the first time a HEIF file is read, not linked. Without
// libheif in the build, or when the library cannot be loaded, the handler
// exists and refuses every file with a message saying so.
#ifndef SKALIVO_IMAGE_FORMATS_HEIF_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_HEIF_FORMAT_H_

#include <string>

#include "image/image_format.h"

namespace skalivo {

class HeifFormat : public ImageFormat {
 public:
  // The library's file as the dynamic linker finds it (its soname).
  static constexpr char kLibraryFile[] = "libheif.so.1";

  // `libraryFile` names another library to load in place of libheif's own
  // (a test's); the program's is loaded once per process, any other on each
  // read.
  explicit HeifFormat(ImageStore& store, const char* libraryFile = kLibraryFile)
      : ImageFormat(store), libraryFile_(libraryFile) {}

  // True when this build can read HEIC and AVIF files: it was built with
  // libheif and the library loads. Loads it when no file has yet.
  static bool Available();

  // Reads the primary picture of `path` into SourceImage, with the file's
  // rotation, mirroring and crop applied by the library; an alpha plane when
  // the picture has one that is not opaque everywhere. Samples deeper than 8
  // bits come out at 8 bits as the library reduces them.
  // Failure, SourceImage without pixels or alpha, reported as:
  //   HEIC and AVIF files cannot be read: ...   a build without libheif, or
  //     the library cannot be loaded or lacks a function the reader calls;
  //   HEIC/AVIF file could not be read: <reason>   damaged, unsupported;
  //   Insufficient memory for HEIC/AVIF image (w x h)   claims more than fits.
  // Each is recorded in `report`. The size the file states is refused as too
  // large also when no file so small can hold that many pixels
  // (ClaimTooDense). Before the decoder is called, the sizes the coded
  // streams themselves declare are checked the same way (CheckCodedSizes):
  // one far beyond the stated size or too large is refused as too large
  // with the coded size in the message, a stream whose headers cannot be
  // found or read whole as not readable.
  void Read(const std::string& path, Report& report) override;
  // Writing is not offered: Write returns false and records nothing (the
  // registry never picks this handler for an output).
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;

 private:
  const char* libraryFile_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_HEIF_FORMAT_H_
