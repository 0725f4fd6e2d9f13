// JPEG files with metadata markers, for tests: a small colour picture whose
// pixels all differ, encoded by the library with chosen markers after its
// JFIF header.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_METADATA_TEST_FILES_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_METADATA_TEST_FILES_H_

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

namespace skalivo::test_files {

using Bytes = std::vector<uint8_t>;

struct Marker {
  int code;  // JPEG_APP0 + n
  Bytes data;
};

inline Bytes Concat(const std::string& prefix, const Bytes& data) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
inline Bytes ExifMarkerData(const Bytes& tiff) { return Concat(std::string("Exif\0\0", 6), tiff); }
inline Bytes XmpMarkerData(const std::string& packet) {
  return Concat(std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                Bytes(packet.begin(), packet.end()));
}
// Piece `number` (from 1) of `count` of a profile.
inline Bytes IccMarkerData(int number, int count, const Bytes& piece) {
  Bytes out = Concat(std::string("ICC_PROFILE\0", 12), {});
  out.push_back(static_cast<uint8_t>(number));
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Bytes that look like nothing in particular, the same on every run.
inline Bytes Noise(size_t size, uint32_t seed) {
  Bytes out(size);
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// A `width` × `height` colour JPEG of the library's defaults whose pixels
// all differ, with `markers` written in order after the JFIF header.
inline Bytes JpegWithMarkers(int width, int height, const std::vector<Marker>& markers) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  for (const Marker& m : markers) {
    jpeg_write_marker(&cinfo, m.code, m.data.data(), static_cast<unsigned int>(m.data.size()));
  }
  Bytes row(3 * static_cast<size_t>(width));
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    }
    (void)jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  free(buffer);
  return file;
}

// `file` without its APP1 and APP2 segments (those before the first frame).
inline Bytes WithoutMetadataMarkers(const Bytes& file) {
  Bytes out(file.begin(), file.begin() + 2);
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] >= 0xE0 &&
         file[at + 1] <= 0xEF) {
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (file[at + 1] != 0xE1 && file[at + 1] != 0xE2) {
      out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    }
    at += 2 + length;
  }
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  return out;
}

inline void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
inline Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace skalivo::test_files

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_METADATA_TEST_FILES_H_
