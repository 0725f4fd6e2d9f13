#include "image/formats/jpeg_bands.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "image/formats/jpeg_file_source.h"
#include "image/thread_pool.h"

namespace skalivo {

namespace {

// The share of a full decode's time that reading the entropy data takes, for
// a typical 4:2:0 photograph (measured: skipping to the last fifteenth of a
// 12 MP picture and decoding only that costs about 0.6 of a whole decode).
// It only shapes the bands; every plan decodes the same rows.
constexpr double kEntropyShare = 0.6;

// The standard error manager with a fatal error that jumps back, and warnings
// that are kept instead of printed.
struct BandErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char firstWarning[JMSG_LENGTH_MAX];
  char fatal[JMSG_LENGTH_MAX];
  bool endedEarly;  // the library met the file's end before the picture's
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<BandErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->fatal);
  std::longjmp(errors->jump, 1);
}

// Level -1 is a warning: the first is kept, as the standard manager would
// print only the first. Other levels are trace messages, never shown.
void KeepFirstWarning(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<BandErrors*>(cinfo->err);
  if (level != -1) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->endedEarly = true;
  if (cinfo->err->num_warnings == 0) (*cinfo->err->format_message)(cinfo, errors->firstWarning);
  cinfo->err->num_warnings++;
}

void AttachBandErrors(BandErrors& errors, jpeg_decompress_struct& cinfo) {
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JumpBack;
  errors.pub.emit_message = KeepFirstWarning;
  errors.firstWarning[0] = '\0';
  errors.fatal[0] = '\0';
  errors.endedEarly = false;
}

// The output the ordinary read asks for: the library's defaults, with colour
// in the store's blue, green, red order.
void AskForBlueGreenRed(jpeg_decompress_struct& cinfo) {
  if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
}

// One band's decode, on whichever thread runs it. Nothing with a destructor
// lives between setjmp and the library calls.
struct Band {
  const uint8_t* data = nullptr;  // the file in memory, or else
  size_t size = 0;
  int fd = -1;  // the file behind this descriptor
  std::unique_ptr<JpegFileSource> source;
  int32_t first = 0;
  int32_t end = 0;
  bool last = false;
  RasterImage* image = nullptr;  // where the rows go, or else
  RowSink* sink = nullptr;       // to which each row of `strip` goes
  uint8_t* strip = nullptr;      // one row
  bool ok = false;
  BandErrors errors;
  jpeg_decompress_struct cinfo{};
};

void DecodeBand(Band& band) {
  AttachBandErrors(band.errors, band.cinfo);
  if (setjmp(band.errors.jump) != 0) {
    jpeg_destroy_decompress(&band.cinfo);
    band.ok = false;
    return;
  }
  jpeg_create_decompress(&band.cinfo);
  if (band.fd >= 0) {
    // A buffer that cannot be had fails the band like memory the library
    // could not get.
    if (!AttachJpegFileSource(band.cinfo, *band.source, band.fd)) {
      ERREXIT1(&band.cinfo, JERR_OUT_OF_MEMORY, 0);
    }
  } else {
    jpeg_mem_src(&band.cinfo, band.data, static_cast<unsigned long>(band.size));
  }
  (void)jpeg_read_header(&band.cinfo, TRUE);
  AskForBlueGreenRed(band.cinfo);
  (void)jpeg_start_decompress(&band.cinfo);
  if (band.first > 0) {
    (void)jpeg_skip_scanlines(&band.cinfo, static_cast<JDIMENSION>(band.first));
  }
  for (int32_t y = band.first; y < band.end; ++y) {
    if (band.sink == nullptr) {
      JSAMPROW row = band.image->Row(y);
      (void)jpeg_read_scanlines(&band.cinfo, &row, 1);
      continue;
    }
    // Each band hands on its rows one at a time, from one row of its own:
    // the bands run beside each other, so a strip per band would hold many
    // rows at once for a row pass that is not what limits them.
    JSAMPROW row = band.strip;
    (void)jpeg_read_scanlines(&band.cinfo, &row, 1);
    band.sink->TakeRows(y, y + 1, band.strip, 0);
  }
  // The last band reads on to the end of the file, as an ordinary decode
  // does, so that it meets what lies after the last row too.
  if (band.last) {
    (void)jpeg_finish_decompress(&band.cinfo);
  } else {
    jpeg_abort_decompress(&band.cinfo);
  }
  jpeg_destroy_decompress(&band.cinfo);
  band.ok = true;
}

}  // namespace

JpegBandLayout InspectJpegForBands(const uint8_t* data, size_t size) {
  JpegBandLayout layout;
  BandErrors errors;
  jpeg_decompress_struct cinfo{};
  AttachBandErrors(errors, cinfo);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return JpegBandLayout{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return layout;
  }
  AskForBlueGreenRed(cinfo);
  jpeg_calc_output_dimensions(&cinfo);
  layout.suitable = !cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components &&
                    cinfo.out_color_space == JCS_EXT_BGR && cinfo.output_components == 3;
  layout.width = static_cast<int32_t>(cinfo.output_width);
  layout.height = static_cast<int32_t>(cinfo.output_height);
  layout.rowsPerBand = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
  jpeg_destroy_decompress(&cinfo);
  if (layout.rowsPerBand <= 0) layout.suitable = false;
  return layout;
}

std::vector<int32_t> PlanJpegBands(int32_t height, int32_t rowsPerBand, int bands) {
  std::vector<int32_t> starts{0};
  if (height <= 0 || rowsPerBand <= 0 || bands <= 1) return starts;
  const int64_t units = (int64_t{height} + rowsPerBand - 1) / rowsPerBand;
  const int count = static_cast<int>(std::min<int64_t>(bands, units));
  // Band k costs the skip over everything above it plus its own rows:
  // kEntropyShare × s(k) + (s(k+1) − s(k)), the same cost c for every band.
  // Solving for c with s(count) = units gives the geometric series below.
  const double keep = 1.0 - kEntropyShare;
  const double c = static_cast<double>(units) * kEntropyShare /
                   (1.0 - std::pow(keep, static_cast<double>(count)));
  double s = 0.0;
  for (int k = 1; k < count; ++k) {
    s = c + keep * s;
    int64_t unit = std::llround(s);
    unit = std::max<int64_t>(unit, int64_t{starts.back()} / rowsPerBand + 1);
    if (unit >= units) break;
    starts.push_back(static_cast<int32_t>(unit * rowsPerBand));
  }
  return starts;
}

namespace {

// Runs the bands and gathers their outcome.
JpegBandOutcome RunJpegBands(std::vector<Band>& bands) {
  const size_t count = bands.size();
  // The bands go to the pool's threads, as many at once as ThreadCount()
  // allows (the calling thread is one of them, and takes every band when no
  // other thread can be had). The last band is the longest to run (it reads
  // the whole file), so it is handed out first.
  RunBands(
      static_cast<int64_t>(count),
      [&](int64_t b) { DecodeBand(bands[count - 1 - static_cast<size_t>(b)]); }, [](int64_t) {});

  JpegBandOutcome outcome;
  const Band& last = bands.back();
  outcome.firstWarning = last.errors.firstWarning;
  outcome.endedEarly = last.errors.endedEarly;
  outcome.ok = true;
  for (const Band& band : bands) outcome.ok = outcome.ok && band.ok;
  if (!outcome.ok) {
    // The last band has met every error the file holds; another band's
    // error stands only when the last band had none.
    const Band* failed = &last;
    if (last.ok) {
      for (const Band& band : bands) {
        if (!band.ok) {
          failed = &band;
          break;
        }
      }
    }
    outcome.fatalError = failed->errors.fatal;
  }
  return outcome;
}

std::vector<Band> PlannedBands(const uint8_t* data, size_t size, int fd,
                               const std::vector<int32_t>& starts, int32_t height) {
  const size_t count = starts.size();
  std::vector<Band> bands(count);
  for (size_t k = 0; k < count; ++k) {
    bands[k].data = data;
    bands[k].size = size;
    bands[k].fd = fd;
    if (fd >= 0) bands[k].source = std::make_unique<JpegFileSource>();
    bands[k].first = starts[k];
    bands[k].end = k + 1 < count ? starts[k + 1] : height;
    bands[k].last = k + 1 == count;
  }
  return bands;
}

}  // namespace

JpegBandOutcome DecodeJpegBands(const uint8_t* data, size_t size,
                                const std::vector<int32_t>& starts, RasterImage& image) {
  std::vector<Band> bands = PlannedBands(data, size, -1, starts, image.height);
  for (Band& band : bands) band.image = &image;
  return RunJpegBands(bands);
}

JpegBandOutcome DecodeJpegFileBands(int fd, const std::vector<int32_t>& starts,
                                    RasterImage& image) {
  std::vector<Band> bands = PlannedBands(nullptr, 0, fd, starts, image.height);
  for (Band& band : bands) band.image = &image;
  return RunJpegBands(bands);
}

JpegBandOutcome DecodeJpegFileBandsInto(int fd, const std::vector<int32_t>& starts, int32_t height,
                                        RowSink& sink, uint8_t* rows, int64_t rowStride) {
  std::vector<Band> bands = PlannedBands(nullptr, 0, fd, starts, height);
  for (size_t k = 0; k < bands.size(); ++k) {
    bands[k].sink = &sink;
    bands[k].strip = rows + static_cast<int64_t>(k) * rowStride;
  }
  return RunJpegBands(bands);
}

}  // namespace skalivo
