// What the PNG, WebP and HEIF readers share: one place where they report, the
// memory check before a picture is allocated, the reduction of 16-bit samples
// and the handling of an alpha plane that turns out to be opaque.
#ifndef SKALIVO_IMAGE_FORMATS_DECODED_PICTURE_H_
#define SKALIVO_IMAGE_FORMATS_DECODED_PICTURE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/raster_image.h"
#include "image/report.h"

namespace skalivo {

// A 16-bit sample as an 8-bit one, rounded: (v × 255 + 32895) >> 16.
constexpr uint8_t Reduce16(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32895) >> 16); }

// Whether a picture of `width` × `height` (with an alpha plane when
// `withAlpha`) and `scratchBytes` more bytes that the decoder needs at the
// same time could be allocated: false when a size is negative, a side beyond
// 32 bits, the total beyond 64 bits or beyond the memory the system can give.
// Allocates nothing.
[[nodiscard]] bool PictureFits(int64_t width, int64_t height, bool withAlpha, int64_t scratchBytes);

// PictureFits, then the allocation of `image`'s colour rows for `width` ×
// `height` (their padding zeroed) and, when `withAlpha`, its alpha plane.
// `scratchBytes` count in the check but are not allocated. False (nothing
// reported, nothing kept) when the picture does not fit.
[[nodiscard]] bool AllocatePicture(RasterImage& image, int64_t width, int64_t height,
                                   bool withAlpha, int64_t scratchBytes);

// Releases the alpha plane when every pixel of it is 255.
void DropOpaqueAlpha(RasterImage& image);

// One row of red, green, blue(, alpha) samples of 8 bits into a colour row
// of blue, green, red and, when `alpha` is not null, an alpha row.
void RgbaRowToPicture(const uint8_t* rgba, int channels, int64_t width, uint8_t* bgr,
                      uint8_t* alpha);

// The same for samples of 16 bits (host order), reduced by Reduce16.
void Rgba16RowToPicture(const uint16_t* rgba, int channels, int64_t width, uint8_t* bgr,
                        uint8_t* alpha);

// The whole content of `path`, for the codecs that decode from memory. False
// (recorded in `report`: "couldn't open", or insufficient memory for a file
// larger than the machine can hold) when it cannot be read whole.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes,
                                 Report& report);

// Moves a decoded picture into the store's source picture.
void InstallPicture(RasterImage& decoded, RasterImage& source);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_DECODED_PICTURE_H_
