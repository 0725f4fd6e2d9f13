/*
 * Writes a header field by field in file order, then the body unchanged, without checking that
 * they agree.
 */
#include "testing/tga_files.h"

#include "image/little_endian.h"

namespace skalivo::testing {

Bytes TgaFile(const TgaHeader& h, const Bytes& body) {
  Bytes file = {h.idLength, h.colorMapType, h.imageType};
  AppendLe16(file, h.colorMapFirstIndex);
  AppendLe16(file, h.colorMapLength);
  file.push_back(h.colorMapEntrySize);
  // Low half first, this stores x as 0x1234 and y as 0x5678.
  AppendLe32(file, 0x56781234);  // x and y origin: set, and ignored
  AppendLe16(file, h.width);
  AppendLe16(file, h.height);
  file.push_back(h.pixelDepth);
  file.push_back(h.descriptor);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace skalivo::testing
