#include "image/formats/heif_format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "image/file_messages.h"
#include "image/formats/decoded_picture.h"
#include "image/formats/heif_coded_size.h"
#include "image/formats/photo_blocks.h"
#include "image/messages.h"

#if SKALIVO_HAVE_LIBHEIF
#include <dlfcn.h>
#include <libheif/heif.h>
#endif

namespace skalivo {

#if SKALIVO_HAVE_LIBHEIF

namespace {

// The library's functions this reader calls. The program does not link
// libheif: its codecs (HEVC and AV1 decoders and encoders) would sit in the
// memory of every process, most of which never see a HEIF file. It is
// loaded the first time one is read, and its functions are taken from it.
struct HeifFunctions {
  decltype(&heif_context_alloc) contextAlloc;
  decltype(&heif_context_free) contextFree;
  decltype(&heif_context_read_from_memory_without_copy) contextReadFromMemoryWithoutCopy;
  decltype(&heif_context_get_primary_image_handle) contextGetPrimaryImageHandle;
  decltype(&heif_image_handle_release) imageHandleRelease;
  decltype(&heif_image_handle_get_width) imageHandleGetWidth;
  decltype(&heif_image_handle_get_height) imageHandleGetHeight;
  decltype(&heif_image_handle_has_alpha_channel) imageHandleHasAlphaChannel;
  decltype(&heif_decoding_options_alloc) decodingOptionsAlloc;
  decltype(&heif_decoding_options_free) decodingOptionsFree;
  decltype(&heif_decode_image) decodeImage;
  decltype(&heif_image_release) imageRelease;
  decltype(&heif_image_get_width) imageGetWidth;
  decltype(&heif_image_get_height) imageGetHeight;
  decltype(&heif_image_get_plane_readonly) imageGetPlaneReadonly;
  decltype(&heif_image_get_bits_per_pixel_range) imageGetBitsPerPixelRange;
  decltype(&heif_image_handle_get_color_profile_type) imageHandleGetColorProfileType;
  decltype(&heif_image_handle_get_raw_color_profile_size) imageHandleGetRawColorProfileSize;
  decltype(&heif_image_handle_get_raw_color_profile) imageHandleGetRawColorProfile;
  decltype(&heif_image_handle_get_list_of_metadata_block_IDs) imageHandleGetListOfMetadataBlockIds;
  decltype(&heif_image_handle_get_metadata_size) imageHandleGetMetadataSize;
  decltype(&heif_image_handle_get_metadata) imageHandleGetMetadata;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Loads `file` and takes every function from it; none when the library
// cannot be loaded or lacks one of them (an older or a foreign library).
std::optional<HeifFunctions> LoadHeifLibrary(const char* file) {
  // Every symbol is bound now, so a library whose own dependencies are
  // missing fails here rather than in the middle of a read; its symbols and
  // its codecs' stay its own.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  HeifFunctions f{};
  const bool complete =
      Resolve(library, "heif_context_alloc", f.contextAlloc) &&
      Resolve(library, "heif_context_free", f.contextFree) &&
      Resolve(library, "heif_context_read_from_memory_without_copy",
              f.contextReadFromMemoryWithoutCopy) &&
      Resolve(library, "heif_context_get_primary_image_handle", f.contextGetPrimaryImageHandle) &&
      Resolve(library, "heif_image_handle_release", f.imageHandleRelease) &&
      Resolve(library, "heif_image_handle_get_width", f.imageHandleGetWidth) &&
      Resolve(library, "heif_image_handle_get_height", f.imageHandleGetHeight) &&
      Resolve(library, "heif_image_handle_has_alpha_channel", f.imageHandleHasAlphaChannel) &&
      Resolve(library, "heif_decoding_options_alloc", f.decodingOptionsAlloc) &&
      Resolve(library, "heif_decoding_options_free", f.decodingOptionsFree) &&
      Resolve(library, "heif_decode_image", f.decodeImage) &&
      Resolve(library, "heif_image_release", f.imageRelease) &&
      Resolve(library, "heif_image_get_width", f.imageGetWidth) &&
      Resolve(library, "heif_image_get_height", f.imageGetHeight) &&
      Resolve(library, "heif_image_get_plane_readonly", f.imageGetPlaneReadonly) &&
      Resolve(library, "heif_image_get_bits_per_pixel_range", f.imageGetBitsPerPixelRange) &&
      Resolve(library, "heif_image_handle_get_color_profile_type",
              f.imageHandleGetColorProfileType) &&
      Resolve(library, "heif_image_handle_get_raw_color_profile_size",
              f.imageHandleGetRawColorProfileSize) &&
      Resolve(library, "heif_image_handle_get_raw_color_profile",
              f.imageHandleGetRawColorProfile) &&
      Resolve(library, "heif_image_handle_get_list_of_metadata_block_IDs",
              f.imageHandleGetListOfMetadataBlockIds) &&
      Resolve(library, "heif_image_handle_get_metadata_size", f.imageHandleGetMetadataSize) &&
      Resolve(library, "heif_image_handle_get_metadata", f.imageHandleGetMetadata);
  if (!complete) {
    ::dlclose(library);
    return std::nullopt;
  }
  // A loaded library stays until the process ends: its decoders may keep
  // threads and registrations of their own.
  return f;
}

// The library of `file`: the program's own one is loaded once per process,
// by whichever thread reads the first HEIF file; any other (a test's) is
// loaded on each call.
std::optional<HeifFunctions> HeifLibrary(const char* file) {
  if (std::strcmp(file, HeifFormat::kLibraryFile) != 0) return LoadHeifLibrary(file);
  static const std::optional<HeifFunctions> loaded = LoadHeifLibrary(HeifFormat::kLibraryFile);
  return loaded;
}

struct HeifDelete {
  const HeifFunctions* f;
  void operator()(heif_context* p) const { f->contextFree(p); }
  void operator()(heif_image_handle* p) const { f->imageHandleRelease(p); }
  void operator()(heif_image* p) const { f->imageRelease(p); }
  void operator()(heif_decoding_options* p) const { f->decodingOptionsFree(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, HeifDelete>;

void ReportHeif(const heif_error& error, Report& report) {
  report.Error(msg::FormatMessage(msg::kHeifNotReadable,
                                  error.message != nullptr ? error.message : "unknown"));
}

// The handle's ICC profile and EXIF block. The library turns the picture by
// the file's own transforms while decoding it, so the orientation an EXIF
// block also states is not applied again: it stays 1.
void TakeMetadata(const HeifFunctions& f, const heif_image_handle* handle, PhotoMetadata& out) {
  const heif_color_profile_type type = f.imageHandleGetColorProfileType(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    ByteBlock icc(f.imageHandleGetRawColorProfileSize(handle));
    if (!icc.empty() && f.imageHandleGetRawColorProfile(handle, icc.data()).code == heif_error_Ok) {
      out.icc = std::move(icc);
    }
  }
  heif_item_id id = 0;
  if (f.imageHandleGetListOfMetadataBlockIds(handle, "Exif", &id, 1) != 1) return;
  ByteBlock block(f.imageHandleGetMetadataSize(handle, id));
  if (block.size() < 4 ||
      f.imageHandleGetMetadata(handle, id, block.data()).code != heif_error_Ok) {
    return;
  }
  // The block starts with the offset of the TIFF header after its 4 bytes.
  const size_t offset =
      size_t{block[0]} << 24 | size_t{block[1]} << 16 | size_t{block[2]} << 8 | block[3];
  if (offset > block.size() - 4) {
    out.warnings.push_back(msg::FormatMessage(msg::kExifIgnored, "its header points outside it"));
    return;
  }
  TakeExifBlock(std::span<const uint8_t>(block).subspan(4 + offset), out);
  out.orientation = 1;
}

}  // namespace

bool HeifFormat::Available() { return HeifLibrary(kLibraryFile).has_value(); }

void HeifFormat::Read(const std::string& path, Report& report) {
  RasterImage& source = store_.SourceImage;
  source.pixels.reset();
  source.alpha.reset();
  store_.SourceMetadata.Clear();

  const std::optional<HeifFunctions> library = HeifLibrary(libraryFile_);
  if (!library) {
    report.Error(msg::kHeifNotAvailable);
    return;
  }
  const HeifFunctions& f = *library;
  const HeifDelete release{&f};

  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, report)) return;
  Owned<heif_context> ctx(f.contextAlloc(), release);
  if (ctx == nullptr) {
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  heif_error e = f.contextReadFromMemoryWithoutCopy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return ReportHeif(e, report);
  heif_image_handle* rawHandle = nullptr;
  e = f.contextGetPrimaryImageHandle(ctx.get(), &rawHandle);
  if (e.code != heif_error_Ok) return ReportHeif(e, report);
  Owned<heif_image_handle> handle(rawHandle, release);

  // The size the handle states, either way round (a rotation swaps it), is
  // checked before the decoder allocates anything; the decoder's own planes
  // (three of them, up to 16 bits a sample, and its interleaved output) count.
  const int64_t w = f.imageHandleGetWidth(handle.get());
  const int64_t h = f.imageHandleGetHeight(handle.get());
  const bool withAlpha = f.imageHandleHasAlphaChannel(handle.get()) != 0;
  const int64_t side = std::max(w, h);
  const int64_t scratch = side * side * (withAlpha ? 4 : 3) * 3;
  if (w <= 0 || h <= 0 || ClaimTooDense(w, h, static_cast<int64_t>(bytes.size())) ||
      !PictureFits(side, side, withAlpha, scratch)) {
    report.Error(msg::FormatMessage(msg::kHeifTooLarge, static_cast<int>(w), static_cast<int>(h)));
    return;
  }
  // The decoder sizes its frames by the coded stream, not by the size the
  // file states, and the library hands it over unchecked: the sizes the
  // streams declare are checked too.
  const CodedSizeVerdict coded = CheckCodedSizes(bytes, side, side, withAlpha);
  if (coded.kind == CodedSizeVerdict::Kind::kTooLarge) {
    // An HEVC size field can say more than an int holds.
    const auto shown = [](int64_t n) { return static_cast<int>(std::min<int64_t>(n, INT_MAX)); };
    report.Error(msg::FormatMessage(msg::kHeifTooLarge, shown(coded.width), shown(coded.height)));
    return;
  }
  if (coded.kind == CodedSizeVerdict::Kind::kDamaged) {
    report.Error(msg::FormatMessage(msg::kHeifNotReadable, coded.reason));
    return;
  }

  Owned<heif_decoding_options> options(f.decodingOptionsAlloc(), release);
  if (options == nullptr) {
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  // The field is only there from the options' second version on; a library
  // without it hands deeper samples over as they are, which are refused below.
  if (options->version >= 2) options->convert_hdr_to_8bit = 1;
  heif_image* rawImage = nullptr;
  try {
    e = f.decodeImage(handle.get(), &rawImage, heif_colorspace_RGB,
                      withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                      options.get());
  } catch (const std::bad_alloc&) {
    // The library's own buffers could not be had.
    report.Error(msg::FormatMessage(msg::kHeifTooLarge, static_cast<int>(w), static_cast<int>(h)));
    return;
  }
  if (e.code != heif_error_Ok) return ReportHeif(e, report);
  Owned<heif_image> image(rawImage, release);

  // The coded picture may be larger than the size the file states (the
  // library decodes whatever the codec's stream holds); only a picture
  // within the size checked above is taken.
  const int width = f.imageGetWidth(image.get(), heif_channel_interleaved);
  const int height = f.imageGetHeight(image.get(), heif_channel_interleaved);
  if (width > side || height > side) {
    report.Error(msg::FormatMessage(msg::kHeifNotReadable, "the picture is larger than stated"));
    return;
  }
  int stride = 0;
  const uint8_t* plane = f.imageGetPlaneReadonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || width <= 0 || height <= 0 ||
      f.imageGetBitsPerPixelRange(image.get(), heif_channel_interleaved) != 8) {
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
  TakeMetadata(f, handle.get(), store_.SourceMetadata);
  DropOpaqueAlpha(decoded);
  InstallPicture(decoded, source);
  store_.planes = 1;
  store_.bitsPerPixel = 24;
}

#else  // no libheif in this build

bool HeifFormat::Available() { return false; }

void HeifFormat::Read(const std::string&, Report& report) {
  (void)libraryFile_;
  store_.SourceMetadata.Clear();
  store_.SourceImage.pixels.reset();
  store_.SourceImage.alpha.reset();
  report.Error(msg::kHeifNotAvailable);
}

#endif

bool HeifFormat::Write(const std::string&, Report&) { return false; }

}  // namespace skalivo
