/*
 * Builds HEIF and AVIF files with a single item, takes such files apart, and changes the picture
 * size stated in their coded headers while leaving the coded picture data alone. A typical path
 * runs from SingleItemOf, through WithAv1CodedSize on the data or WithHevcCodedSize on the
 * configuration, back to MakeHeifFile, so the container and the stream can be made to state
 * different sizes. Av1SequenceHeader and Av1FrameHeader write headers from nothing instead. Boxes
 * are assembled from whole bytes, coded headers bit by bit through BitReader and BitWriter.
 */
#include "testing/heif_files.h"

#include <cstring>
#include <stdexcept>

namespace skalivo::testing {

namespace {

// `value` in `bytes` big-endian bytes; beyond 8 the first ones are 0.
void Put(Bytes& out, uint64_t value, int bytes) {
  // The test on i matters because shifting a 64-bit value by 64 or more is undefined; the 12-byte
  // zero field of the hdlr box depends on it.
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
  }
}
// Copies exactly four characters, so `type` must have at least that many.
void PutType(Bytes& out, const char* type) { out.insert(out.end(), type, type + 4); }
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The size field counts its own 8-byte header: a 4-byte body gives 12. It is 32 bits wide, which
// limits the body.
Bytes Box(const char* type, const Bytes& body) {
  Bytes box;
  Put(box, body.size() + 8, 4);
  PutType(box, type);
  Append(box, body);
  return box;
}
// Version and flags count as part of the body, so 8 bytes of content make a box of 20.
Bytes FullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& body) {
  Bytes full;
  Put(full, version, 1);
  Put(full, flags, 3);
  Append(full, body);
  return Box(type, full);
}

// Big-endian, for fields of up to 8 bytes. Throws instead of reading past the end.
uint64_t Get(const Bytes& in, size_t at, int bytes) {
  if (at + bytes > in.size()) throw std::out_of_range("field beyond the fixture");
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | in[at + i];
  return value;
}

// Bits most significant first, for rewriting headers.
class BitWriter {
 public:
  // The low `bits` bits of `value`, 0 to 64.
  void Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void PutBit(unsigned bit) {
    // A byte is added only when the previous one is full, and it starts as zero, so only one bits
    // have to be set. With 10 bits written, the next lands on mask 0x20 of the second byte.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit != 0) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  // Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its first. 4
  // becomes 5, binary 101, and is written as 00101.
  void PutUe(uint64_t value) {
    const uint64_t coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    Put(0, length);
    Put(coded, length + 1);
  }
  // rbsp_trailing_bits / trailing_bits: a one, then zeros to the byte.
  Bytes Finish() {
    // Adds to the stored bits, so call it once, after the last field. On a byte boundary it
    // appends a whole 0x80 byte.
    PutBit(1);
    while (bits_ % 8 != 0) PutBit(0);
    return bytes_;
  }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// Reads bits in the order BitWriter writes them. It keeps a reference, so the bytes must outlive
// the reader.
class BitReader {
 public:
  explicit BitReader(const Bytes& bytes) : bytes_(bytes) {}
  // `bits` bits, 0 to 64.
  uint64_t Get(int bits) {
    uint64_t value = 0;
    for (int i = 0; i < bits; ++i) value = value << 1 | GetBit();
    return value;
  }
  unsigned GetBit() {
    // This also ends the zero-counting loop in GetUe when the data holds no further one bit.
    if (bit_ >= bytes_.size() * 8) throw std::out_of_range("header beyond the fixture");
    const unsigned bit = (bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1;
    ++bit_;
    return bit;
  }
  // The inverse of PutUe: 00101 has two zeros, then the bits 01, giving 3 + 1 = 4.
  uint64_t GetUe() {
    int zeros = 0;
    while (GetBit() == 0) ++zeros;
    return (uint64_t{1} << zeros) - 1 + Get(zeros);
  }
  // Copies the next `bits` bits, however many.
  void CopyTo(BitWriter& out, int bits) {
    // Going bit by bit permits runs longer than 64 bits, such as the 96 and 88 copied in
    // RewriteSps.
    for (int i = 0; i < bits; ++i) out.PutBit(GetBit());
  }
  // Copies the bits from here to the trailing one bit (the header's last
  // set bit), that bit left out.
  void CopyRestBeforeTrailingBit(BitWriter& out) {
    // `last` ends up one past the final set bit. With 10110100 left to read it is 6, and the five
    // bits 10110 are copied. The old trailing bit has to go because Finish writes a new one, at a
    // position that may have shifted.
    size_t last = bytes_.size() * 8;
    while (last > bit_ && ((bytes_[(last - 1) / 8] >> (7 - (last - 1) % 8)) & 1) == 0) --last;
    while (bit_ + 1 < last) out.PutBit(GetBit());
  }

 private:
  const Bytes& bytes_;
  size_t bit_ = 0;
};

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop tests at the end so that 0 still produces one byte.
Bytes Leb128(uint64_t value) {
  Bytes out;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
  return out;
}

constexpr uint8_t kSequenceHeaderObu = 1 << 3 | 2;  // type 1, with a size field

// The size is always written, so `header` must have the size-field bit (2) set and must not
// announce an extension byte.
Bytes Obu(uint8_t header, const Bytes& payload) {
  Bytes obu{header};
  Append(obu, Leb128(payload.size()));
  Append(obu, payload);
  return obu;
}

// Accepts only the reduced form, where the size fields follow the level directly; the full form
// has timing and operating point fields in between.
Bytes RewriteReducedSequenceHeader(const Bytes& payload, uint32_t width, uint32_t height) {
  BitReader in(payload);
  BitWriter out;
  const uint64_t profile = in.Get(3);
  in.Get(1);
  if (in.Get(1) != 1) throw std::invalid_argument("fixture wants a reduced sequence header");
  out.Put(profile, 3);
  out.Put(1, 1);  // still_picture
  out.Put(1, 1);  // reduced_still_picture_header
  in.CopyTo(out, 5);
  // The old field widths are needed only to step over the old sizes.
  const int widthBits = static_cast<int>(in.Get(4)) + 1;
  const int heightBits = static_cast<int>(in.Get(4)) + 1;
  in.Get(widthBits);
  in.Get(heightBits);
  // The widths are stored less one, so 15 means 16 bits. Sizes are stored less one too, which
  // allows 1 to 65536 whatever widths the old header used.
  out.Put(15, 4);
  out.Put(15, 4);
  out.Put(width - 1, 16);
  out.Put(height - 1, 16);
  in.CopyRestBeforeTrailingBit(out);
  return out.Finish();
}

// The rest of a sequence header after its sizes, as a plain 8-bit 4:2:0
// stream has it: no frame ids, 64-sample superblocks, the coding tools off,
// the colour configuration plain, no film grain.
void PutSequenceTail(BitWriter& out, bool reduced) {
  out.Put(0, 1);  // use_128x128_superblock
  out.Put(0, 1);  // enable_filter_intra
  out.Put(0, 1);  // enable_intra_edge_filter
  // The reduced form lacks these fields; writing them there would shift everything after them.
  if (!reduced) {
    out.Put(0, 4);  // interintra, masked compound, warped motion, dual filter
    out.Put(0, 1);  // enable_order_hint
    out.Put(0, 1);  // seq_choose_screen_content_tools
    out.Put(0, 1);  // seq_force_screen_content_tools
  }
  out.Put(0, 3);  // superres, cdef, restoration
  out.Put(0, 1);  // high_bitdepth
  out.Put(0, 1);  // mono_chrome
  out.Put(0, 1);  // color_description_present_flag
  out.Put(0, 1);  // color_range
  out.Put(0, 2);  // chroma_sample_position
  out.Put(0, 1);  // separate_uv_delta_q
  out.Put(0, 1);  // film_grain_params_present
}

// Starts behind the 2-byte NAL header and drops each 3 that follows two zeros: 00 00 03 01 becomes
// 00 00 01. Bit positions in the header are only right after this.
Bytes RbspOf(const Bytes& nal) {
  Bytes rbsp;
  int zeros = 0;
  for (size_t i = 2; i < nal.size(); ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  return rbsp;
}

// The reverse of RbspOf. A byte of 0 to 3 after two zeros gets a 3 in front, so the payload can't
// imitate a start code; 3 itself is included, or RbspOf would remove it.
Bytes NalOf(uint8_t header0, uint8_t header1, const Bytes& rbsp) {
  Bytes nal{header0, header1};
  int zeros = 0;
  for (uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    nal.push_back(byte);
  }
  return nal;
}

// The sizes are variable-length codes behind other fields of varying length, so everything before
// them has to be parsed and copied, not skipped by a fixed offset.
Bytes RewriteSps(const Bytes& nal, uint32_t width, uint32_t height) {
  const Bytes rbsp = RbspOf(nal);
  BitReader in(rbsp);
  BitWriter out;
  in.CopyTo(out, 4);
  const int subLayers = static_cast<int>(in.Get(3));
  out.Put(subLayers, 3);
  in.CopyTo(out, 1);
  in.CopyTo(out, 96);
  bool profile[8] = {};
  bool level[8] = {};
  for (int i = 0; i < subLayers; ++i) {
    profile[i] = in.GetBit() != 0;
    level[i] = in.GetBit() != 0;
    out.Put(profile[i], 1);
    out.Put(level[i], 1);
  }
  // Flags and padding together always fill 16 bits: two sub-layers give 4 flag bits and 12 of
  // padding. Without sub-layers there is no padding at all.
  if (subLayers > 0) in.CopyTo(out, 2 * (8 - subLayers));
  // The flags of all the sub-layers come before the first sub-layer's data, hence the two loops
  // and the arrays.
  for (int i = 0; i < subLayers; ++i) {
    if (profile[i]) in.CopyTo(out, 88);
    if (level[i]) in.CopyTo(out, 8);
  }
  out.PutUe(in.GetUe());
  const uint64_t chroma = in.GetUe();
  out.PutUe(chroma);
  if (chroma == 3) in.CopyTo(out, 1);
  // The old width and height are read and dropped. The new codes may differ in length, 13 bits for
  // 64 but 23 for 4000, so the remainder moves and must be copied bit by bit.
  in.GetUe();
  in.GetUe();
  out.PutUe(width);
  out.PutUe(height);
  in.CopyRestBeforeTrailingBit(out);
  return NalOf(nal[0], nal[1], out.Finish());
}

constexpr int kSpsNalType = 33;

}  // namespace

// Writes ftyp, meta and mdat in that order. A type of "av01" selects the AVIF brand and the av1C
// box; any other type is written as HEIC with hvcC.
Bytes MakeHeifFile(const HeifItem& item) {
  const bool av1 = item.type == "av01";
  Bytes ftypBody;
  PutType(ftypBody, av1 ? "avif" : "heic");
  Put(ftypBody, 0, 4);
  PutType(ftypBody, "mif1");
  PutType(ftypBody, av1 ? "avif" : "heic");
  const Bytes ftyp = Box("ftyp", ftypBody);

  // Takes the data offset as an argument because it is built twice, first just to measure it.
  const auto meta = [&](uint32_t dataOffset) {
    Bytes hdlr;
    Put(hdlr, 0, 4);
    PutType(hdlr, "pict");
    Put(hdlr, 0, 12);
    Put(hdlr, 0, 1);
    Bytes pitm;
    // Item id 1, repeated in infe, iloc and ipma; the four must agree.
    Put(pitm, 1, 2);
    Bytes infe;
    Put(infe, 1, 2);
    Put(infe, 0, 2);
    PutType(infe, item.type.c_str());
    Put(infe, 0, 1);
    Bytes iinf;
    Put(iinf, 1, 2);
    Append(iinf, FullBox("infe", 2, 0, infe));
    Bytes iloc;
    Put(iloc, 0x44, 1);  // 4-byte offsets and lengths
    Put(iloc, 0x00, 1);  // no base offset
    Put(iloc, 1, 2);     // one item
    Put(iloc, 1, 2);
    Put(iloc, 0, 2);  // in this file
    Put(iloc, 1, 2);  // one extent
    Put(iloc, dataOffset, 4);
    Put(iloc, item.data.size(), 4);
    Bytes ispe;
    Put(ispe, item.width, 4);
    Put(ispe, item.height, 4);
    // The order of properties matters: ipma refers to them by position from 1, so ispe is 1 and
    // the configuration is 2, written as 0x82 with the essential bit.
    Bytes ipco = FullBox("ispe", 0, 0, ispe);
    Append(ipco, Box(av1 ? "av1C" : "hvcC", item.configuration));
    Bytes ipma;
    Put(ipma, 1, 4);
    Put(ipma, 1, 2);
    Put(ipma, 2, 1);
    Put(ipma, 0x01, 1);  // ispe
    Put(ipma, 0x82, 1);  // the configuration, essential
    Bytes iprp = Box("ipco", ipco);
    Append(iprp, FullBox("ipma", 0, 0, ipma));
    Bytes body = FullBox("hdlr", 0, 0, hdlr);
    Append(body, FullBox("pitm", 0, 0, pitm));
    Append(body, FullBox("iinf", 0, 0, iinf));
    Append(body, FullBox("iloc", 0, 0, iloc));
    Append(body, Box("iprp", iprp));
    return FullBox("meta", 0, 0, body);
  };
  // The offset field is 4 bytes whatever its value, so a trial with 0 gives the final size. The
  // data then starts after the 24 bytes of ftyp, the meta box and the 8-byte mdat header.
  const size_t metaSize = meta(0).size();
  Bytes file = ftyp;
  Append(file, meta(static_cast<uint32_t>(ftyp.size() + metaSize + 8)));
  Append(file, Box("mdat", item.data));
  return file;
}

// Searches for the four type characters at every byte position instead of walking the nested
// boxes, and takes the first match with a plausible size. It suits small files whose mdat holds
// just the one item.
std::optional<HeifItem> SingleItemOf(const Bytes& file) {
  const auto find = [&file](const char* type) -> std::optional<Bytes> {
    for (size_t i = 4; i + 4 <= file.size(); ++i) {
      if (std::memcmp(&file[i], type, 4) != 0) continue;
      const uint64_t size = Get(file, i - 4, 4);
      // Rejects matches whose preceding 4 bytes can't be the size of a box lying within the file;
      // the special sizes 0 and 1 are rejected as well.
      if (size < 8 || i - 4 + size > file.size()) continue;
      return Bytes(file.begin() + static_cast<ptrdiff_t>(i + 4),
                   file.begin() + static_cast<ptrdiff_t>(i - 4 + size));
    }
    return std::nullopt;
  };
  HeifItem item;
  const std::optional<Bytes> ispe = find("ispe");
  const std::optional<Bytes> mdat = find("mdat");
  std::optional<Bytes> configuration = find("av1C");
  item.type = "av01";
  if (!configuration) {
    configuration = find("hvcC");
    item.type = "hvc1";
  }
  // The ispe body holds 4 bytes of version and flags, then width at 4 and height at 8, hence at
  // least 12.
  if (!ispe || ispe->size() < 12 || !mdat || !configuration) return std::nullopt;
  item.width = static_cast<uint32_t>(Get(*ispe, 4, 4));
  item.height = static_cast<uint32_t>(Get(*ispe, 8, 4));
  item.configuration = *configuration;
  item.data = *mdat;
  return item;
}

Bytes WithAv1CodedSize(const Bytes& obus, uint32_t width, uint32_t height) {
  Bytes out;
  size_t pos = 0;
  while (pos < obus.size()) {
    const uint8_t header = obus[pos++];
    // Bit 2 announces a size field and bit 4 an extension byte; the walk needs the first and does
    // not handle the second.
    if ((header & 2) == 0 || (header & 4) != 0) throw std::invalid_argument("plain OBUs only");
    uint64_t size = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = obus.at(pos++);
      size |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    const Bytes payload(obus.begin() + static_cast<ptrdiff_t>(pos),
                        obus.begin() + static_cast<ptrdiff_t>(pos + size));
    pos += size;
    // The type sits in the four bits above the lowest three. Other units keep their payload, and
    // Obu writes each size anew because a rewritten header may change length.
    const bool sequenceHeader = ((header >> 3) & 15) == 1;
    Append(out, Obu(header, sequenceHeader ? RewriteReducedSequenceHeader(payload, width, height)
                                           : payload));
  }
  return out;
}

// The full form switches on timing, decoder model and two operating points, so a reader must get
// through many optional fields before it reaches the size.
Bytes Av1SequenceHeader(uint32_t width, uint32_t height, bool reduced) {
  BitWriter out;
  out.Put(0, 3);  // seq_profile
  out.Put(1, 1);  // still_picture
  out.Put(reduced ? 1 : 0, 1);
  if (reduced) {
    out.Put(0, 5);  // seq_level_idx
  } else {
    out.Put(1, 1);        // timing_info_present_flag
    out.Put(1, 32);       // num_units_in_display_tick
    out.Put(25, 32);      // time_scale
    out.Put(1, 1);        // equal_picture_interval
    out.Put(0b00101, 5);  // uvlc 4: two zeros, the one, then 01
    out.Put(1, 1);        // decoder_model_info_present_flag
    // Fixes the width of the two buffer delays below at 10 bits; change them together.
    out.Put(9, 5);        // buffer_delay_length_minus_1: 10-bit delays
    out.Put(1, 32);       // num_units_in_decoding_tick
    out.Put(4, 5);        // buffer_removal_time_length_minus_1
    out.Put(4, 5);        // frame_presentation_time_length_minus_1
    out.Put(1, 1);        // initial_display_delay_present_flag
    out.Put(1, 5);        // two operating points
    for (int i = 0; i < 2; ++i) {
      out.Put(i == 0 ? 0x101 : 0, 12);  // operating_point_idc
      // The first point's level 9 brings a tier bit with it, the second's level 4 does not, so
      // both cases occur in one header.
      out.Put(i == 0 ? 9 : 4, 5);       // seq_level_idx; above 7 a tier follows
      if (i == 0) out.Put(0, 1);
      out.Put(1, 1);   // decoder_model_present_for_this_op
      out.Put(5, 10);  // decoder_buffer_delay
      out.Put(7, 10);  // encoder_buffer_delay
      out.Put(0, 1);   // low_delay_mode_flag
      out.Put(1, 1);   // initial_display_delay_present_for_this_op
      out.Put(3, 4);
    }
  }
  out.Put(15, 4);
  out.Put(15, 4);
  out.Put(width - 1, 16);
  out.Put(height - 1, 16);
  if (!reduced) out.Put(0, 1);  // frame_id_numbers_present_flag
  PutSequenceTail(out, reduced);
  return Obu(kSequenceHeaderObu, out.Finish());
}

// Matches the full header from Av1SequenceHeader, not the reduced one: it writes fields the
// reduced form omits, and its sizes use the 16-bit widths set there. The override flag makes the
// frame state its own size, which can differ from the sequence's.
Bytes Av1FrameHeader(uint32_t width, uint32_t height) {
  BitWriter out;
  out.Put(0, 1);  // show_existing_frame
  out.Put(0, 2);  // frame_type: key frame
  out.Put(1, 1);  // show_frame (equal picture intervals: no presentation time)
  out.Put(0, 1);  // disable_cdf_update (screen content tools off: no bits)
  out.Put(1, 1);  // frame_size_override_flag
  out.Put(0, 1);  // buffer_removal_time_present_flag
  out.Put(width - 1, 16);
  out.Put(height - 1, 16);
  out.Put(0, 1);  // render_and_frame_size_different
  constexpr uint8_t kFrameHeaderObu = 3 << 3 | 2;
  return Obu(kFrameHeaderObu, out.Finish());
}

Bytes WithHevcCodedSize(const Bytes& hvcc, uint32_t width, uint32_t height) {
  constexpr size_t kFixed = 22;
  // Copies the 22 fixed bytes and the array count, which stays the same because no NAL unit is
  // added or removed. `hvcc` must hold at least these 23 bytes.
  Bytes out(hvcc.begin(), hvcc.begin() + kFixed + 1);
  size_t pos = kFixed + 1;
  const uint64_t arrays = Get(hvcc, kFixed, 1);
  for (uint64_t a = 0; a < arrays; ++a) {
    const uint8_t kind = hvcc.at(pos);
    const uint64_t count = Get(hvcc, pos + 1, 2);
    Append(out, Bytes(hvcc.begin() + static_cast<ptrdiff_t>(pos),
                      hvcc.begin() + static_cast<ptrdiff_t>(pos + 3)));
    pos += 3;
    for (uint64_t n = 0; n < count; ++n) {
      const uint64_t length = Get(hvcc, pos, 2);
      Bytes nal(hvcc.begin() + static_cast<ptrdiff_t>(pos + 2),
                hvcc.begin() + static_cast<ptrdiff_t>(pos + 2 + length));
      pos += 2 + length;
      // The type is in the low six bits of the array's first byte. The length is written after the
      // rewrite because new size codes or inserted 3 bytes can change it.
      if ((kind & 63) == kSpsNalType) nal = RewriteSps(nal, width, height);
      Put(out, nal.size(), 2);
      Append(out, nal);
    }
  }
  return out;
}

}  // namespace skalivo::testing
