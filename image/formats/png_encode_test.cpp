/*
 * Checks the PNG row filters and the parallel deflate against a plain second implementation of the
 * filter arithmetic. Prediction gives each filter's guess, and Unfilter uses it to turn the output
 * of FilterPngRow back into samples. Rows filtered by hand with Prediction go through
 * UnfilterPngRow. The stream tests feed Fill's repeatable rows to DeflatePngRows, then compare the
 * inflated result with rows filtered one at a time.
 */
#include "image/formats/png_encode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image/formats/png_decode.h"
#include "image/thread_pool.h"

namespace skalivo {
namespace {

using Bytes = std::vector<uint8_t>;

// What filter `type` predicts for a sample with a to its left, b above and
// c above the left one.
int Prediction(int type, int a, int b, int c) {
  // Paeth in its textbook form; the encoder and decoder use the reduced distances |b - c|, |a - c|
  // and |a + b - 2c|, so a slip in that reduction shows up here.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
  const int predictions[5] = {0, a, b, (a + b) / 2, paeth};
  return predictions[type];
}

// Undoes one filtered row, as a decoder does.
Bytes Unfilter(const Bytes& filtered, const Bytes& previous, int bpp) {
  Bytes row(filtered.size() - 1);
  for (size_t i = 0; i < row.size(); ++i) {
    // The left neighbour comes from samples already restored in this row, so the loop has to run
    // left to right.
    const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
    const int c = i >= size_t(bpp) ? previous[i - bpp] : 0;
    // The sum wraps modulo 256: sample 5 with prediction 10 is stored as 251, and 251 + 10 = 261
    // becomes 5 again.
    row[i] = uint8_t(filtered[i + 1] + Prediction(filtered[0], a, previous[i], c));
  }
  return row;
}

TEST(PngEncodeTest, EachRowTakesTheFilterThatLeavesTheSmallestBytes) {
  struct Case {
    const char* name;
    Bytes previous;
    Bytes row;
    int type;
  };
  const std::vector<Case> cases = {
      {"all zero: a tie, the lowest type", Bytes(9, 0), Bytes(9, 0), 0},
      {"small values: none", Bytes(9, 200), {1, 0, 1, 0, 1, 0, 1, 0, 1}, 0},
      {"steps to the right: sub", Bytes(9, 0), {10, 20, 30, 11, 21, 31, 12, 22, 32}, 1},
      {"the row above again: up",
       {90, 10, 200, 3, 250, 70, 33, 140, 8},
       {90, 10, 200, 3, 250, 70, 33, 140, 8},
       2},
      {"between left and above: average",
       Bytes(9, 200),
       {100, 100, 100, 150, 150, 150, 175, 175, 175},
       3},
      {"a gradient both ways: paeth",
       {10, 10, 10, 20, 20, 20, 30, 30, 30},
       {60, 60, 60, 70, 70, 70, 80, 80, 80},
       4},
      // Bytes just over 128 weigh little: they are small negative numbers.
      {"signed weights; a tie of none and up",
       Bytes(9, 0),
       {255, 1, 255, 1, 255, 1, 255, 1, 255},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.row.size() + 1);
    FilterPngRow(c.row.data(), c.previous.data(), c.row.size(), 3, out.data());
    // In the gradient case Paeth totals 3 * 50 + 6 * 10 = 210, just under Sub's 3 * 60 + 6 * 10 =
    // 240.
    EXPECT_EQ(out[0], c.type);
    EXPECT_EQ(Unfilter(out, c.previous, 3), c.row);
  }
  // The first row has zeros above it.
  const Bytes first = {5, 6, 7, 8, 9, 10, 11, 12};
  Bytes out(first.size() + 1);
  FilterPngRow(first.data(), nullptr, first.size(), 4, out.data());
  // Sub leaves 5 + 6 + 7 + 8 + 4 * 4 = 42 against 68 unfiltered; Paeth over a zero row also gives
  // 42, and the tie goes to the lower type.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(Unfilter(out, Bytes(first.size(), 0), 4), first);
}

TEST(PngEncodeTest, EveryFilterIsUndoneForEveryPixelSize) {
  // With SSE2, sizes 3 and 4 take the vector paths for Sub, Average and Paeth; the other sizes go
  // byte by byte.
  for (const int bpp : {1, 2, 3, 4, 6, 8}) {
    const size_t bytes = size_t(bpp) * 37;
    Bytes row(bytes), previous(bytes);
    for (size_t i = 0; i < bytes; ++i) {
      row[i] = uint8_t(i * 151 + 7 * (i % 5));
      previous[i] = uint8_t(i * 89 + 200);
    }
    for (int type = 0; type <= 4; ++type) {
      SCOPED_TRACE("bpp " + std::to_string(bpp) + ", filter " + std::to_string(type));
      // Filtered as an encoder would: the row less its prediction.
      Bytes filtered(bytes + 1);
      filtered[0] = uint8_t(type);
      for (size_t i = 0; i < bytes; ++i) {
        const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
        const int c = i >= size_t(bpp) ? previous[i - bpp] : 0;
        filtered[i + 1] = uint8_t(row[i] - Prediction(type, a, previous[i], c));
      }
      Bytes out(bytes);
      ASSERT_TRUE(
          UnfilterPngRow(type, filtered.data() + 1, previous.data(), bytes, bpp, out.data()));
      EXPECT_TRUE(out == row);
    }
    Bytes out(bytes);
    EXPECT_FALSE(UnfilterPngRow(5, row.data(), previous.data(), bytes, bpp, out.data()));
  }
}

// Rows of noisy samples that still compress, the same for any call.
void Fill(int64_t y, uint8_t* out, int64_t bytes) {
  // Depends on y and i alone, as DeflatePngRows may ask for a row again from another thread to
  // build a dictionary.
  for (int64_t i = 0; i < bytes; ++i) {
    uint32_t v = uint32_t(y * 7919 + i * 104729);
    v ^= v >> 13;
    out[i] = uint8_t((i / 4 + y) * 3 + (v & 15));
  }
}

TEST(PngEncodeTest, TheStreamInflatesToTheFilteredRowsAndIsTheSameAtAnyThreadCount) {
  struct Case {
    int64_t rowBytes;
    int64_t height;
    int bpp;
  };
  // One piece; many pieces of several rows; rows longer than a piece.
  for (const Case c : {Case{30, 7, 3}, Case{4000, 301, 4}, Case{200001, 3, 3}}) {
    SCOPED_TRACE(std::to_string(c.rowBytes) + " x " + std::to_string(c.height));
    Bytes reference;
    // One thread comes first because its stream is the reference for six.
    for (const int threads : {1, 6}) {
      const int before = SetThreadCount(threads);
      Bytes stream;
      size_t writes = 0;
      const bool ok = DeflatePngRows(
          c.rowBytes, c.height, c.bpp, [&](int64_t y, uint8_t* out) { Fill(y, out, c.rowBytes); },
          [&](const uint8_t* data, size_t size) {
            stream.insert(stream.end(), data, data + size);
            ++writes;
            return true;
          });
      // Restored before the assertion, which would leave the test with the changed count still
      // set.
      SetThreadCount(before);
      ASSERT_TRUE(ok);
      const int64_t pieces =
          (c.height + PngRowsPerPiece(c.rowBytes) - 1) / PngRowsPerPiece(c.rowBytes);
      // 4000-byte rows go 32 to a piece (131072 / 4001), so 301 rows make 10 writes.
      EXPECT_EQ(int64_t(writes), pieces);
      if (threads == 1) {
        reference = stream;
        // Inflated (checksum included) it is the rows, each filtered.
        Bytes expected, previous(c.rowBytes, 0), row(c.rowBytes), filtered(c.rowBytes + 1);
        for (int64_t y = 0; y < c.height; ++y) {
          Fill(y, row.data(), c.rowBytes);
          FilterPngRow(row.data(), y > 0 ? previous.data() : nullptr, row.size(), c.bpp,
                       filtered.data());
          expected.insert(expected.end(), filtered.begin(), filtered.end());
          previous = row;
        }
        // The spare byte lets a stream one byte too long inflate and fail the comparison.
        Bytes inflated(expected.size() + 1);
        uLongf size = inflated.size();
        ASSERT_EQ(uncompress(inflated.data(), &size, stream.data(), stream.size()), Z_OK);
        inflated.resize(size);
        EXPECT_TRUE(inflated == expected);
      } else {
        EXPECT_TRUE(stream == reference);
      }
    }
  }
}

TEST(PngEncodeTest, AWriteRefusedStopsTheWork) {
  size_t writes = 0;
  EXPECT_FALSE(DeflatePngRows(
      3000, 400, 3, [](int64_t y, uint8_t* out) { Fill(y, out, 3000); },
      [&](const uint8_t*, size_t) { return ++writes < 2; }));
  // Rows go 43 to a piece, so 10 writes would follow without the refusal at the second.
  EXPECT_EQ(writes, 2u);
}

}  // namespace
}  // namespace skalivo
