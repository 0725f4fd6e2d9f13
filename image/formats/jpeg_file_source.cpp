/*
 * Feeds the JPEG library from a file descriptor through callbacks that AttachJpegFileSource
 * installs. The library calls StartFileSource first, then FillFromFile whenever the buffer runs
 * dry; SkipInFile uses up buffered bytes and refills through the same callback. The offset
 * advances only in FillFromFile, by the bytes actually read.
 */
#include "image/formats/jpeg_file_source.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include <jerror.h>

namespace skalivo {

namespace {

void StartFileSource(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegFileSource*>(cinfo->src);
  source->offset = 0;
  source->startOfFile = true;
}

boolean FillFromFile(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegFileSource*>(cinfo->src);
  JOCTET* buffer = source->buffer.get();
  ssize_t n = 0;
  do {
    n = ::pread(source->fd, buffer, JpegFileSource::kBytes, source->offset);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // The offset stays put, so a later call meets the end again and supplies the marker anew.
    buffer[0] = 0xFF;
    buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    source->offset += n;
  }
  source->pub.next_input_byte = buffer;
  source->pub.bytes_in_buffer = static_cast<size_t>(n);
  source->startOfFile = false;
  return TRUE;
}

void SkipInFile(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* pub = cinfo->src;
  if (count <= 0) return;
  // With 100 bytes buffered, skipping 70000 leaves 69900, then 4364 after one full refill, which
  // the second covers. Past the end each refill still brings two bytes, so the loop ends.
  while (count > static_cast<long>(pub->bytes_in_buffer)) {
    count -= static_cast<long>(pub->bytes_in_buffer);
    (void)(*pub->fill_input_buffer)(cinfo);
  }
  pub->next_input_byte += count;
  pub->bytes_in_buffer -= static_cast<size_t>(count);
}

void EndFileSource(j_decompress_ptr) {}

}  // namespace

bool AttachJpegFileSource(jpeg_decompress_struct& cinfo, JpegFileSource& source, int fd) {
  if (source.buffer == nullptr) {
    source.buffer.reset(new (std::nothrow) JOCTET[JpegFileSource::kBytes]);
    if (source.buffer == nullptr) return false;
  }
  source.fd = fd;
  source.pub.init_source = StartFileSource;
  source.pub.fill_input_buffer = FillFromFile;
  source.pub.skip_input_data = SkipInFile;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = EndFileSource;
  // An empty buffer makes the library's first read call FillFromFile.
  source.pub.bytes_in_buffer = 0;
  source.pub.next_input_byte = nullptr;
  cinfo.src = &source.pub;
  return true;
}

}  // namespace skalivo
