// A conversion's two pictures and the facts of the last file read.
#ifndef SKALIVO_IMAGE_IMAGE_STORE_H_
#define SKALIVO_IMAGE_IMAGE_STORE_H_

#include <cstdint>
#include <optional>

#include "image/file_times.h"
#include "image/metadata/photo_metadata.h"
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
  // What the file read stated besides its pixels, set by each read (empty
  // for a format that carries none), and what a writer writes beside
  // ResultImage (empty unless a conversion chose some: then the file holds
  // the picture alone).
  PhotoMetadata SourceMetadata;
  PhotoMetadata ResultMetadata;
  // The times every writer gives the file it writes (a conversion keeping
  // its input's dates sets them); nullopt: the time of the write.
  std::optional<FileTimes> ResultTimes;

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
