#include "image/metadata/photo_preparation.h"

#include <optional>
#include <string>
#include <utility>

#include "image/messages.h"
#include "image/metadata/exif.h"
#include "image/metadata/orientation.h"

namespace skalivo {

bool PreparePhoto(ImageStore& store, const PhotoOptions& options, Report& report) {
  PhotoMetadata& source = store.SourceMetadata;
  for (const std::string& warning : source.warnings) report.Warning(warning);
  source.warnings.clear();

  const bool turn = options.autoOrient && source.orientation != 1;
  if (turn && store.SourceImage.HasPixels()) {
    RasterImage upright = Upright(store.SourceImage, source.orientation);
    if (!upright.HasPixels()) {
      report.Error(msg::kMemoryAllocationError);
      return false;
    }
    store.SourceImage = std::move(upright);
  }
  // What the file's tags say once the pixels are as they now are.
  const int orientation = options.autoOrient ? 1 : source.orientation;
  source.orientation = orientation;

  PhotoMetadata& result = store.ResultMetadata;
  result.Clear();
  result.orientation = orientation;
  if (options.keepProfile) result.icc = source.icc;
  if (options.keepMetadata) {
    if (!source.exif.empty()) {
      std::string why;
      std::optional<ByteBlock> exif = PatchExif(source.exif, orientation, &why);
      if (exif) {
        result.exif = std::move(*exif);
      } else if (ReadExif(source.exif).valid) {
        // An untrusted block's warning came with the reader's; this one
        // walks but cannot be patched.
        report.Warning(why);
      }
    }
    result.xmp = options.autoOrient ? PatchXmpOrientation(source.xmp, 1) : source.xmp;
  }
  // Without the tag, pixels left as stored would be shown as they are stored.
  if (!options.autoOrient && options.tagOrientation && orientation != 1 && result.exif.empty()) {
    result.exif = OrientationOnlyExif(orientation);
  }
  return true;
}

}  // namespace skalivo
