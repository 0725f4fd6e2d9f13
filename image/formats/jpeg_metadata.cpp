#include "image/formats/jpeg_metadata.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "image/messages.h"
#include "image/metadata/exif.h"

namespace skalivo {

namespace {

// What begins the data of each kind of marker, its terminating NUL included.
constexpr std::string_view kExifPrefix{"Exif\0\0", 6};
constexpr std::string_view kXmpPrefix{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccPrefix{"ICC_PROFILE\0", 12};

// The most data one marker holds: its length field (2 bytes) counts itself.
constexpr size_t kMaxMarkerData = 65533;
// A profile piece is the prefix, its number and the count (1 byte each);
// the count is a byte, so a profile has 255 pieces at most.
constexpr size_t kMaxIccBytes = 255 * (kMaxMarkerData - kIccPrefix.size() - 2);

bool StartsWith(const jpeg_marker_struct* m, std::string_view prefix) {
  return m->data_length >= prefix.size() && std::memcmp(m->data, prefix.data(), prefix.size()) == 0;
}

// Warnings of the profile reader are taken as a verdict on the profile, not
// on the picture: they are neither printed nor counted.
void IgnoreMessage(j_common_ptr, int) {}

void PutMarker(j_compress_ptr cinfo, int code, std::string_view prefix, const ByteBlock& data) {
  jpeg_write_m_header(cinfo, code, static_cast<unsigned int>(prefix.size() + data.size()));
  for (char c : prefix) jpeg_write_m_byte(cinfo, static_cast<uint8_t>(c));
  for (uint8_t b : data) jpeg_write_m_byte(cinfo, b);
}

}  // namespace

void KeepJpegMetadataMarkers(j_decompress_ptr cinfo) {
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
}

void TakeJpegMetadata(j_decompress_ptr cinfo, PhotoMetadata& out) {
  out.Clear();
  bool hasIcc = false;
  for (const jpeg_marker_struct* m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && out.exif.empty() && StartsWith(m, kExifPrefix)) {
      out.exif.assign(m->data + kExifPrefix.size(), m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && out.xmp.empty() && StartsWith(m, kXmpPrefix)) {
      out.xmp.assign(m->data + kXmpPrefix.size(), m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 2 && StartsWith(m, kIccPrefix)) {
      hasIcc = true;
    }
  }

  if (hasIcc) {
    JOCTET* icc = nullptr;
    unsigned int size = 0;
    auto* const emit = cinfo->err->emit_message;
    cinfo->err->emit_message = IgnoreMessage;
    const bool read = jpeg_read_icc_profile(cinfo, &icc, &size);
    cinfo->err->emit_message = emit;
    if (read) {
      out.icc.assign(icc, icc + size);
    } else {
      out.warnings.emplace_back(msg::kIccUnreadable);
    }
    std::free(icc);
  }

  if (!out.exif.empty()) {
    const ExifFacts facts = ReadExif(out.exif);
    out.orientation = facts.orientation;
    if (!facts.warning.empty()) out.warnings.push_back(facts.warning);
  }
}

void PutJpegMetadata(j_compress_ptr cinfo, const PhotoMetadata& metadata, Report& report) {
  const auto fits = [&report](const ByteBlock& block, size_t most, const char* what) {
    if (block.size() <= most) return !block.empty();
    report.Warning(msg::FormatMessage(msg::kMetadataTooLarge, what, block.size()));
    return false;
  };
  if (fits(metadata.exif, kMaxMarkerData - kExifPrefix.size(), "EXIF block")) {
    PutMarker(cinfo, JPEG_APP0 + 1, kExifPrefix, metadata.exif);
  }
  if (fits(metadata.xmp, kMaxMarkerData - kXmpPrefix.size(), "XMP packet")) {
    PutMarker(cinfo, JPEG_APP0 + 1, kXmpPrefix, metadata.xmp);
  }
  if (fits(metadata.icc, kMaxIccBytes, "colour profile")) {
    jpeg_write_icc_profile(cinfo, metadata.icc.data(),
                           static_cast<unsigned int>(metadata.icc.size()));
  }
}

}  // namespace skalivo
