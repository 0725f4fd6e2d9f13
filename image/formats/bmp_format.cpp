#include "image/formats/bmp_format.h"

namespace skalivo {

BmpFormat::BmpFormat(ImageStore& store) : ImageFormat(store) {}
BmpFormat::~BmpFormat() = default;
void BmpFormat::Read(const std::string& path) { (void)path; store_.SourceImage.pixels.reset(); }
bool BmpFormat::Write(const std::string& path) { (void)path; return false; }

}  // namespace skalivo
