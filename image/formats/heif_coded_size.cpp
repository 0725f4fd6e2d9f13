#include "image/formats/heif_coded_size.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>

#include "image/file_messages.h"
#include "image/formats/decoded_picture.h"

namespace skalivo {

namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint32_t FourCc(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

// The damage the walk reports.
constexpr char kBoxesDamaged[] = "its boxes cannot be followed";
constexpr char kDataOutside[] = "a picture's data lies outside the file";
constexpr char kDataTooLong[] = "its pictures' data is longer than the file";
constexpr char kDataFromItems[] = "a picture's data is made of other items";
constexpr char kConfigDamaged[] = "a picture's coding configuration is damaged";
constexpr char kAv1HeaderShort[] = "an AV1 sequence header is cut short";
constexpr char kAv1FrameHeaderShort[] = "an AV1 frame header is cut short";
constexpr char kHevcHeaderShort[] = "an HEVC sequence parameter set is cut short";

// Big-endian fields of a box's body, read in order. Reading past the end
// reads zeros and leaves ok() false.
class FieldReader {
 public:
  explicit FieldReader(Bytes bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  size_t left() const { return bytes_.size() - pos_; }

  // An unsigned field of `n` bytes, 0 to 8.
  uint64_t Read(size_t n) {
    if (n > left()) {
      ok_ = false;
      pos_ = bytes_.size();
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | bytes_[pos_ + i];
    pos_ += n;
    return value;
  }
  void Skip(uint64_t n) {
    if (n > left()) {
      ok_ = false;
      pos_ = bytes_.size();
      return;
    }
    pos_ += static_cast<size_t>(n);
  }
  Bytes Rest() const { return bytes_.subspan(pos_); }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Bits of a header, most significant first. Reading past the end reads
// zeros and leaves ok() false.
class BitReader {
 public:
  explicit BitReader(Bytes bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }

  // `n` bits, 0 to 32.
  uint32_t Bits(int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
      if (bit_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return static_cast<uint32_t>(value);
  }
  void Skip(int n) {
    for (; n > 32; n -= 32) Bits(32);
    Bits(n);
  }
  // The count of zero bits before the next one bit, and that bit read.
  int64_t LeadingZeros() {
    int64_t zeros = 0;
    while (Bits(1) == 0 && ok_) ++zeros;
    return zeros;
  }

 private:
  Bytes bytes_;
  size_t bit_ = 0;
  bool ok_ = true;
};

struct Box {
  uint32_t type = 0;
  Bytes body;
};

// The boxes that `data` holds one after the other. A box whose length does
// not fit in what is left ends the list; `whole` tells whether the list
// reached the end of `data` cleanly. A length of 0 runs to the end; a
// length of 1 is followed by a 64-bit one.
std::vector<Box> Boxes(Bytes data, bool& whole) {
  std::vector<Box> boxes;
  whole = false;
  size_t pos = 0;
  while (pos < data.size()) {
    FieldReader r(data.subspan(pos));
    uint64_t size = r.Read(4);
    const uint32_t type = static_cast<uint32_t>(r.Read(4));
    size_t header = 8;
    if (size == 1) {
      size = r.Read(8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - pos;
    }
    if (!r.ok() || size < header || size > data.size() - pos) return boxes;
    boxes.push_back({type, data.subspan(pos + header, static_cast<size_t>(size) - header)});
    pos += static_cast<size_t>(size);
  }
  whole = true;
  return boxes;
}

// A full box's body after its version and flags.
struct FullBox {
  uint8_t version = 0;
  uint32_t flags = 0;
  Bytes body;
};
std::optional<FullBox> ReadFullBox(Bytes body) {
  if (body.size() < 4) return std::nullopt;
  return FullBox{body[0], uint32_t{body[1]} << 16 | uint32_t{body[2]} << 8 | body[3],
                 body.subspan(4)};
}

// Where an item's data is, as `iloc` says.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: to the end of the source
};
struct Location {
  uint32_t method = 0;  // 0 the file, 1 the `idat` box, 2 other items
  uint16_t dataReference = 0;
  std::vector<Extent> extents;
};

bool ReadLocations(Bytes body, std::map<uint32_t, Location>& out) {
  const std::optional<FullBox> box = ReadFullBox(body);
  if (!box || box->version > 2) return false;
  FieldReader r(box->body);
  const uint64_t sizes = r.Read(2);
  const size_t offsetSize = (sizes >> 12) & 15;
  const size_t lengthSize = (sizes >> 8) & 15;
  const size_t baseOffsetSize = (sizes >> 4) & 15;
  const size_t indexSize = box->version >= 1 ? sizes & 15 : 0;
  for (size_t n : {offsetSize, lengthSize, baseOffsetSize, indexSize}) {
    if (n != 0 && n != 4 && n != 8) return false;
  }
  const uint64_t count = r.Read(box->version < 2 ? 2 : 4);
  // Each item takes at least 6 bytes, so the items are bounded by the box;
  // extents of no bytes (all their sizes 0) would not be, so no more
  // extents than the box has bytes are taken.
  uint64_t extentsLeft = body.size();
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    const uint32_t item = static_cast<uint32_t>(r.Read(box->version < 2 ? 2 : 4));
    Location location;
    if (box->version >= 1) location.method = static_cast<uint32_t>(r.Read(2) & 15);
    location.dataReference = static_cast<uint16_t>(r.Read(2));
    const uint64_t base = r.Read(baseOffsetSize);
    const uint64_t extents = r.Read(2);
    if (extents > extentsLeft) return false;
    extentsLeft -= extents;
    for (uint64_t e = 0; e < extents && r.ok(); ++e) {
      r.Read(indexSize);
      const uint64_t offset = r.Read(offsetSize);
      const uint64_t length = r.Read(lengthSize);
      // Offsets wrapping around 64 bits lie outside any file.
      const uint64_t start = base + offset < base ? UINT64_MAX : base + offset;
      location.extents.push_back({start, length});
    }
    out[item] = std::move(location);
  }
  return r.ok();
}

// The data of an item located at `location`, from the file or from `idat`;
// false (with `damage`) when it lies outside them or takes more than
// `budget` bytes, which it is charged. Data in another file is not read
// (the decoder cannot have it).
bool GatherData(const Location& location, Bytes file, Bytes idat, uint64_t& budget,
                std::vector<uint8_t>& data, const char*& damage) {
  if (location.method == 2) {
    damage = kDataFromItems;
    return false;
  }
  if (location.method == 0 && location.dataReference != 0) return true;
  const Bytes source = location.method == 1 ? idat : file;
  for (const Extent& extent : location.extents) {
    if (extent.offset > source.size()) {
      damage = kDataOutside;
      return false;
    }
    const uint64_t length = extent.length == 0 ? source.size() - extent.offset : extent.length;
    if (length > source.size() - extent.offset) {
      damage = kDataOutside;
      return false;
    }
    if (length > budget) {
      damage = kDataTooLong;
      return false;
    }
    budget -= length;
    const Bytes part =
        source.subspan(static_cast<size_t>(extent.offset), static_cast<size_t>(length));
    data.insert(data.end(), part.begin(), part.end());
  }
  return true;
}

struct CodedSize {
  int64_t width = 0;
  int64_t height = 0;
};

void KeepLargest(CodedSize& largest, int64_t width, int64_t height) {
  largest.width = std::max(largest.width, width);
  largest.height = std::max(largest.height, height);
}

// What an AV1 frame header's syntax needs of its sequence header.
struct Av1Sequence {
  bool reduced = false;
  bool decoderModel = false;
  bool equalPictureInterval = false;
  int bufferRemovalTimeLength = 0;
  int framePresentationTimeLength = 0;
  int operatingPoints = 0;
  uint32_t operatingPointIdc[32] = {};
  bool decoderModelForPoint[32] = {};
  int widthBits = 0;
  int heightBits = 0;
  bool frameIds = false;
  int frameIdLength = 0;
  int deltaFrameIdLength = 0;
  int orderHintBits = 0;
  // 2 (SELECT_SCREEN_CONTENT_TOOLS, SELECT_INTEGER_MV): chosen per frame.
  uint32_t screenContentTools = 2;
  uint32_t integerMv = 2;
};

constexpr uint32_t kSelect = 2;

// AV1: the sequence header OBU's syntax up to the order hint's length, its
// maximum frame size kept in `largest`.
bool ReadAv1SequenceHeader(Bytes payload, Av1Sequence& s, CodedSize& largest) {
  BitReader b(payload);
  s = Av1Sequence{};
  b.Skip(3);  // seq_profile
  b.Skip(1);  // still_picture
  s.reduced = b.Bits(1) != 0;
  if (s.reduced) {
    b.Skip(5);  // seq_level_idx[0]
  } else {
    int bufferDelayLength = 0;
    if (b.Bits(1) != 0) {  // timing_info_present_flag
      b.Skip(32);          // num_units_in_display_tick
      b.Skip(32);          // time_scale
      s.equalPictureInterval = b.Bits(1) != 0;
      if (s.equalPictureInterval) {  // num_ticks_per_picture_minus_1
        // uvlc(): 32 or more leading zeros stand for 2^32 - 1 with no bits
        // after them.
        const int64_t zeros = b.LeadingZeros();
        if (zeros < 32) b.Skip(static_cast<int>(zeros));
      }
      s.decoderModel = b.Bits(1) != 0;
      if (s.decoderModel) {
        bufferDelayLength = static_cast<int>(b.Bits(5)) + 1;
        b.Skip(32);  // num_units_in_decoding_tick
        s.bufferRemovalTimeLength = static_cast<int>(b.Bits(5)) + 1;
        s.framePresentationTimeLength = static_cast<int>(b.Bits(5)) + 1;
      }
    }
    const bool initialDisplayDelay = b.Bits(1) != 0;
    s.operatingPoints = static_cast<int>(b.Bits(5)) + 1;
    for (int i = 0; i < s.operatingPoints && b.ok(); ++i) {
      s.operatingPointIdc[i] = b.Bits(12);
      if (b.Bits(5) > 7) b.Skip(1);  // seq_level_idx, seq_tier
      if (s.decoderModel) {
        s.decoderModelForPoint[i] = b.Bits(1) != 0;
        if (s.decoderModelForPoint[i]) {
          b.Skip(bufferDelayLength);  // decoder_buffer_delay
          b.Skip(bufferDelayLength);  // encoder_buffer_delay
          b.Skip(1);                  // low_delay_mode_flag
        }
      }
      if (initialDisplayDelay && b.Bits(1) != 0) b.Skip(4);
    }
  }
  s.widthBits = static_cast<int>(b.Bits(4)) + 1;
  s.heightBits = static_cast<int>(b.Bits(4)) + 1;
  const int64_t width = int64_t{b.Bits(s.widthBits)} + 1;
  const int64_t height = int64_t{b.Bits(s.heightBits)} + 1;
  if (!s.reduced) {
    s.frameIds = b.Bits(1) != 0;
    if (s.frameIds) {
      const int delta = static_cast<int>(b.Bits(4)) + 2;  // delta_frame_id_length_minus_2
      s.deltaFrameIdLength = delta;
      s.frameIdLength = static_cast<int>(b.Bits(3)) + 1 + delta;  // additional_..._minus_1
    }
  }
  b.Skip(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!s.reduced) {
    b.Skip(4);  // interintra and masked compound, warped motion, dual filter
    const bool orderHint = b.Bits(1) != 0;
    if (orderHint) b.Skip(2);  // enable_jnt_comp, enable_ref_frame_mvs
    s.screenContentTools = b.Bits(1) != 0 ? kSelect : b.Bits(1);
    if (s.screenContentTools > 0) s.integerMv = b.Bits(1) != 0 ? kSelect : b.Bits(1);
    if (orderHint) s.orderHintBits = static_cast<int>(b.Bits(3)) + 1;
  }
  if (!b.ok()) return false;
  KeepLargest(largest, width, height);
  return true;
}

constexpr uint32_t kKeyFrame = 0;
constexpr uint32_t kIntraOnlyFrame = 2;
constexpr uint32_t kSwitchFrame = 3;
constexpr int kReferencesPerFrame = 7;

// AV1: a frame header's syntax up to its frame size, which is kept when
// the frame states its own (frame_size_override_flag); otherwise the frame
// is the sequence's maximum or a reference frame's size, both counted. The
// decoder takes a stated size as it is, up to 2^16 a side, whatever the
// sequence's maximum says.
bool ReadAv1FrameHeader(Bytes payload, const Av1Sequence& s, uint32_t temporalId,
                        uint32_t spatialId, CodedSize& largest) {
  if (s.reduced) return true;
  BitReader b(payload);
  if (b.Bits(1) != 0) return b.ok();  // show_existing_frame: no new frame
  const uint32_t frameType = b.Bits(2);
  const bool showFrame = b.Bits(1) != 0;
  if (showFrame && s.decoderModel && !s.equalPictureInterval) {
    b.Skip(s.framePresentationTimeLength);  // temporal_point_info
  }
  if (!showFrame) b.Skip(1);  // showable_frame
  const bool intra = frameType == kKeyFrame || frameType == kIntraOnlyFrame;
  const bool allRefreshed = frameType == kSwitchFrame || (frameType == kKeyFrame && showFrame);
  const bool errorResilient = allRefreshed || b.Bits(1) != 0;
  b.Skip(1);  // disable_cdf_update
  const uint32_t screenContent = s.screenContentTools == kSelect ? b.Bits(1) : s.screenContentTools;
  if (screenContent != 0 && s.integerMv == kSelect) b.Skip(1);  // force_integer_mv
  if (s.frameIds) b.Skip(s.frameIdLength);                      // current_frame_id
  const bool sizeOverride = frameType == kSwitchFrame || b.Bits(1) != 0;
  b.Skip(s.orderHintBits);                   // order_hint
  if (!intra && !errorResilient) b.Skip(3);  // primary_ref_frame
  if (s.decoderModel && b.Bits(1) != 0) {    // buffer_removal_time_present_flag
    for (int i = 0; i < s.operatingPoints; ++i) {
      if (!s.decoderModelForPoint[i]) continue;
      const uint32_t idc = s.operatingPointIdc[i];
      const bool inTemporal = ((idc >> temporalId) & 1) != 0;
      const bool inSpatial = ((idc >> (spatialId + 8)) & 1) != 0;
      if (idc == 0 || (inTemporal && inSpatial)) b.Skip(s.bufferRemovalTimeLength);
    }
  }
  const uint32_t refresh = allRefreshed ? 0xff : b.Bits(8);  // refresh_frame_flags
  if ((!intra || refresh != 0xff) && errorResilient && s.orderHintBits > 0) {
    b.Skip(8 * s.orderHintBits);  // ref_order_hint[]
  }
  if (!intra) {
    const bool shortSignaling = s.orderHintBits > 0 && b.Bits(1) != 0;
    if (shortSignaling) b.Skip(6);  // last_frame_idx, gold_frame_idx
    for (int i = 0; i < kReferencesPerFrame; ++i) {
      if (!shortSignaling) b.Skip(3);                // ref_frame_idx[i]
      if (s.frameIds) b.Skip(s.deltaFrameIdLength);  // delta_frame_id_minus_1
    }
    if (sizeOverride && !errorResilient) {
      for (int i = 0; i < kReferencesPerFrame; ++i) {
        if (b.Bits(1) != 0) return b.ok();  // found_ref: a reference's size
      }
    }
  }
  if (!sizeOverride) return b.ok();
  const int64_t width = int64_t{b.Bits(s.widthBits)} + 1;
  const int64_t height = int64_t{b.Bits(s.heightBits)} + 1;
  if (!b.ok()) return false;
  KeepLargest(largest, width, height);
  return true;
}

constexpr int kObuSequenceHeader = 1;
constexpr int kObuFrameHeader = 3;
constexpr int kObuFrame = 6;
constexpr int kObuRedundantFrameHeader = 7;

// The OBUs of an AV1 stream: each sequence header's maximum size and each
// frame's own size kept. The walk ends where the framing breaks, as the
// decoder's does. False (with `damage`) when a header is cut short.
bool WalkAv1Stream(Bytes stream, CodedSize& largest, const char*& damage) {
  std::optional<Av1Sequence> sequence;
  size_t pos = 0;
  while (pos < stream.size()) {
    const uint8_t header = stream[pos++];
    if ((header & 0x80) != 0) return true;  // obu_forbidden_bit
    const int type = (header >> 3) & 15;
    uint32_t temporalId = 0;
    uint32_t spatialId = 0;
    if ((header & 4) != 0) {  // obu_extension_header
      if (pos >= stream.size()) return true;
      temporalId = stream[pos] >> 5;
      spatialId = (stream[pos] >> 3) & 3;
      ++pos;
    }
    uint64_t size = 0;
    if ((header & 2) != 0) {  // obu_has_size_field: leb128, at most 8 bytes
      for (int i = 0;; ++i) {
        if (i == 8 || pos >= stream.size()) return true;
        const uint8_t byte = stream[pos++];
        size |= uint64_t{byte & 0x7fu} << (7 * i);
        if ((byte & 0x80) == 0) break;
      }
    } else {
      size = stream.size() - pos;
    }
    if (size > stream.size() - pos) return true;
    const Bytes payload = stream.subspan(pos, static_cast<size_t>(size));
    if (type == kObuSequenceHeader) {
      sequence.emplace();
      if (!ReadAv1SequenceHeader(payload, *sequence, largest)) {
        damage = kAv1HeaderShort;
        return false;
      }
    }
    const bool frameHeader =
        type == kObuFrameHeader || type == kObuFrame || type == kObuRedundantFrameHeader;
    // A frame before any sequence header is refused by the decoder.
    if (frameHeader && sequence &&
        !ReadAv1FrameHeader(payload, *sequence, temporalId, spatialId, largest)) {
      damage = kAv1FrameHeaderShort;
      return false;
    }
    pos += static_cast<size_t>(size);
  }
  return true;
}

// HEVC: an SPS NAL unit's syntax up to the picture size. NAL units of
// layers above the base one are left alone (the decoder does too).
constexpr int kNalSequenceParameterSet = 33;

bool ReadHevcNal(Bytes nal, CodedSize& largest) {
  if (nal.size() < 2) return true;
  const int type = (nal[0] >> 1) & 63;
  const int layer = (nal[0] & 1) << 5 | nal[1] >> 3;
  if (type != kNalSequenceParameterSet || layer != 0) return true;
  // The payload without its emulation prevention bytes (a 3 after two 0s).
  std::vector<uint8_t> rbsp;
  rbsp.reserve(nal.size() - 2);
  int zeros = 0;
  for (size_t i = 2; i < nal.size(); ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  BitReader b(rbsp);
  b.Skip(4);                                          // sps_video_parameter_set_id
  const int subLayers = static_cast<int>(b.Bits(3));  // sps_max_sub_layers_minus1
  b.Skip(1);                                          // sps_temporal_id_nesting_flag
  // profile_tier_level(1, subLayers): the general profile (88 bits) and
  // level (8 bits), then each sub-layer's when present.
  b.Skip(88 + 8);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (int i = 0; i < subLayers; ++i) {
    profilePresent[i] = b.Bits(1) != 0;
    levelPresent[i] = b.Bits(1) != 0;
  }
  if (subLayers > 0) b.Skip(2 * (8 - subLayers));  // reserved_zero_2bits
  for (int i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) b.Skip(88);
    if (levelPresent[i]) b.Skip(8);
  }
  // ue(v): a value has at most 31 leading zeros in a 32-bit field.
  bool fits = true;
  const auto ue = [&b, &fits]() -> int64_t {
    const int64_t zeros = b.LeadingZeros();
    if (zeros > 31) {
      fits = false;
      return 0;
    }
    return (int64_t{1} << zeros) - 1 + b.Bits(static_cast<int>(zeros));
  };
  ue();                      // sps_seq_parameter_set_id
  if (ue() == 3) b.Skip(1);  // chroma_format_idc, separate_colour_plane_flag
  const int64_t width = ue();
  const int64_t height = ue();
  if (!b.ok() || !fits) return false;
  KeepLargest(largest, width, height);
  return true;
}

// NAL units behind big-endian lengths of `lengthSize` bytes; the walk ends
// where a length does not fit, as the decoder's does.
bool WalkHevcData(Bytes data, size_t lengthSize, CodedSize& largest) {
  FieldReader r(data);
  while (r.left() >= lengthSize) {
    const uint64_t length = r.Read(lengthSize);
    if (length > r.left()) return true;
    if (!ReadHevcNal(r.Rest().first(static_cast<size_t>(length)), largest)) return false;
    r.Skip(length);
  }
  return true;
}

// hvcC: 22 bytes of profile and format, the length size, then arrays of
// NAL units (VPS, SPS, PPS, SEI).
constexpr size_t kHvccFixedBytes = 21;

bool ReadHevcConfiguration(Bytes body, size_t& lengthSize, CodedSize& largest,
                           const char*& damage) {
  FieldReader r(body);
  r.Read(kHvccFixedBytes);
  lengthSize = static_cast<size_t>(r.Read(1) & 3) + 1;
  const uint64_t arrays = r.Read(1);
  for (uint64_t a = 0; a < arrays && r.ok(); ++a) {
    r.Read(1);  // array_completeness, NAL_unit_type
    const uint64_t count = r.Read(2);
    for (uint64_t n = 0; n < count && r.ok(); ++n) {
      const uint64_t length = r.Read(2);
      if (length > r.left()) {
        damage = kConfigDamaged;
        return false;
      }
      if (!ReadHevcNal(r.Rest().first(static_cast<size_t>(length)), largest)) {
        damage = kHevcHeaderShort;
        return false;
      }
      r.Skip(length);
    }
  }
  if (!r.ok()) damage = kConfigDamaged;
  return r.ok();
}

// One item's properties, as `ipma` associates them.
struct ItemProperties {
  std::optional<Box> ispe;
  std::optional<Box> av1C;
  std::optional<Box> hvcC;
};

bool ReadAssociations(Bytes body, const std::vector<Box>& properties,
                      std::map<uint32_t, ItemProperties>& out) {
  const std::optional<FullBox> box = ReadFullBox(body);
  if (!box) return false;
  FieldReader r(box->body);
  const uint64_t count = r.Read(4);
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    const uint32_t item = static_cast<uint32_t>(r.Read(box->version < 1 ? 2 : 4));
    const uint64_t associations = r.Read(1);
    ItemProperties& mine = out[item];
    for (uint64_t a = 0; a < associations && r.ok(); ++a) {
      // The high bit is `essential`; the rest counts properties from 1.
      const uint64_t index = (box->flags & 1) != 0 ? r.Read(2) & 0x7fff : r.Read(1) & 0x7f;
      if (index == 0 || index > properties.size()) continue;
      const Box& property = properties[index - 1];
      if (property.type == FourCc("ispe") && !mine.ispe) mine.ispe = property;
      if (property.type == FourCc("av1C") && !mine.av1C) mine.av1C = property;
      if (property.type == FourCc("hvcC") && !mine.hvcC) mine.hvcC = property;
    }
  }
  return r.ok();
}

// The coded items `iinf` lists: item id → type.
bool ReadItemTypes(Bytes body, std::map<uint32_t, uint32_t>& out) {
  const std::optional<FullBox> box = ReadFullBox(body);
  if (!box) return false;
  FieldReader r(box->body);
  r.Read(box->version == 0 ? 2 : 4);  // entry_count: the boxes that follow tell
  bool whole = false;
  for (const Box& entry : Boxes(r.Rest(), whole)) {
    if (entry.type != FourCc("infe")) continue;
    const std::optional<FullBox> infe = ReadFullBox(entry.body);
    if (!infe) return false;
    if (infe->version < 2) continue;  // no item type: no coded picture
    FieldReader e(infe->body);
    const uint32_t item = static_cast<uint32_t>(e.Read(infe->version == 2 ? 2 : 4));
    e.Read(2);  // item_protection_index
    const uint32_t type = static_cast<uint32_t>(e.Read(4));
    if (!e.ok()) return false;
    out[item] = type;
  }
  return r.ok() && whole;
}

}  // namespace

CodedPictures ReadCodedPictures(Bytes file) {
  CodedPictures result;
  const auto damaged = [&result](const char* why) {
    result.damage = why;
    result.pictures.clear();
    return result;
  };
  bool whole = false;
  std::optional<Box> meta;
  for (const Box& box : Boxes(file, whole)) {
    if (box.type == FourCc("meta")) {
      meta = box;
      break;
    }
  }
  if (!meta) return damaged(kBoxesDamaged);
  const std::optional<FullBox> metaBox = ReadFullBox(meta->body);
  if (!metaBox) return damaged(kBoxesDamaged);

  std::map<uint32_t, uint32_t> types;
  std::map<uint32_t, Location> locations;
  std::map<uint32_t, ItemProperties> properties;
  Bytes idat;
  std::vector<Box> metaChildren = Boxes(metaBox->body, whole);
  if (!whole) return damaged(kBoxesDamaged);
  for (const Box& box : metaChildren) {
    bool ok = true;
    if (box.type == FourCc("iinf")) ok = ReadItemTypes(box.body, types);
    if (box.type == FourCc("iloc")) ok = ReadLocations(box.body, locations);
    if (box.type == FourCc("idat")) idat = box.body;
    if (box.type == FourCc("iprp")) {
      const std::vector<Box> iprp = Boxes(box.body, whole);
      ok = whole;
      std::vector<Box> ipco;
      for (const Box& child : iprp) {
        if (child.type == FourCc("ipco") && ipco.empty()) {
          ipco = Boxes(child.body, whole);
          ok = ok && whole;
        }
      }
      for (const Box& child : iprp) {
        if (child.type == FourCc("ipma")) ok = ok && ReadAssociations(child.body, ipco, properties);
      }
    }
    if (!ok) return damaged(kBoxesDamaged);
  }

  // The same bytes named again and again, by one item or by many, would
  // make the walk's copies (and the decoder's work) grow past the file's
  // size times the items: a sound file names its pictures' data once and
  // its configurations are small, so all the data and configurations walked
  // together may come to twice the file.
  uint64_t budget = uint64_t{file.size()} * 2;
  for (const auto& [item, type] : types) {
    if (type != FourCc("av01") && type != FourCc("hvc1")) continue;
    CodedPicture picture;
    picture.item = item;
    const ItemProperties& mine = properties[item];
    if (mine.ispe) {
      const std::optional<FullBox> ispe = ReadFullBox(mine.ispe->body);
      if (!ispe) return damaged(kConfigDamaged);
      FieldReader r(ispe->body);
      picture.statedWidth = static_cast<int64_t>(r.Read(4));
      picture.statedHeight = static_cast<int64_t>(r.Read(4));
      if (!r.ok()) return damaged(kConfigDamaged);
    }
    std::vector<uint8_t> data;
    const auto location = locations.find(item);
    if (location != locations.end() &&
        !GatherData(location->second, file, idat, budget, data, result.damage)) {
      return damaged(result.damage);
    }
    const std::optional<Box>& configuration = type == FourCc("av01") ? mine.av1C : mine.hvcC;
    if (configuration) {
      if (configuration->body.size() > budget) return damaged(kDataTooLong);
      budget -= configuration->body.size();
    }
    CodedSize largest;
    if (type == FourCc("av01")) {
      // The decoder is handed the configuration's OBUs and the data as one
      // stream, after the configuration's 4 bytes of profile and format.
      std::vector<uint8_t> stream;
      if (mine.av1C) {
        if (mine.av1C->body.size() < 4) return damaged(kConfigDamaged);
        stream.assign(mine.av1C->body.begin() + 4, mine.av1C->body.end());
      }
      stream.insert(stream.end(), data.begin(), data.end());
      if (!WalkAv1Stream(stream, largest, result.damage)) return damaged(result.damage);
    } else {
      size_t lengthSize = 4;
      if (mine.hvcC &&
          !ReadHevcConfiguration(mine.hvcC->body, lengthSize, largest, result.damage)) {
        return damaged(result.damage);
      }
      // The data's NAL units are taken behind 4-byte lengths; a file whose
      // configuration says otherwise is walked both ways.
      if (!WalkHevcData(data, 4, largest) ||
          (lengthSize != 4 && !WalkHevcData(data, lengthSize, largest))) {
        return damaged(kHevcHeaderShort);
      }
    }
    picture.codedWidth = largest.width;
    picture.codedHeight = largest.height;
    result.pictures.push_back(picture);
  }
  return result;
}

namespace {

// A coded side beyond twice the stated one and a superblock (128, the
// largest block either codec codes whole) is no coding of that picture.
constexpr int64_t kCodedSlack = 128;

// The largest side either codec can declare: AV1's 16-bit size fields
// (HEVC's levels stop far below it).
constexpr int64_t kMaxCodedSide = 65536;

bool FarBeyond(int64_t coded, int64_t stated) {
  return stated > 0 && coded > 2 * stated + kCodedSlack;
}

}  // namespace

CodedSizeVerdict CheckCodedSizes(Bytes file, int64_t fallbackWidth, int64_t fallbackHeight,
                                 bool withAlpha) {
  CodedSizeVerdict verdict;
  const CodedPictures coded = ReadCodedPictures(file);
  if (coded.damage != nullptr) {
    verdict.kind = CodedSizeVerdict::Kind::kDamaged;
    verdict.reason = coded.damage;
    return verdict;
  }
  const int64_t fileBytes = static_cast<int64_t>(file.size());
  for (const CodedPicture& p : coded.pictures) {
    const int64_t w = p.codedWidth;
    const int64_t h = p.codedHeight;
    if (w == 0 && h == 0) continue;
    const bool stated = p.statedWidth > 0 && p.statedHeight > 0;
    const int64_t statedWidth = stated ? p.statedWidth : fallbackWidth;
    const int64_t statedHeight = stated ? p.statedHeight : fallbackHeight;
    // The decoder's planes (three, up to 16 bits a sample) and its
    // interleaved output count, as for the stated size; sides within
    // kMaxCodedSide keep the product below 2^36.
    const bool tooLarge = w > kMaxCodedSide || h > kMaxCodedSide || FarBeyond(w, statedWidth) ||
                          FarBeyond(h, statedHeight) || ClaimTooDense(w, h, fileBytes) ||
                          !PictureFits(w, h, withAlpha, w * h * (withAlpha ? 4 : 3) * 3);
    if (tooLarge) {
      verdict.kind = CodedSizeVerdict::Kind::kTooLarge;
      verdict.width = w;
      verdict.height = h;
      return verdict;
    }
  }
  return verdict;
}

}  // namespace skalivo
