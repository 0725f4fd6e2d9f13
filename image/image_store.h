// A conversion's two pictures and the facts of the last file read.
#ifndef SKALIVO_IMAGE_IMAGE_STORE_H_
#define SKALIVO_IMAGE_IMAGE_STORE_H_

#include <cstdint>

#include "image/raster_image.h"

namespace skalivo {

// `SourceImage` is filled by a reader, `ResultImage` by Resize and changed in
// place by ApplyFilter; a writer only reads it. No lock: one thread at a time
// uses a store (its conversion's thread during a run, else the window thread).
struct ImageStore {
  RasterImage SourceImage;
  RasterImage ResultImage;
  int32_t planes = 0;        // 1 after every successful read
  int32_t bitsPerPixel = 0;  // 24 after every successful read

  // Releases both pictures' pixels; sizes and the two counts stay.
  void Empty() {
    SourceImage.pixels.reset();
    SourceImage.alpha.reset();
    ResultImage.pixels.reset();
    ResultImage.alpha.reset();
  }
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_IMAGE_STORE_H_
