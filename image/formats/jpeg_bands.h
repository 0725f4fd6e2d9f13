// A JPEG's picture decoded in bands of rows on several threads at once.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_BANDS_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_BANDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "image/row_sink.h"

namespace skalivo {

// The facts of a file that decide whether it can be decoded in bands.
struct JpegBandLayout {
  bool suitable = false;  // one interleaved scan of colour, delivered as blue, green, red
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowsPerBand = 0;  // the rows of one iMCU row: a band starts on a multiple of it
};

// Reads the header of the whole file held in `data` and tells whether it can
// be decoded in bands. Only a sequential file whose one scan holds all three
// colour components qualifies: a progressive file, or one with a scan per
// component, has to take in every scan before its first row, so each band
// would decode the whole file. Grey and CMYK files are left to the ordinary
// decode. Never fails: a file it cannot read is not suitable.
JpegBandLayout InspectJpegForBands(const uint8_t* data, size_t size);

// Where each band starts, for `bands` bands over a picture of `height` rows
// whose bands must start on multiples of `rowsPerBand`. A band's decoder still
// reads the entropy data of every row above its band (it skips only the
// inverse transform, the upsampling and the colour conversion there), so later
// bands are made shorter, so that each decoder's work is about the same. The
// first entry is 0; fewer bands come back when the picture has too few iMCU
// rows.
std::vector<int32_t> PlanJpegBands(int32_t height, int32_t rowsPerBand, int bands);

// What a banded decode left behind.
struct JpegBandOutcome {
  bool ok = false;
  // The library's message for a fatal error, when !ok.
  std::string fatalError;
  // The first warning of the file (a cut-off stream, corrupt data), as the
  // library words it, or empty. The decoder of the last band reads the whole
  // file, so it meets every warning an ordinary decode would, in the same
  // order; its first is the ordinary decode's first.
  std::string firstWarning;
  // The file ended before the picture did (the library filled the rest in).
  bool endedEarly = false;
};

// Decodes the file held in `data` (a layout InspectJpegForBands found
// suitable) into `image`, which the caller has sized to the layout's width
// and height and given pixels. Band k is decoded by a decoder of its own, from
// `starts[k]` to the next start, the bands spread over ThreadCount() threads
// of the pool (the calling thread among them, and alone when no other can be
// had). Each row comes out exactly as in one ordinary decode of the
// whole file with the library's default settings. The data must stay
// unchanged until the call returns; any thread may call it.
JpegBandOutcome DecodeJpegBands(const uint8_t* data, size_t size,
                                const std::vector<int32_t>& starts, RasterImage& image);

// DecodeJpegBands for the file behind `fd` (a regular file, read from its
// first byte): each band's decoder reads it with positioned reads of its
// own, so no copy of the file is held. The file must stay unchanged until
// the call returns.
JpegBandOutcome DecodeJpegFileBands(int fd, const std::vector<int32_t>& starts, RasterImage& image);

// DecodeJpegFileBands with every row handed to `sink` instead (rows of a
// picture `height` rows high), one at a time from each band's own row: band
// k decodes its rows at rows + k × rowStride (at least 3 × width bytes
// each). The sink's TakeRows is called from the band's thread.
JpegBandOutcome DecodeJpegFileBandsInto(int fd, const std::vector<int32_t>& starts, int32_t height,
                                        RowSink& sink, uint8_t* rows, int64_t rowStride);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_BANDS_H_
