// Pictures with an alpha plane: the formulas by which Resize resamples them,
// flattening them for a writer that stores no alpha, and showing them.
#ifndef SKALIVO_PROCESSING_ALPHA_H_
#define SKALIVO_PROCESSING_ALPHA_H_

#include <cstdint>
#include <memory>

#include "image/image_format.h"
#include "image/image_store.h"

namespace skalivo {

// c × a ÷ 255, rounded: the colour as it counts toward a resampled pixel.
constexpr uint8_t Premultiply(uint32_t c, uint32_t a) {
  return static_cast<uint8_t>((c * a + 127) / 255);
}

// The colour of a resampled pixel from its premultiplied colour p and its
// opacity a: 0 where a = 0, else min(255, (p × 255 + a ÷ 2) ÷ a).
constexpr uint8_t Unpremultiply(uint32_t p, uint32_t a) {
  if (a == 0) return 0;
  const uint32_t c = (p * 255 + a / 2) / a;
  return static_cast<uint8_t>(c > 255 ? 255 : c);
}

// The division of Unpremultiply as the vector loops do it, in 16-bit
// integers. The reciprocal of an opacity a ≥ 1 is m = ⌊65536 ÷ a⌋, at most
// 65535 (for a = 1, where 65536 has no 16 bits); 0 for a = 0.
constexpr uint16_t DivisionReciprocal(uint32_t a) {
  if (a == 0) return 0;
  const uint32_t m = 65536 / a;
  return static_cast<uint16_t>(m > 65535 ? 65535 : m);
}

// ⌊n ÷ a⌋ for a 16-bit n and 1 ≤ a ≤ 255 from m = DivisionReciprocal(a):
// the estimate q = (n × m) >> 16 is the quotient or one less (n × m ÷ 65536
// lies at most n ÷ 65536 < 1 below n ÷ a, and never above it), so the
// remainder r = n − q × a is below 2a, and the quotient is q + 1 when r ≥ a.
// Every value stays within 16 bits.
constexpr uint32_t DivideByReciprocal(uint32_t n, uint32_t a, uint32_t m) {
  const uint32_t q = (n * m) >> 16;
  const uint32_t r = n - q * a;
  return r >= a ? q + 1 : q;
}

// The colour c with opacity a laid over white: (c × a + 255 × (255 − a) +
// 127) ÷ 255.
constexpr uint8_t OverWhite(uint32_t c, uint32_t a) {
  return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// Before `writer` writes ResultImage: when the picture has an alpha plane and
// the writer stores none, each colour byte is laid over white by OverWhite
// and the alpha plane released. Otherwise nothing changes.
void FlattenForWriter(ImageStore& store, const ImageFormat& writer);

// OverWhite on every pixel of `image`, then its alpha plane released. Does
// nothing to a picture without one.
void CompositeOverWhite(RasterImage& image);

// How a viewer shows transparency: squares of kCheckerSide pixels, light and
// dark grey in turn from a light one at the top left.
inline constexpr int kCheckerSide = 8;
inline constexpr uint8_t kCheckerLight = 255;
inline constexpr uint8_t kCheckerDark = 204;

// `image` (which has pixels and an alpha plane) laid over the checkerboard,
// each byte (c × a + g × (255 − a) + 127) ÷ 255 for the square's grey g, as
// new rows of the picture's stride with their padding zeroed; none when they
// cannot be allocated. `image` is not changed.
std::unique_ptr<uint8_t[]> OverCheckerboard(const RasterImage& image);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_ALPHA_H_
