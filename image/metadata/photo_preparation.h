// What a conversion does with a photo between reading and resizing: turn it
// upright and choose the metadata that goes out with the result.
#ifndef SKALIVO_IMAGE_METADATA_PHOTO_PREPARATION_H_
#define SKALIVO_IMAGE_METADATA_PHOTO_PREPARATION_H_

#include "image/image_store.h"
#include "image/report.h"

namespace skalivo {

// The photo options of the long-option command line and the window. The
// defaults are theirs: upright, the colour profile kept, nothing else. The
// classic job never prepares a photo.
struct PhotoOptions {
  bool autoOrient = true;     // off with --no-auto-orient
  bool keepProfile = true;    // off with --strip
  bool keepMetadata = false;  // on with --keep-metadata (EXIF and XMP)
  // Pixels that are not turned upright go out with their orientation: a
  // file that states one other than 1 gets an EXIF block saying it (only
  // that, unless the metadata is kept). Off with --strip.
  bool tagOrientation = true;
  bool keepDates = false;  // on with --keep-dates (the input's times)

  // --strip: neither the profile nor any metadata goes out.
  static PhotoOptions Stripped() {
    return {.keepProfile = false, .keepMetadata = false, .tagOrientation = false};
  }
};

// Call after a reader has filled store.SourceImage and store.SourceMetadata,
// before the size rule and Resize. Then:
//  - every warning of SourceMetadata has moved into `report`;
//  - with autoOrient and an orientation other than 1, SourceImage is its
//    upright form (see Upright()) and SourceMetadata.orientation is 1, so a
//    second call changes nothing;
//  - store.ResultMetadata holds what the writer is to write beside the
//    result: the profile when kept; with keepMetadata, the EXIF block patched
//    (orientation 1 when turned upright, else as stored; no thumbnail) and
//    the XMP packet (its orientation made 1 when turned upright). An EXIF
//    block that cannot be trusted is left out. Pixels left as stored, with
//    tagOrientation, take their orientation along (OrientationOnlyExif()
//    when no kept EXIF block says it). keepDates is not this step's: the
//    conversion sets the store's ResultTimes.
// Returns false, with "memory allocation error" reported and the store as it
// was, when the upright picture's buffer cannot be allocated. A store without
// a source picture only has its metadata chosen. The store's thread.
[[nodiscard]] bool PreparePhoto(ImageStore& store, const PhotoOptions& options, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_METADATA_PHOTO_PREPARATION_H_
