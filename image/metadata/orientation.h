// Turning a picture into its upright form from the EXIF orientation its file
// states.
#ifndef SKALIVO_IMAGE_METADATA_ORIENTATION_H_
#define SKALIVO_IMAGE_METADATA_ORIENTATION_H_

#include <cstdint>

#include "image/raster_image.h"

namespace skalivo {

// Width and height of the upright form of a `width` × `height` picture
// stored with `orientation`: swapped for 5 to 8, which turn it a quarter.
struct UprightSize {
  int32_t width;
  int32_t height;
};
UprightSize UprightSizeOf(int32_t width, int32_t height, int orientation);

// The upright form of `stored` (which has pixels), an exact permutation of
// its pixels. With W × H the stored size, upright pixel (x, y) is stored
// pixel:
//   1 (x, y)                      5 transpose   (y, x)
//   2 mirror       (W-1-x, y)     6 rotate 90°  (y, H-1-x)
//   3 rotate 180°  (W-1-x, H-1-y) 7 transverse  (W-1-y, H-1-x)
//   4 flip         (x, H-1-y)     8 rotate 270° (W-1-y, x)
// where the rotations are the clockwise turns that bring the picture upright
// and 5 to 8 give an H × W picture. The rows keep the stride rule; padding
// bytes are zero. A value outside 1 to 8 is taken as 1.
// Returns a picture without pixels when its buffer cannot be allocated.
// Any thread; `stored` is only read.
RasterImage Upright(const RasterImage& stored, int orientation);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_METADATA_ORIENTATION_H_
