#include "image/metadata/exif.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "image/little_endian.h"
#include "image/messages.h"

namespace skalivo {

namespace {

// The TIFF header: byte-order mark (2), the number 42 (2), IFD0's offset (4).
constexpr size_t kHeaderSize = 8;
// A directory: its entry count (2), 12 bytes an entry, the next one's
// offset (4).
constexpr size_t kEntrySize = 12;
// Real blocks have a handful of directories; this many is far more than any
// camera writes and bounds the walk whatever the links say.
constexpr int kMaxDirectories = 64;
// How deep pointers to directories may nest (IFD0 → EXIF → interoperability
// is 2).
constexpr int kMaxDepth = 4;
// A pointer tag may list several directories (sub-IFDs); more than this is
// not a real block.
constexpr uint32_t kMaxPointersPerTag = 16;

// Tags whose values are offsets of further directories to keep.
constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kGpsIfdTag = 0x8825;
constexpr uint16_t kInteropIfdTag = 0xA005;
constexpr uint16_t kSubIfdsTag = 0x014A;
// The thumbnail: a JPEG stream's offset and length, or strips' offsets and
// byte counts.
constexpr uint16_t kJpegOffsetTag = 0x0201;
constexpr uint16_t kJpegLengthTag = 0x0202;
constexpr uint16_t kStripOffsetsTag = 0x0111;
constexpr uint16_t kStripByteCountsTag = 0x0117;

// TIFF field types.
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;

// Bytes one value of `type` takes, or 0 for a type TIFF does not define
// (such an entry is skipped, as TIFF readers do).
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

struct Range {
  uint64_t begin;
  uint64_t end;
  bool operator==(const Range&) const = default;
};

// Where the parts of a block lie, as the walk found them.
struct Layout {
  bool bigEndian = false;
  std::vector<Range> kept;           // header, kept directories and their values
  std::vector<Range> dropped;        // thumbnail directories, their values, its data
  uint64_t ifd0LinkAt = 0;           // where IFD0's offset of IFD1 is stored
  std::vector<uint64_t> subLinksAt;  // the same field of each kept sub-directory
  bool hasThumbnail = false;
  // IFD0's orientation entry: where its value is stored, and the value.
  std::optional<uint64_t> orientationAt;
  int orientationValue = 1;
};

class Walker {
 public:
  explicit Walker(std::span<const uint8_t> bytes) : b_(bytes) {}

  // Fills `layout`; returns false with `error_` set at the first fault.
  bool Walk(Layout& layout) {
    layout_ = &layout;
    if (b_.size() < kHeaderSize) return Fail("cut off inside its header");
    if (b_[0] == 'I' && b_[1] == 'I') {
      layout.bigEndian = false;
    } else if (b_[0] == 'M' && b_[1] == 'M') {
      layout.bigEndian = true;
    } else {
      return Fail("no TIFF byte-order mark");
    }
    if (U16(2) != 42) return Fail("not a TIFF header");
    layout.kept.push_back({0, kHeaderSize});

    // IFD0, then the chain after it, which holds the thumbnail.
    uint64_t next = 0;
    if (!Directory(U32(4), /*keep=*/true, /*depth=*/0, &next)) return false;
    layout.ifd0LinkAt = lastLinkAt_;
    while (next != 0) {
      layout.hasThumbnail = true;
      uint64_t after = 0;
      if (!Directory(next, /*keep=*/false, /*depth=*/0, &after)) return false;
      next = after;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  uint16_t U16(uint64_t at) const {
    const uint8_t* p = b_.data() + at;
    return layout_->bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                              : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(uint64_t at) const {
    const uint8_t* p = b_.data() + at;
    if (layout_->bigEndian) {
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }

  bool Inside(uint64_t begin, uint64_t size) const {
    return begin <= b_.size() && size <= b_.size() - begin;
  }

  void Note(bool keep, uint64_t begin, uint64_t end) {
    (keep ? layout_->kept : layout_->dropped).push_back({begin, end});
  }

  // Where the values of the entry at `entry` are: in the entry itself when
  // they fit in 4 bytes, else at the offset it holds (checked).
  bool ValueArea(uint64_t entry, uint64_t bytes, bool keep, uint64_t* at) {
    if (bytes <= 4) {
      *at = entry + 8;
      return true;
    }
    const uint64_t offset = U32(entry + 8);
    if (!Inside(offset, bytes)) return Fail("a value points outside the block");
    Note(keep, offset, offset + bytes);
    *at = offset;
    return true;
  }

  // The i-th SHORT or LONG of an entry whose values start at `at`.
  uint32_t Number(uint16_t type, uint64_t at, uint32_t i) const {
    return type == kTypeShort ? U16(at + 2 * uint64_t{i}) : U32(at + 4 * uint64_t{i});
  }

  // Walks the directory at `offset`; stores its link to the next one in
  // `*next` and where that link lies in lastLinkAt_.
  bool Directory(uint64_t offset, bool keep, int depth, uint64_t* next) {
    if (++directories_ > kMaxDirectories) return Fail("too many directories");
    if (depth > kMaxDepth) return Fail("directories nested too deep");
    if (offset < kHeaderSize || !Inside(offset, 2))
      return Fail("a directory lies outside the block");
    if (!visited_.insert(offset).second) return Fail("its directories form a loop");
    const uint64_t count = U16(offset);
    const uint64_t size = 2 + count * kEntrySize + 4;
    if (!Inside(offset, size)) return Fail("cut off inside a directory");
    Note(keep, offset, offset + size);

    // The thumbnail's pieces, paired up once every entry has been seen.
    struct Numbers {
      uint16_t type = 0;
      uint32_t count = 0;
      uint64_t at = 0;
    };
    Numbers jpegOffset, jpegLength, stripOffsets, stripCounts;

    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = offset + 2 + i * kEntrySize;
      const uint16_t tag = U16(entry);
      const uint16_t type = U16(entry + 2);
      const uint32_t n = U32(entry + 4);
      const uint32_t unit = TypeSize(type);
      if (unit == 0) continue;
      const uint64_t bytes = uint64_t{n} * unit;
      uint64_t at = 0;
      if (!ValueArea(entry, bytes, keep, &at)) return false;

      const bool number = type == kTypeShort || type == kTypeLong;
      if (depth == 0 && keep && tag == kExifOrientationTag && type == kTypeShort && n == 1) {
        layout_->orientationAt = at;
        layout_->orientationValue = U16(at);
      } else if ((tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag ||
                  tag == kSubIfdsTag) &&
                 (type == kTypeLong || type == kTypeIfd)) {
        if (n > kMaxPointersPerTag) return Fail("too many directories");
        for (uint32_t k = 0; k < n; ++k) {
          uint64_t ignored = 0;
          if (!Directory(U32(at + 4 * uint64_t{k}), keep, depth + 1, &ignored)) return false;
          if (keep) layout_->subLinksAt.push_back(lastLinkAt_);
        }
      } else if (number && tag == kJpegOffsetTag) {
        jpegOffset = {type, n, at};
      } else if (number && tag == kJpegLengthTag) {
        jpegLength = {type, n, at};
      } else if (number && tag == kStripOffsetsTag) {
        stripOffsets = {type, n, at};
      } else if (number && tag == kStripByteCountsTag) {
        stripCounts = {type, n, at};
      }
    }

    // Picture data the directory points to: offset i with length i.
    for (const auto& [offsets, lengths] :
         {std::pair{jpegOffset, jpegLength}, std::pair{stripOffsets, stripCounts}}) {
      const uint32_t pieces = std::min(offsets.count, lengths.count);
      for (uint32_t k = 0; k < pieces; ++k) {
        const uint64_t begin = Number(offsets.type, offsets.at, k);
        const uint64_t length = Number(lengths.type, lengths.at, k);
        if (!Inside(begin, length)) return Fail("its thumbnail lies outside the block");
        Note(keep, begin, begin + length);
      }
    }

    lastLinkAt_ = offset + 2 + count * kEntrySize;
    *next = U32(lastLinkAt_);
    return true;
  }

  std::span<const uint8_t> b_;
  Layout* layout_ = nullptr;
  std::set<uint64_t> visited_;
  int directories_ = 0;
  uint64_t lastLinkAt_ = 0;
  std::string error_;
};

void Put16(uint8_t* p, uint16_t v, bool bigEndian) {
  if (bigEndian) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

ExifFacts ReadExif(std::span<const uint8_t> tiff) {
  ExifFacts facts;
  Layout layout;
  Walker walker(tiff);
  if (!walker.Walk(layout)) {
    facts.warning = msg::FormatMessage(msg::kExifIgnored, walker.error().c_str());
    return facts;
  }
  facts.valid = true;
  facts.hasThumbnail = layout.hasThumbnail;
  if (layout.orientationAt) {
    const int value = layout.orientationValue;
    if (value >= 1 && value <= 8) {
      facts.orientation = value;
    } else {
      facts.warning = msg::FormatMessage(msg::kExifBadOrientation, value);
    }
  }
  return facts;
}

std::optional<ByteBlock> PatchExif(std::span<const uint8_t> tiff, int orientation,
                                   std::string* warning) {
  Layout layout;
  Walker walker(tiff);
  if (!walker.Walk(layout)) {
    if (warning) *warning = msg::FormatMessage(msg::kExifIgnored, walker.error().c_str());
    return std::nullopt;
  }
  ByteBlock out(tiff.begin(), tiff.end());

  // Bytes the kept parts use stay, even where a dropped part claims them
  // too. Ranges may overlap and be many: each is counted in at its ends and
  // the counts summed over the block once.
  std::vector<int64_t> kept(out.size() + 1, 0), dropped(out.size() + 1, 0);
  uint64_t end = 0;
  for (const Range& r : layout.kept) {
    ++kept[r.begin];
    --kept[r.end];
    end = std::max(end, r.end);
  }
  for (const Range& r : layout.dropped) {
    ++dropped[r.begin];
    --dropped[r.end];
  }
  int64_t inKept = 0, inDropped = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    inKept += kept[i];
    inDropped += dropped[i];
    if (inDropped > 0 && inKept == 0) out[i] = 0;
  }

  // No directory after IFD0 or after a kept sub-directory.
  std::memset(out.data() + layout.ifd0LinkAt, 0, 4);
  for (uint64_t at : layout.subLinksAt) std::memset(out.data() + at, 0, 4);
  if (layout.orientationAt) {
    Put16(out.data() + *layout.orientationAt, static_cast<uint16_t>(orientation), layout.bigEndian);
  }
  out.resize(end);

  // Directories that share bytes with the link or the orientation just
  // written (no camera writes such a block) may have changed shape: the
  // patch must walk as the kept parts did, or it is not trusted either.
  Layout again;
  Walker check(out);
  const auto sorted = [](std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    return ranges;
  };
  if (!check.Walk(again) || again.hasThumbnail || again.orientationAt != layout.orientationAt ||
      sorted(again.kept) != sorted(layout.kept)) {
    if (warning) *warning = msg::FormatMessage(msg::kExifIgnored, "its directories overlap");
    return std::nullopt;
  }
  return out;
}

ByteBlock PatchXmpOrientation(std::span<const uint8_t> xmp, int orientation) {
  const auto IsDigit = [](char c) { return c >= '0' && c <= '9'; };
  ByteBlock out(xmp.begin(), xmp.end());
  const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  constexpr std::string_view kName = "tiff:Orientation";
  const char digit = static_cast<char>('0' + orientation);
  for (size_t at = text.find(kName); at != std::string_view::npos;
       at = text.find(kName, at + kName.size())) {
    // The attribute form: tiff:Orientation="6" (or with single quotes); the
    // element form: <tiff:Orientation>6</tiff:Orientation>.
    size_t value = at + kName.size();
    if (value < text.size() && text[value] == '=') {
      value += 2;
      if (value + 1 < text.size() && (text[value - 1] == '"' || text[value - 1] == '\'') &&
          IsDigit(text[value]) && text[value + 1] == text[value - 1]) {
        out[value] = static_cast<uint8_t>(digit);
      }
    } else if (value < text.size() && text[value] == '>' && at > 0 && text[at - 1] == '<') {
      value += 1;
      if (value + 1 < text.size() && IsDigit(text[value]) && text[value + 1] == '<')
        out[value] = static_cast<uint8_t>(digit);
    }
  }
  return out;
}

ByteBlock OrientationOnlyExif(int orientation) {
  ByteBlock block = {'I', 'I', 42, 0};
  AppendLe32(block, kHeaderSize);  // IFD0 right after the header
  AppendLe16(block, 1);            // one entry
  AppendLe16(block, kExifOrientationTag);
  AppendLe16(block, kTypeShort);
  AppendLe32(block, 1);  // one value, in the entry's first two bytes
  AppendLe16(block, static_cast<uint16_t>(orientation));
  AppendLe16(block, 0);
  AppendLe32(block, 0);  // no IFD1: no thumbnail
  return block;
}

}  // namespace skalivo
