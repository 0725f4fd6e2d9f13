#include "image/formats/raw_rows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/atomic_file.h"
#include "image/thread_pool.h"

namespace skalivo {
namespace {

using Bytes = std::vector<uint8_t>;

// What one read of rows left: the bytes in place, the count, and where the
// stream stood afterwards.
struct InPlace {
  Bytes picture;
  int64_t got = 0;
  long after = 0;
  bool operator==(const InPlace&) const = default;
};

InPlace ReadAt(const std::string& path, int threads, int64_t step, int64_t rowBytes,
               int64_t count) {
  const int previous = SetThreadCount(threads);
  InputFile file(path);
  EXPECT_TRUE(file.IsOpen());
  std::fseek(file.get(), 7, SEEK_SET);  // past a header
  const int64_t stride = rowBytes + 5;
  InPlace out;
  out.picture.assign(static_cast<size_t>(stride * count), 0xEE);
  uint8_t* first = out.picture.data() + (step < 0 ? (count - 1) * stride : 0);
  out.got =
      ReadRowsInPlaceOnThreads(file.get(), first, step < 0 ? -stride : stride, rowBytes, count);
  out.after = std::ftell(file.get());
  SetThreadCount(previous);
  return out;
}

// On any number of threads the rows land where one sequential read puts
// them, with the same count, in either direction, from whole and cut files.
TEST(RawRowsTest, RowsReadOnThreadsEqualOneRead) {
  std::string dir = ::testing::TempDir() + "skalivo-rows-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const int64_t rowBytes = 301;
  const int64_t count = 700;
  Bytes file(static_cast<size_t>(7 + rowBytes * count));
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 301);
  for (const int64_t cut : {int64_t{0}, rowBytes * 350 + 100, rowBytes * 3, int64_t{5}}) {
    const std::string path = dir + "/rows" + std::to_string(cut);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const size_t length = cut == 0 ? file.size() : static_cast<size_t>(7 + cut);
    ASSERT_EQ(std::fwrite(file.data(), 1, length, out), length);
    std::fclose(out);
    for (const int64_t step : {1, -1}) {
      SCOPED_TRACE("cut " + std::to_string(cut) + ", step " + std::to_string(step));
      const InPlace one = ReadAt(path, 1, step, rowBytes, count);
      EXPECT_EQ(one.got, cut == 0 ? rowBytes * count : cut);
      for (int threads : {2, 5, 15}) {
        EXPECT_TRUE(ReadAt(path, threads, step, rowBytes, count) == one) << threads << " threads";
      }
    }
    std::remove(path.c_str());
  }
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace skalivo
