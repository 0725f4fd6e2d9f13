#include "image/formats/tga_format.h"

namespace skalivo {

TgaFormat::TgaFormat(ImageStore& store) : ImageFormat(store) {}
TgaFormat::~TgaFormat() = default;
void TgaFormat::Read(const std::string& path) { (void)path; store_.SourceImage.pixels.reset(); }
bool TgaFormat::Write(const std::string& path) { (void)path; return false; }

}  // namespace skalivo
