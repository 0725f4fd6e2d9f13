/*
 * Carries a decoder from file bytes to a finished picture. Bytes are loaded into memory, the
 * picture's total size is checked before its planes are allocated, rows are converted into those
 * planes, and the result is moved to its destination. The row converters check no sizes, so their
 * buffers must already hold a full row.
 */
#include "image/formats/decoded_picture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/messages.h"

namespace skalivo {

bool PictureFits(int64_t width, int64_t height, bool withAlpha, int64_t scratchBytes) {
  // The upper limit lets AllocatePicture narrow both sides to int32_t without loss. A side of zero
  // passes.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX || scratchBytes < 0) {
    return false;
  }
  int64_t colour = 0;
  int64_t alpha = 0;
  int64_t total = 0;
  // Each builtin returns true on overflow, so the chain stops before a wrapped value is used.
  // Alpha takes one byte per pixel: 100 × 10 adds 1000.
  return !__builtin_mul_overflow(Stride(width), height, &colour) &&
         !__builtin_mul_overflow(withAlpha ? width : 0, height, &alpha) &&
         !__builtin_add_overflow(colour, alpha, &total) &&
         !__builtin_add_overflow(total, scratchBytes, &total) && AllocationFits(total);
}

bool AllocatePicture(RasterImage& image, int64_t width, int64_t height, bool withAlpha,
                     int64_t scratchBytes) {
  if (!PictureFits(width, height, withAlpha, scratchBytes)) return false;
  // Cannot overflow, since PictureFits has just checked the same product.
  const int64_t colour = Stride(width) * height;
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  image.pixels = AllocateBuffer(colour);
  // An image used again must not keep the alpha plane of its former size.
  image.alpha.reset();
  if (image.pixels == nullptr || (withAlpha && !image.AllocateAlpha())) {
    image.pixels.reset();
    image.alpha.reset();
    return false;
  }
  // The padding of each row is zeroed, so nothing stray reaches a file.
  const int64_t used = 3 * width;
  if (Stride(width) > used) {
    for (int64_t y = 0; y < height; ++y) {
      std::fill(image.Row(y) + used, image.Row(y) + Stride(width), uint8_t{0});
    }
  }
  return true;
}

void DropOpaqueAlpha(RasterImage& image) {
  if (!image.HasAlpha()) return;
  const int64_t count = image.AlphaByteCount();
  const uint8_t* a = image.alpha.get();
  if (std::all_of(a, a + count, [](uint8_t v) { return v == 255; })) image.alpha.reset();
}

void RgbaRowToPicture(const uint8_t* rgba, int channels, int64_t width, uint8_t* bgr,
                      uint8_t* alpha) {
  // The buffers must not overlap, since bgr[0] is written before rgba[0] is read. Samples 10, 20,
  // 30 become 30, 20, 10.
  for (int64_t x = 0; x < width; ++x, rgba += channels, bgr += 3) {
    bgr[0] = rgba[2];
    bgr[1] = rgba[1];
    bgr[2] = rgba[0];
    if (alpha != nullptr) alpha[x] = channels == 4 ? rgba[3] : 255;
  }
}

void Rgba16RowToPicture(const uint16_t* rgba, int channels, int64_t width, uint8_t* bgr,
                        uint8_t* alpha) {
  // The source pointer advances by samples, not bytes. Reduce16 turns 65535 into 255 and 32768
  // into 128.
  for (int64_t x = 0; x < width; ++x, rgba += channels, bgr += 3) {
    bgr[0] = Reduce16(rgba[2]);
    bgr[1] = Reduce16(rgba[1]);
    bgr[2] = Reduce16(rgba[0]);
    if (alpha != nullptr) alpha[x] = channels == 4 ? Reduce16(rgba[3]) : 255;
  }
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, Report& report) {
  bytes.clear();
  InputFile file(path);
  if (!file.IsOpen()) {
    report.Error(msg::FormatMessage(msg::kCouldNotOpen, ShownPath(path).c_str()));
    return false;
  }
  // A regular file is taken whole at once; anything else (a pipe) in blocks.
  // The total is checked against the memory the machine can give first.
  struct stat st;
  const bool regular = ::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode);
  // The extra byte makes the first read fall short: a file of 1000 bytes is asked for 1001, so one
  // pass ends the loop. If the file has grown meanwhile, the read is full and another pass
  // follows.
  const size_t block = regular ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 20;
  size_t used = 0;
  for (;;) {
    if (!AllocationFits(static_cast<int64_t>(used + block))) {
      bytes.clear();
      // clear() alone would keep the capacity.
      bytes.shrink_to_fit();
      report.Error(msg::kMemoryAllocationError);
      return false;
    }
    bytes.resize(used + block);
    const size_t got = std::fread(bytes.data() + used, 1, block, file.get());
    used += got;
    if (got < block) break;
  }
  bytes.resize(used);
  return true;
}

// The buffers change owner without copying pixels, so `decoded` keeps its sides but must not be
// used as a picture afterwards.
void InstallPicture(RasterImage& decoded, RasterImage& source) {
  source.width = decoded.width;
  source.height = decoded.height;
  source.pixels = std::move(decoded.pixels);
  source.alpha = std::move(decoded.alpha);
  source.alphaWidth = decoded.alphaWidth;
  source.alphaHeight = decoded.alphaHeight;
}

}  // namespace skalivo
