#pragma once

// PPM codec: a block of bytes coded by the context model of ppm_model.h
// driving a range coder, or stored as it is when coding would not make it
// smaller.
//
// Encoded form: an 11-byte header followed by the payload.
//   offset size type    meaning
//   0      1    uint8   format tag: kPpmFormatTag (the model of
//                       ppm_model.h), kPpmStoredTag (the bytes as they
//                       are), or kPpmFirstFormatTag (the first coder's
//                       model, still decoded, no longer written)
//   1      1    uint8   model order, 1 to kPpmMaxOrder (2 and up for
//                       kPpmFormatTag)
//   2      1    uint8   model memory budget in MiB, 1 to kPpmMaxModelMiB
//   3      8    uint64  decoded length, little-endian
//   11     ...          range coder bytes, or the stored bytes
//   end-4  4    uint32  kPpmFormatTag only: CRC-32 (zlib's) of the decoded
//                       bytes, little-endian, so that damage anywhere is
//                       caught by the codec itself
// The model uses the smaller of its budget and PpmModelMemory(order,
// length), and restarts from its initial state whenever that is full, so
// a block decodes with bounded memory and without outside knowledge.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orb {

inline constexpr uint8_t kPpmStoredTag = 0x90;
inline constexpr uint8_t kPpmFirstFormatTag = 0x91;
inline constexpr uint8_t kPpmFormatTag = 0x92;
inline constexpr size_t kPpmHeaderSize = 11;
inline constexpr size_t kPpmChecksumSize = 4;
inline constexpr int kPpmMaxOrder = 16;
inline constexpr int kPpmMaxModelMiB = 255;

struct PpmParameters {
  int order;
  int model_mib;
};

// Order and memory budget of a level; levels outside 1..9 are clamped.
PpmParameters PpmParametersForLevel(int level);

// Bytes of model memory a block of `length` bytes gets at `order` and a
// budget of `model_mib` MiB: the budget, or less for short blocks.
size_t PpmModelMemory(int order, int model_mib, uint64_t length);

// True when `size` bytes look like they cannot be coded smaller (bytes
// spread evenly over all values, no repeated strings); such blocks are
// stored without running the model.
bool PpmLooksIncompressible(const uint8_t* data, size_t size);

// Encodes `size` bytes at `level` (clamped to 1..9) into `out` (replaced).
void PpmCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out);

// Decodes a block made by PpmCompress, now or by the first coder, into
// `out` (replaced). Fails (false) when the input is damaged, truncated or
// followed by extra bytes, or when it would decode to more than `max_size`
// bytes. Never reads outside [data, data + size); model memory is bounded
// by the header's budget and the decoded length, output memory grows only
// with the bytes actually decoded.
bool PpmDecompress(const uint8_t* data, size_t size, size_t max_size, std::vector<uint8_t>& out);

}  // namespace orb
