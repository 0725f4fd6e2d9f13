#include "image/formats/jpeg_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/jpeg_bands.h"
#include "image/formats/jpeg_file_source.h"
#include "image/formats/jpeg_metadata.h"
#include "image/formats/writer_output.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/thread_pool.h"

namespace skalivo {

namespace {

// A progressive file may repeat a scan any number of times, and each scan is
// a pass of the decoder over the whole picture: 64 kB of 10-byte scan headers
// over a large picture would keep it busy for minutes. Encoders write a few
// dozen scans at most; a file of more than this many is refused.
constexpr int kMaxScans = 500;

// What setjmp returns after a jump back: a fatal error of the library, or
// the scan count passing kMaxScans.
constexpr int kLibraryError = 1;
constexpr int kTooManyScans = 2;

// The library's standard error manager with two changes: a fatal error jumps
// back to the call that owns the object instead of ending the process, so
// that the caller decides what it means, and a message the library shows (its
// warnings) is also kept as a warning of the conversion's report. `pub` comes
// first, which makes the library's pointer to it a pointer to the whole
// manager.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  Report* report = nullptr;
  void (*standardEmit)(j_common_ptr, int) = nullptr;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, kLibraryError);
}

// The progress monitor of a read, called while the library takes in scans:
// jumps back once the file has had more than kMaxScans scans.
void CheckScanCount(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, kTooManyScans);
  }
}

// Bytes the library holds for the coefficients of the whole picture when the
// file has several scans (progressive, or components in scans of their own):
// one block of 64 two-byte coefficients per 8 × 8 samples of each component,
// in whole MCUs. A file of one scan is decoded row by row and holds none.
int64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) return 0;
  int64_t total = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const int64_t h = comp.h_samp_factor;
    const int64_t v = comp.v_samp_factor;
    const int64_t columns = (int64_t{comp.width_in_blocks} + h - 1) / h * h;
    const int64_t rows = (int64_t{comp.height_in_blocks} + v - 1) / v * v;
    total += columns * rows * static_cast<int64_t>(sizeof(JBLOCK));
  }
  return total;
}

// The library's message line: on standard error as the library's own routine
// writes it, and kept in the report.
void ShowLibraryMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::fprintf(stderr, "%s\n", text);
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (manager->report != nullptr) manager->report->Warning(text);
}

// The library's own handling of every message, after noting in the report a
// file that ended before its picture: the library then fills the rest in.
// It warns of that each time it finds the end, even after an earlier warning
// that it no longer shows.
void NoteMessage(j_common_ptr cinfo, int level) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF && manager->report != nullptr) {
    manager->report->MarkInputCutOff();
  }
  manager->standardEmit(cinfo, level);
}

// Fills `manager` with the standard routines (messages, warnings, trace level)
// and replaces the fatal exit and the message line, and has a cut-off file
// noted. Returns the pointer the object keeps.
jpeg_error_mgr* AttachErrorManager(ErrorManager& manager, Report& report) {
  jpeg_error_mgr* pub = jpeg_std_error(&manager.pub);
  pub->error_exit = JumpBack;
  pub->output_message = ShowLibraryMessage;
  manager.standardEmit = pub->emit_message;
  pub->emit_message = NoteMessage;
  manager.report = &report;
  return pub;
}

// Called after the jump of a fatal error, once the caller has closed its
// file: destroys the library object and records the library's message as the
// conversion's fatal error (status 1). The caller has removed any partial
// output.
void HandleFatalError(j_common_ptr cinfo, Report& report) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  jpeg_destroy(cinfo);
  report.Fatal(text);
}

// A band of a banded decode should hold at least this many pixels: below
// it, making and starting one more decoder costs about what it saves.
constexpr int64_t kPixelsPerBand = int64_t{1} << 18;
// Every band's decoder reads the entropy data of all the rows above its band,
// so the last band costs at least that share (about 0.6) of a whole decode
// however many bands there are: with the plan's shortening bands, 4 come
// within 3 % of that bound. More would only add decoders' memory (a job's
// peak is meant to stay within 16 MiB) and the cores' time that other
// conversions of a batch could use.
constexpr int kMaxBands = 4;

// The rows a single decoder gathers before it hands them to a sink: the row
// pass reduces sixteen rows at a time.
constexpr int64_t kJpegStripRows = 16;

// How many bands a picture of one interleaved scan delivered straight as
// blue, green, red is decoded in: one (the ordinary decode) for any other
// file, for a small picture, or when passes run on one thread.
int BandsFor(const jpeg_decompress_struct& cinfo, bool inPlace) {
  if (!inPlace || cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components) return 1;
  const int threads = ThreadCount();
  if (threads <= 1) return 1;
  const int64_t pixels = int64_t{cinfo.output_width} * cinfo.output_height;
  return static_cast<int>(
      std::clamp<int64_t>(pixels / kPixelsPerBand, 1, std::min(threads, kMaxBands)));
}

// The descriptor of `file` when it is a regular file, which decoders on
// several threads can read with positioned reads; else -1.
int RegularFileDescriptor(FILE* file) {
  const int fd = ::fileno(file);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return fd;
}

// Turns one scan line of `width` pixels into one row of the store.
using RowConverter = void (*)(const JSAMPLE* samples, uint8_t* row, int64_t width);

// One grey sample to three equal bytes.
void ConvertGreyRow(const JSAMPLE* samples, uint8_t* row, int64_t width) {
  for (int64_t x = 0; x < width; ++x) {
    const uint8_t v = samples[x];
    row[3 * x] = v;
    row[3 * x + 1] = v;
    row[3 * x + 2] = v;
  }
}

// Adobe's CMYK files store every ink inverted (255 = no ink), and the library
// hands them on as stored. A colour is then its ink's sample scaled by the
// black sample: r = c × k / 255, rounded to nearest (the + 127 before the
// truncating division; 255 is odd, so no value falls half way).
void ConvertCmykRow(const JSAMPLE* samples, uint8_t* row, int64_t width) {
  for (int64_t x = 0; x < width; ++x) {
    const uint32_t c = samples[4 * x];
    const uint32_t m = samples[4 * x + 1];
    const uint32_t y = samples[4 * x + 2];
    const uint32_t k = samples[4 * x + 3];
    const uint32_t r = (c * k + 127) / 255;
    const uint32_t g = (m * k + 127) / 255;
    const uint32_t b = (y * k + 127) / 255;
    row[3 * x] = static_cast<uint8_t>(b);
    row[3 * x + 1] = static_cast<uint8_t>(g);
    row[3 * x + 2] = static_cast<uint8_t>(r);
  }
}

// The converter for what the library delivers other than blue, green, red,
// or none when it is neither grey nor CMYK (a file of 2 or 5+ components of
// unknown meaning).
RowConverter ConverterFor(const jpeg_decompress_struct& cinfo) {
  if (cinfo.out_color_space == JCS_GRAYSCALE && cinfo.output_components == 1) return ConvertGreyRow;
  if (cinfo.out_color_space == JCS_CMYK && cinfo.output_components == 4) return ConvertCmykRow;
  return nullptr;
}

// Everything one read owns. It is declared before the jump point and changed
// only through its members, so a jump back finds it whole; nothing with a
// destructor lives in the frames the jump skips.
struct Decoder {
  ErrorManager err;
  JpegFileSource source;           // for a regular file
  jpeg_decompress_struct cinfo{};  // zeroed: destroying before creation is safe
  jpeg_progress_mgr progress{};
  InputFile file;
  std::unique_ptr<uint8_t[]> pixels;  // the store's buffer until it is handed over
  std::unique_ptr<uint8_t[]> strips;  // the rows for a sink: a strip, or a row per band
};

// Everything one write owns, on the same terms.
struct Encoder {
  ErrorManager err;
  jpeg_compress_struct cinfo{};
  AtomicOutputFile out;
  std::unique_ptr<uint8_t[]> row;
};

// The picture's description, the library's defaults and nothing else: what
// every write sets before it starts the compression.
void DescribePicture(jpeg_compress_struct& cinfo, int32_t width, int32_t height, int quality) {
  // A negative size becomes a huge one, which the library refuses.
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  // The store's blue, green, red order, which the library takes as it is.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  // The defaults are quality 75 already; another quality scales the tables.
  if (quality != 75) jpeg_set_quality(&cinfo, quality, TRUE);
}

// After the jump of a library error in a write: the temporary file goes, the
// old file stays, and the failure is told. The library stops when the stream
// refuses its bytes; that is a failed write of the file (a full disk), told
// like any other format's. Returns false.
bool EndFailedWrite(Encoder& e, const std::string& path, Report& report) {
  const bool storeFailed = e.err.pub.msg_code == JERR_FILE_WRITE && e.out.error() != 0;
  const int error = e.out.error();
  e.out.Abandon();
  if (storeFailed) {
    jpeg_destroy_compress(&e.cinfo);
    report.Error(FileFailure(msg::kCouldNotWrite, path, error));
    return false;
  }
  HandleFatalError(reinterpret_cast<j_common_ptr>(&e.cinfo), report);
  return false;
}

// Rows for the library, which reads them and changes none; false after the
// jump of a library error.
bool EncodeRows(Encoder& e, const uint8_t* rows, int64_t stride, int64_t count) {
  if (setjmp(e.err.jump) != 0) return false;
  constexpr int64_t kRowsPerCall = 16;
  JSAMPROW pointers[kRowsPerCall];
  for (int64_t first = 0; first < count; first += kRowsPerCall) {
    const int64_t n = std::min(kRowsPerCall, count - first);
    for (int64_t i = 0; i < n; ++i) {
      pointers[i] = const_cast<JSAMPROW>(rows + (first + i) * stride);
    }
    (void)jpeg_write_scanlines(&e.cinfo, pointers, static_cast<JDIMENSION>(n));
  }
  return true;
}

// The end of the compressed stream; false after the jump of a library error.
bool FinishCompression(Encoder& e) {
  if (setjmp(e.err.jump) != 0) return false;
  jpeg_finish_compress(&e.cinfo);
  return true;
}

}  // namespace

// A write begun by StartRowWrite.
struct JpegRowWriter::State {
  Encoder e;
  std::string path;
  bool failed = false;  // the library jumped back; nothing more is encoded
  bool ended = false;   // Finish has run
};

JpegRowWriter::JpegRowWriter() : state_(std::make_unique<State>()) {}

JpegRowWriter::~JpegRowWriter() {
  // Not finished: the temporary file goes with `out`.
  if (!state_->ended) jpeg_destroy_compress(&state_->e.cinfo);
}

void JpegRowWriter::PutRows(const uint8_t* rows, int64_t stride, int64_t count) {
  State& s = *state_;
  if (s.failed || s.ended) return;
  if (!EncodeRows(s.e, rows, stride, count)) s.failed = true;
}

bool JpegRowWriter::Finish(Report& report) {
  State& s = *state_;
  if (s.ended) return false;
  s.ended = true;
  s.e.err.report = &report;  // the library's messages from here on
  // A row that never came is the library's error, as in any write.
  if (!s.failed && !FinishCompression(s.e)) s.failed = true;
  if (s.failed) return EndFailedWrite(s.e, s.path, report);
  const bool stored = StoreWriterOutput(s.e.out, true, s.path, report);
  jpeg_destroy_compress(&s.e.cinfo);
  return stored;
}

JpegFormat::JpegFormat(ImageStore& store) : ImageFormat(store) {}
JpegFormat::~JpegFormat() = default;

void JpegFormat::Read(const std::string& path, Report& report) {
  (void)ReadInto(path, report, nullptr);
}

bool JpegFormat::ReadRows(const std::string& path, Report& report, RowSink& sink) {
  return ReadInto(path, report, &sink);
}

bool JpegFormat::ReadInto(const std::string& path, Report& report, RowSink* sink) {
  RasterImage& image = store_.SourceImage;
  image.pixels.reset();
  store_.SourceMetadata.Clear();

  // 1. The standard error manager, then the decompressor.
  Decoder d;
  d.cinfo.err = AttachErrorManager(d.err, report);
  switch (setjmp(d.err.jump)) {
    case 0:
      break;
    case kTooManyScans:
      d.file.Close();
      jpeg_destroy_decompress(&d.cinfo);
      report.Error(msg::FormatMessage(msg::kJpegTooManyScans, kMaxScans));
      image.pixels.reset();
      return false;
    default:
      d.file.Close();
      HandleFatalError(reinterpret_cast<j_common_ptr>(&d.cinfo), report);
      image.pixels.reset();
      return false;
  }
  jpeg_create_decompress(&d.cinfo);
  d.progress.progress_monitor = CheckScanCount;
  d.cinfo.progress = &d.progress;

  // 2. The file.
  d.file = InputFile(path);
  if (!d.file.IsOpen()) {
    report.Error(msg::FormatMessage(msg::kCouldNotOpen, ShownPath(path).c_str()));
    jpeg_destroy_decompress(&d.cinfo);
    return false;
  }

  // 3. Source, header (an image is required), the output size and the
  // converter for what the library will deliver.
  // A regular file is read through a source with a larger buffer than the
  // library's stdio source, anything else (a pipe's copy) through that.
  if (const int fd = RegularFileDescriptor(d.file.get());
      fd < 0 || !AttachJpegFileSource(d.cinfo, d.source, fd)) {
    jpeg_stdio_src(&d.cinfo, d.file.get());
  }
  KeepJpegMetadataMarkers(&d.cinfo);
  (void)jpeg_read_header(&d.cinfo, TRUE);
  TakeJpegMetadata(&d.cinfo, store_.SourceMetadata);
  // YCCK files have the library turn YCC back into (inverted) CMYK.
  if (d.cinfo.jpeg_color_space == JCS_YCCK) d.cinfo.out_color_space = JCS_CMYK;
  // Colour comes in the store's blue, green, red order: the same samples,
  // put in place by the library itself.
  if (d.cinfo.out_color_space == JCS_RGB) d.cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&d.cinfo);
  const bool inPlace = d.cinfo.out_color_space == JCS_EXT_BGR && d.cinfo.output_components == 3;
  const RowConverter convert = inPlace ? nullptr : ConverterFor(d.cinfo);
  if (!inPlace && convert == nullptr) ERREXIT(&d.cinfo, JERR_CONVERSION_NOTIMPL);

  // 4. The picture's facts.
  image.width = static_cast<int32_t>(d.cinfo.output_width);
  image.height = static_cast<int32_t>(d.cinfo.output_height);
  store_.planes = 1;
  store_.bitsPerPixel = 24;

  // 5. The store's buffer, sought before the library decodes anything: a
  // file of several scans takes in all of them, into coefficients of the
  // whole picture, before the first row comes out, so that memory must be
  // there too. A header claiming more than the machine holds costs nothing.
  // A header claiming far more pixels than its file could describe is
  // refused as the memory it would take. A read that hands its rows to a
  // sink needs only strips of rows, but refuses the same sizes.
  const bool tooDense = ClaimTooDense(image.width, image.height, InputFileBytes(d.file.get()));
  const int bands = BandsFor(d.cinfo, inPlace);
  const int64_t stripStride = image.stride();
  bool streaming = false;
  if (sink != nullptr && !tooDense &&
      AllocationFits(image.ByteCount() + CoefficientBytes(d.cinfo))) {
    // A strip of rows for one decoder; a row for each of several.
    d.strips = AllocateBuffer(BufferBytes(stripStride, bands > 1 ? bands : kJpegStripRows));
    if (d.strips != nullptr) {
      const SinkTakes takes = sink->Begin(image.width, image.height, store_.SourceMetadata);
      if (takes == SinkTakes::kNothing) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
      }
      streaming = takes == SinkTakes::kRows;
    }
  }
  if (!streaming) {
    d.strips.reset();
    if (!tooDense) d.pixels = AllocateBuffer(image.ByteCount());
    if (d.pixels == nullptr || !AllocationFits(image.ByteCount() + CoefficientBytes(d.cinfo))) {
      report.Error(msg::kMemoryAllocationError);
      jpeg_destroy_decompress(&d.cinfo);
      return false;
    }
  }

  // 6. A large picture of one interleaved scan is decoded in bands on
  // several threads, each band's decoder reading the file on its own.
  // Each band's decoder starts again from the header, so it meets the
  // header's warnings too: its first warning is printed only when the
  // header read here has printed none.
  if (const int fd = RegularFileDescriptor(d.file.get()); bands > 1 && fd >= 0) {
    const int32_t rowsPerBand = d.cinfo.max_v_samp_factor * d.cinfo.min_DCT_scaled_size;
    const bool warned = d.err.pub.num_warnings > 0;
    jpeg_destroy_decompress(&d.cinfo);
    const std::vector<int32_t> starts = PlanJpegBands(image.height, rowsPerBand, bands);
    JpegBandOutcome outcome;
    if (streaming) {
      outcome =
          DecodeJpegFileBandsInto(fd, starts, image.height, *sink, d.strips.get(), stripStride);
    } else {
      image.pixels = std::move(d.pixels);
      outcome = DecodeJpegFileBands(fd, starts, image);
    }
    d.file.Close();
    if (!warned && !outcome.firstWarning.empty()) {
      std::fprintf(stderr, "%s\n", outcome.firstWarning.c_str());
      report.Warning(outcome.firstWarning);
    }
    if (outcome.endedEarly) report.MarkInputCutOff();
    if (!outcome.ok) {
      image.pixels.reset();
      report.Fatal(outcome.fatalError);
      return false;
    }
    return true;
  }
  (void)jpeg_start_decompress(&d.cinfo);

  // 7. One scan line from the library's per-image pool, for samples that
  // need converting, and the buffer.
  JSAMPARRAY samples =
      inPlace ? nullptr
              : (*d.cinfo.mem->alloc_sarray)(
                    reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_IMAGE,
                    d.cinfo.output_width * static_cast<JDIMENSION>(d.cinfo.output_components), 1);
  if (!streaming) image.pixels = std::move(d.pixels);

  // 8. Top row first, each scan line decoded into its row of the store (or
  // of the strip handed on), or converted into it.
  for (int64_t y = 0; y < image.height; ++y) {
    const int64_t inStrip = y % kJpegStripRows;
    uint8_t* row = streaming ? d.strips.get() + inStrip * stripStride : image.Row(y);
    if (inPlace) {
      (void)jpeg_read_scanlines(&d.cinfo, &row, 1);
    } else {
      (void)jpeg_read_scanlines(&d.cinfo, samples, 1);
      convert(samples[0], row, image.width);
    }
    if (streaming && (inStrip + 1 == kJpegStripRows || y + 1 == image.height)) {
      sink->TakeRows(y - inStrip, y + 1, d.strips.get(), stripStride);
    }
  }

  // 9. Finish and release; the file closes with `d`.
  (void)jpeg_finish_decompress(&d.cinfo);
  jpeg_destroy_decompress(&d.cinfo);
  return true;
}

bool JpegFormat::Write(const std::string& path, Report& report) {
  const RasterImage& image = store_.ResultImage;
  if (!image.HasPixels()) return false;

  // 1. The standard error manager, then the compressor.
  Encoder e;
  e.cinfo.err = AttachErrorManager(e.err, report);
  if (setjmp(e.err.jump) != 0) return EndFailedWrite(e, path, report);
  jpeg_create_compress(&e.cinfo);

  // 2. The (temporary) output file.
  if (!e.out.Open(path)) {
    report.Error(FileFailure(msg::kJpegCouldNotOpenForWriting, path, e.out.error()));
    jpeg_destroy_compress(&e.cinfo);
    return false;
  }
  e.out.SetTimes(store_.ResultTimes);

  // 3. Destination, the picture's description, the library's defaults and
  // nothing else, compression with all tables.
  jpeg_stdio_dest(&e.cinfo, e.out.get());
  DescribePicture(e.cinfo, image.width, image.height, quality_);
  jpeg_start_compress(&e.cinfo, TRUE);
  PutJpegMetadata(&e.cinfo, store_.ResultMetadata, report);  // nothing when it is empty

  // 4. One row of samples.
  e.row = AllocateBuffer(3 * int64_t{image.width});
  if (!e.row) {
    report.Error(msg::kMemoryAllocationError);
    jpeg_destroy_compress(&e.cinfo);
    return false;
  }
  JSAMPROW rows[1] = {e.row.get()};

  // 5. Row by row in the library's order; the padding stays behind.
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    std::memcpy(rows[0], image.Row(e.cinfo.next_scanline), 3 * static_cast<size_t>(image.width));
    (void)jpeg_write_scanlines(&e.cinfo, rows, 1);
  }

  // 6. Finish, put the file in place, release.
  jpeg_finish_compress(&e.cinfo);
  const bool stored = StoreWriterOutput(e.out, true, path, report);
  jpeg_destroy_compress(&e.cinfo);
  return stored;
}

std::unique_ptr<JpegRowWriter> JpegFormat::StartRowWrite(const std::string& path, int32_t width,
                                                         int32_t height, Report& report) {
  // Sizes the library refuses are left to Write, which tells why.
  if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return nullptr;
  }
  auto writer = std::unique_ptr<JpegRowWriter>(new JpegRowWriter);
  JpegRowWriter::State& s = *writer->state_;
  s.path = path;
  Encoder& e = s.e;
  e.cinfo.err = AttachErrorManager(e.err, report);
  if (setjmp(e.err.jump) != 0) {
    // Nothing has been told: Write meets the same failure and tells it.
    e.out.Abandon();
    jpeg_destroy_compress(&e.cinfo);
    s.ended = true;
    return nullptr;
  }
  jpeg_create_compress(&e.cinfo);
  if (!e.out.Open(path)) {
    jpeg_destroy_compress(&e.cinfo);
    s.ended = true;
    return nullptr;
  }
  e.out.SetTimes(store_.ResultTimes);
  jpeg_stdio_dest(&e.cinfo, e.out.get());
  DescribePicture(e.cinfo, width, height, quality_);
  jpeg_start_compress(&e.cinfo, TRUE);
  PutJpegMetadata(&e.cinfo, store_.ResultMetadata, report);  // nothing when it is empty
  return writer;
}

}  // namespace skalivo
