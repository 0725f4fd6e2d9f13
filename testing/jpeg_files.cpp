/*
 * Compresses raw samples in memory with libjpeg and then edits the resulting bytes. JpegClaiming
 * passes a small real picture through EncodeJpeg and overwrites the size in its frame header;
 * JpegOfRepeatedScans takes such a file and keeps only what precedes the first scan, followed by
 * copies of that scan's header. LibraryText stands apart and compresses nothing.
 */
#include "testing/jpeg_files.h"

#include <stdlib.h>

#include <cstddef>

namespace skalivo::testing {

Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, J_COLOR_SPACE inSpace,
                 J_COLOR_SPACE jpegSpace, bool progressive, int hSamp, int vSamp, int restartRows,
                 const std::vector<Marker>& markers) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library may replace this buffer as it grows and settles pointer and size in
  // jpeg_finish_compress, so the copy comes after that call; jpeg_destroy_compress leaves the
  // buffer to free().
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = inSpace;
  jpeg_set_defaults(&cinfo);
  // jpeg_set_colorspace resets the sampling factors and jpeg_simple_progression builds its scans
  // from the colour space, so this order must stay.
  if (jpegSpace != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, jpegSpace);
  if (progressive) jpeg_simple_progression(&cinfo);
  if (hSamp != 0 && vSamp != 0) {
    cinfo.comp_info[0].h_samp_factor = hSamp;
    cinfo.comp_info[0].v_samp_factor = vSamp;
  }
  cinfo.restart_in_rows = restartRows;
  jpeg_start_compress(&cinfo, TRUE);
  for (const Marker& m : markers) {
    jpeg_write_marker(&cinfo, m.code, m.data.data(), static_cast<unsigned int>(m.data.size()));
  }
  const size_t stride = static_cast<size_t>(width) * components;
  Bytes row;
  while (cinfo.next_scanline < cinfo.image_height) {
    row.assign(samples.begin() + cinfo.next_scanline * stride,
               samples.begin() + (cinfo.next_scanline + 1) * stride);
    JSAMPROW rows[1] = {row.data()};
    (void)jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  free(buffer);
  return file;
}

Bytes JpegClaiming(bool colour, bool progressive, uint16_t width, uint16_t height) {
  Bytes samples;
  const int components = colour ? 3 : 1;
  for (int y = 0; y < 32; ++y) {
    for (int i = 0; i < 32 * components; ++i) samples.push_back(static_cast<uint8_t>(i * 5));
  }
  Bytes file = EncodeJpeg(32, 32, components, samples, colour ? JCS_RGB : JCS_GRAYSCALE,
                          JCS_UNKNOWN, progressive);

  // The bound keeps i + 8 inside the file. A width of 300 (0x012C) is stored as 01 2C.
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

Bytes JpegOfRepeatedScans(uint16_t width, uint16_t height, size_t maxBytes) {
  const Bytes small = JpegClaiming(false, true, width, height);
  size_t sos = 0;
  while (!(small[sos] == 0xFF && small[sos + 1] == 0xDA)) ++sos;
  // The length counts its own two bytes but not the marker's: a length of 8 means 10 bytes to
  // copy.
  const size_t headerBytes = 2 + (size_t{small[sos + 2]} << 8 | small[sos + 3]);
  const auto from = small.begin() + static_cast<std::ptrdiff_t>(sos);
  Bytes file(small.begin(), from);
  // The 2 reserves room for the end marker: with 10-byte headers and 25 bytes left, two copies
  // fit.
  while (file.size() + headerBytes + 2 <= maxBytes) {
    file.insert(file.end(), from, from + static_cast<std::ptrdiff_t>(headerBytes));
  }
  file.push_back(0xFF);  // end of image
  file.push_back(0xD9);
  return file;
}

std::string LibraryText(int code, int p0, int p1) {
  // Zeroed but never created: format_message needs only its err pointer.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  err.msg_code = code;
  err.msg_parm.i[0] = p0;
  err.msg_parm.i[1] = p1;
  char text[JMSG_LENGTH_MAX];
  (*err.format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
  return text;
}

}  // namespace skalivo::testing
