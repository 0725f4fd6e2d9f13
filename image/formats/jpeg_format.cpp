#include "image/formats/jpeg_format.h"

namespace skalivo {

JpegFormat::JpegFormat(ImageStore& store) : ImageFormat(store) {}
JpegFormat::~JpegFormat() = default;
void JpegFormat::Read(const std::string& path) { (void)path; store_.SourceImage.pixels.reset(); }
bool JpegFormat::Write(const std::string& path) { (void)path; return false; }
void SetJpegFatalErrorEndsProcess(bool) {}

}  // namespace skalivo
