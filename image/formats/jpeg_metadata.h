// The metadata markers of JPEG files: EXIF and XMP in APP1 markers, the ICC
// profile in APP2 markers. Used by the JPEG reader and writer inside their
// library calling sequences.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_METADATA_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_METADATA_H_

#include <cstdio>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

#include "image/metadata/photo_metadata.h"
#include "image/report.h"

namespace skalivo {

// Before jpeg_read_header: has the library keep every APP1 and APP2 marker.
// They change nothing in the decoding.
void KeepJpegMetadataMarkers(j_decompress_ptr cinfo);

// After jpeg_read_header: fills `out` from the kept markers: the first APP1
// marker of each kind gives the EXIF block (its orientation read with
// ReadExif) and the XMP packet; the APP2 markers give the profile, whose
// pieces may come in any order. A profile whose pieces do not fit together
// (a count that changes, a piece missing or twice) is dropped, and an
// untrusted EXIF block gives orientation 1, each with a warning in
// out.warnings; neither prints anything.
void TakeJpegMetadata(j_decompress_ptr cinfo, PhotoMetadata& out);

// After jpeg_start_compress and before the first scan line: writes the EXIF
// block, the XMP packet and the profile of `metadata` that are not empty, in
// that order, the profile in as many APP2 markers as it needs. A block too
// large for a marker (EXIF or XMP over 64 kB, a profile over 255 markers) is
// left out with a warning in `report`. Nothing at all is written for empty
// blocks.
void PutJpegMetadata(j_compress_ptr cinfo, const PhotoMetadata& metadata, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_METADATA_H_
