#include "image/formats/heif_format.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "image/file_messages.h"
#include "image/formats/decoded_picture.h"
#include "image/messages.h"

#if SKALIVO_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

namespace skalivo {

#if SKALIVO_HAVE_LIBHEIF

namespace {

struct HeifDelete {
  void operator()(heif_context* p) const { heif_context_free(p); }
  void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
  void operator()(heif_image* p) const { heif_image_release(p); }
  void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, HeifDelete>;

void ReportHeif(const heif_error& error, Report& report) {
  report.Error(msg::FormatMessage(msg::kHeifNotReadable,
                                  error.message != nullptr ? error.message : "unknown"));
}

}  // namespace

bool HeifFormat::Available() { return true; }

void HeifFormat::Read(const std::string& path, Report& report) {
  RasterImage& source = store_.SourceImage;
  source.pixels.reset();
  source.alpha.reset();

  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, report)) return;
  Owned<heif_context> ctx(heif_context_alloc());
  if (ctx == nullptr) {
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  heif_error e =
      heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return ReportHeif(e, report);
  heif_image_handle* rawHandle = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
  if (e.code != heif_error_Ok) return ReportHeif(e, report);
  Owned<heif_image_handle> handle(rawHandle);

  // The size the handle states, either way round (a rotation swaps it), is
  // checked before the decoder allocates anything; the decoder's own planes
  // (three of them, up to 16 bits a sample, and its interleaved output) count.
  const int64_t w = heif_image_handle_get_width(handle.get());
  const int64_t h = heif_image_handle_get_height(handle.get());
  const bool withAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int64_t side = std::max(w, h);
  const int64_t scratch = side * side * (withAlpha ? 4 : 3) * 3;
  if (w <= 0 || h <= 0 || ClaimTooDense(w, h, static_cast<int64_t>(bytes.size())) ||
      !PictureFits(side, side, withAlpha, scratch)) {
    report.Error(msg::FormatMessage(msg::kHeifTooLarge, static_cast<int>(w), static_cast<int>(h)));
    return;
  }

  Owned<heif_decoding_options> options(heif_decoding_options_alloc());
  if (options == nullptr) {
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  options->convert_hdr_to_8bit = 1;
  heif_image* rawImage = nullptr;
  try {
    e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
  } catch (const std::bad_alloc&) {
    // The library's own buffers could not be had.
    report.Error(msg::FormatMessage(msg::kHeifTooLarge, static_cast<int>(w), static_cast<int>(h)));
    return;
  }
  if (e.code != heif_error_Ok) return ReportHeif(e, report);
  Owned<heif_image> image(rawImage);

  // The coded picture may be larger than the size the file states (the
  // library decodes whatever the codec's stream holds); only a picture
  // within the size checked above is taken.
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (width > side || height > side) {
    report.Error(msg::FormatMessage(msg::kHeifNotReadable, "the picture is larger than stated"));
    return;
  }
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || width <= 0 || height <= 0 ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    report.Error(msg::FormatMessage(msg::kHeifNotReadable, "no 8-bit colour picture"));
    return;
  }
  RasterImage decoded;
  if (!AllocatePicture(decoded, width, height, withAlpha, 0)) {
    report.Error(msg::FormatMessage(msg::kHeifTooLarge, width, height));
    return;
  }
  for (int64_t y = 0; y < height; ++y) {
    RgbaRowToPicture(plane + y * stride, withAlpha ? 4 : 3, width, decoded.Row(y),
                     withAlpha ? decoded.AlphaRow(y) : nullptr);
  }
  DropOpaqueAlpha(decoded);
  InstallPicture(decoded, source);
  store_.planes = 1;
  store_.bitsPerPixel = 24;
}

#else  // no libheif in this build

bool HeifFormat::Available() { return false; }

void HeifFormat::Read(const std::string&, Report& report) {
  store_.SourceImage.pixels.reset();
  store_.SourceImage.alpha.reset();
  report.Error(msg::kHeifNotAvailable);
}

#endif

bool HeifFormat::Write(const std::string&, Report&) { return false; }

}  // namespace skalivo
