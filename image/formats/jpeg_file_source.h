// A source of compressed data for the JPEG library that reads a regular file
// with positioned reads of its own.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_FILE_SOURCE_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_FILE_SOURCE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

namespace skalivo {

// Decoders on several threads can share one open file this way, each at its
// own place, and no copy of the file is held. Its buffer is large enough
// that the library's Huffman decoder, which takes its fast path only while a
// few kilobytes are left in the buffer, nearly always can: with the 4 KiB
// buffer of the library's stdio source, a 12 MP photograph decodes about 6 %
// slower. At the end of the file it does what the stdio source does: a
// warning and a made-up end of image, or the "empty file" error when nothing
// at all could be read.
struct JpegFileSource {
  static constexpr size_t kBytes = 65536;
  jpeg_source_mgr pub{};  // first: the library's pointer is this one's
  int fd = -1;
  off_t offset = 0;
  bool startOfFile = true;
  std::unique_ptr<JOCTET[]> buffer;
};

// Has `cinfo` read the file behind `fd` from its first byte through
// `source`, which must outlive the decode. False, with nothing attached, when
// the buffer cannot be had.
bool AttachJpegFileSource(jpeg_decompress_struct& cinfo, JpegFileSource& source, int fd);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_FILE_SOURCE_H_
