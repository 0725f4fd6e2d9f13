// HEIF files for tests, made box by box: one coded picture item (`av01` or
// `hvc1`) with its stated size (`ispe`), its coding configuration (`av1C` or
// `hvcC`) and its data, and the streams' own size fields rewritten, so a
// test makes a file whose coded picture is far larger than it states from a
// small real one without storing it.
#ifndef SKALIVO_TESTING_HEIF_FILES_H_
#define SKALIVO_TESTING_HEIF_FILES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "testing/files.h"

namespace skalivo::testing {

// One coded picture item and what it is made of.
struct HeifItem {
  std::string type;    // "av01" or "hvc1"
  uint32_t width = 0;  // its `ispe`
  uint32_t height = 0;
  Bytes configuration;  // the body of its `av1C` or `hvcC` box
  Bytes data;           // its data, as `iloc` places it
};

// A whole file of `item` alone: ftyp, meta (hdlr, pitm, iinf, iloc, iprp with
// ispe and the configuration) and mdat with the data.
Bytes MakeHeifFile(const HeifItem& item);

// The first coded item of `file` for a file laid out as the encoders lay
// out a single picture (one `ispe`, one configuration, the data the whole
// of `mdat`); nothing when the file is not such. Only for fixtures.
std::optional<HeifItem> SingleItemOf(const Bytes& file);

// AV1 OBUs (with size fields) with every sequence header rewritten to
// declare a maximum frame of `width` × `height`: its reduced still-picture
// form with 16-bit size fields, the rest of its bits as they were.
Bytes WithAv1CodedSize(const Bytes& obus, uint32_t width, uint32_t height);

// A reduced still-picture AV1 sequence header OBU declaring `width` ×
// `height`, and a full one (timing, decoder model and two operating points
// before the size) declaring the same.
Bytes Av1SequenceHeader(uint32_t width, uint32_t height, bool reduced);

// A frame header OBU for the full sequence header above: a shown key frame
// that states its own size, `width` × `height` (frame_size_override_flag).
Bytes Av1FrameHeader(uint32_t width, uint32_t height);

// An `hvcC` body with every sequence parameter set of its arrays rewritten
// to declare `width` × `height` (emulation prevention bytes taken out and
// put back), the rest of their bits as they were.
Bytes WithHevcCodedSize(const Bytes& hvcc, uint32_t width, uint32_t height);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_HEIF_FILES_H_
