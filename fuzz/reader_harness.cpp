#include "fuzz/reader_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/report.h"
#include "image/run_status.h"
#include "processing/resampler.h"

namespace skalivo::fuzz {

namespace {

class CountingSink : public ErrorSink {
 public:
  void ShowError(std::string_view text) override {
    (void)text;
    ++count;
  }
  int count = 0;
};

CountingSink g_sink;

// Stops the run with a message the fuzzer's crash report keeps.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken reader contract: %s\n", what);
  std::abort();
}

// The path of an in-memory file holding `data`. One file serves the whole
// process; each input replaces its content. A reader that opens the path gets
// a stream of its own at offset 0, as with a file on disk.
std::string InputPath(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) Broken("memfd_create failed");
  if (ftruncate(fd, 0) != 0) Broken("ftruncate failed");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) Broken("pwrite failed");
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void SetUpReaderFuzzing() { SetAllocationLimitForTesting(kPictureByteBudget); }

int ReadAndResize(const uint8_t* data, size_t size, MakeFormat make) {
  const std::string path = InputPath(data, size);
  ImageStore store;
  std::unique_ptr<ImageFormat> format = make(store);
  Report report(&g_sink);
  g_sink.count = 0;

  format->Read(path, report);

  if (report.status() != RunStatus::kOk) Broken("the read changed the status word");
  RasterImage& source = store.SourceImage;
  if (!source.HasPixels()) {
    if (g_sink.count == 0) Broken("a failed read reported nothing");
    return 0;
  }
  if (store.planes != 1 || store.bitsPerPixel != 24) Broken("planes or bit count not 1 and 24");
  if (source.width < 0 || source.height < 0) Broken("negative size with pixels");
  // The buffer must hold every row; the last byte is touched so that the
  // address sanitizer sees a buffer that is too short.
  const int64_t bytes = source.ByteCount();
  if (bytes > 0) {
    volatile uint8_t last = source.pixels[static_cast<size_t>(bytes - 1)];
    (void)last;
  }

  if (source.HasAlpha() && source.AlphaByteCount() > 0) {
    volatile uint8_t last = source.alpha[static_cast<size_t>(source.AlphaByteCount() - 1)];
    (void)last;
  }

  if (source.width < 2 || source.height < 2) return 0;
  (void)Resize(store, kSmallWidth, kSmallHeight, false, nullptr, report);
  const auto grown = [](int32_t side) {
    return static_cast<int32_t>(std::min<int64_t>(2 * int64_t{side} + 1, kGrownSideCap));
  };
  const int32_t grownWidth = grown(source.width);
  const int32_t grownHeight = grown(source.height);
  (void)Resize(store, grownWidth, grownHeight, false, nullptr, report);
  return 0;
}

}  // namespace skalivo::fuzz
