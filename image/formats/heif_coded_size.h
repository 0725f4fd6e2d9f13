// The sizes a HEIF file's coded pictures declare in their own streams, read
// from the file's bytes before any decoder sees them. The container's `ispe`
// property states a picture's size, but the decoder sizes its frames by the
// stream it is handed: the AV1 sequence header (max_frame_width_minus_1,
// max_frame_height_minus_1) or the HEVC sequence parameter set
// (pic_width_in_luma_samples, pic_height_in_luma_samples). A file that states
// 64 × 64 and codes 27760 × 26721 makes the decoder ask for gigabytes, so
// the coded sizes are checked first.
//
// The walk is bounded: every length is checked against what holds it, the
// boxes nest to a fixed depth, and the picture data and configurations it
// walks for all items together are never more than twice the file.
#ifndef SKALIVO_IMAGE_FORMATS_HEIF_CODED_SIZE_H_
#define SKALIVO_IMAGE_FORMATS_HEIF_CODED_SIZE_H_

#include <cstdint>
#include <span>
#include <vector>

namespace skalivo {

// One coded picture the decoder would be handed: an `av01` or `hvc1` item.
struct CodedPicture {
  uint32_t item = 0;
  // The item's `ispe`, or 0 × 0 when it has none.
  int64_t statedWidth = 0;
  int64_t statedHeight = 0;
  // The largest size the item's stream declares in any sequence header (its
  // configuration's and those within its data) or AV1 frame header, or 0 × 0
  // when the stream has none.
  int64_t codedWidth = 0;
  int64_t codedHeight = 0;
};

struct CodedPictures {
  // Null when the file was walked; otherwise why it could not be (the
  // container's boxes cannot be followed, an item's data lies outside the
  // file, a sequence header is cut short).
  const char* damage = nullptr;
  std::vector<CodedPicture> pictures;
};

// Walks `file` (a whole HEIF file): its `meta` box's items, their `ispe`,
// `av1C` and `hvcC` properties and their data (`iloc` extents in the file or
// in `idat`), and reads the coded size of each `av01` and `hvc1` item from
// the streams as its decoder will take them: the configuration's OBUs or NAL
// units first, then the item's data (AV1 OBUs; HEVC NAL units behind 4-byte
// lengths, and behind the configuration's length size too when it differs).
// AV1 sizes are the sequence headers' maxima and the sizes frame headers
// state for themselves; HEVC sizes are the SPSs'. Pure; any thread.
CodedPictures ReadCodedPictures(std::span<const uint8_t> file);

// The verdict on a file's coded pictures before the decoder is called.
struct CodedSizeVerdict {
  enum class Kind : int { kFits = 0, kTooLarge = 1, kDamaged = 2 };
  Kind kind = Kind::kFits;
  // kTooLarge: the coded size refused.
  int64_t width = 0;
  int64_t height = 0;
  // kDamaged: why (CodedPictures::damage).
  const char* reason = nullptr;
};

// Whether the coded pictures of `file` may be decoded. A picture is too
// large when a coded side is beyond 65536 (more than AV1 can state), when
// its coded size is far beyond the size stated for it (more than
// twice its `ispe` plus 128 on a side; an item without `ispe` is held to
// `fallbackWidth` × `fallbackHeight`, the size the file states for its
// primary picture), when ClaimTooDense refuses the coded size for a file of
// `file.size()` bytes, or when the decoder's frames of that size (with an
// alpha plane when `withAlpha`) could not be allocated (PictureFits). The
// first such picture is reported; a file that cannot be walked is damaged.
// Allocates only the walk's own copy of each item's data. Any thread.
CodedSizeVerdict CheckCodedSizes(std::span<const uint8_t> file, int64_t fallbackWidth,
                                 int64_t fallbackHeight, bool withAlpha);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_HEIF_CODED_SIZE_H_
