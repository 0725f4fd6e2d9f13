// JPEG files for tests, made with the library and then changed where a test
// needs a header that claims what its data does not hold.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_TEST_FILES_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_TEST_FILES_H_

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

namespace skalivo::test_files {

using Bytes = std::vector<uint8_t>;

// A 32 × 32 picture of a gradient, encoded with the library's defaults (grey
// or colour, baseline or its simple progression), then its frame header
// changed to claim width × height: the scans hold data for the first few
// blocks only.
inline Bytes JpegClaiming(bool colour, bool progressive, uint16_t width, uint16_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 32;
  cinfo.image_height = 32;
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(32 * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) (void)jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  free(buffer);

  for (size_t i = 2; i + 9 < file.size(); ++i) {
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
      // FF Cn, length (2), precision (1), height (2), width (2), big-endian.
      file[i + 5] = static_cast<uint8_t>(height >> 8);
      file[i + 6] = static_cast<uint8_t>(height);
      file[i + 7] = static_cast<uint8_t>(width >> 8);
      file[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return file;
}

// A grey progressive JPEG claiming width × height whose first scan header is
// followed by as many copies of itself, each without data, as fit in
// `maxBytes`: every copy is one more pass of the decoder over the picture.
inline Bytes JpegOfRepeatedScans(uint16_t width, uint16_t height, size_t maxBytes) {
  const Bytes small = JpegClaiming(false, true, width, height);
  size_t sos = 0;
  while (!(small[sos] == 0xFF && small[sos + 1] == 0xDA)) ++sos;
  const size_t headerBytes = 2 + (size_t{small[sos + 2]} << 8 | small[sos + 3]);
  const auto from = small.begin() + static_cast<std::ptrdiff_t>(sos);
  Bytes file(small.begin(), from);
  while (file.size() + headerBytes + 2 <= maxBytes) {
    file.insert(file.end(), from, from + static_cast<std::ptrdiff_t>(headerBytes));
  }
  file.push_back(0xFF);  // end of image
  file.push_back(0xD9);
  return file;
}

}  // namespace skalivo::test_files

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_TEST_FILES_H_
