/*
 * Compresses a block of bytes with a PPM context model driving a range coder and writes a header,
 * the coder bytes and a CRC-32 trailer. The block is stored as it is instead when it is shorter
 * than 8 bytes, looks incompressible, or would not come out smaller. The decoder range-checks the
 * header and then, by tag, copies stored bytes, runs the first model's decoder, or runs the
 * current model and checks the CRC. Model memory comes from PpmModelMemory applied to the header's
 * order, budget and length, so the encoder and decoder size the model identically.
 */
#include "engine/base/ppm_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "engine/base/ppm_first_model.h"
#include "engine/base/ppm_model.h"
#include "engine/base/ppm_range_coder.h"

namespace orb {

namespace {

// Writes tag, order, budget in MiB, and the length as 8 little-endian bytes, which is
// kPpmHeaderSize (11) in all.
void PutHeader(uint8_t tag, const PpmParameters& params, uint64_t size, std::vector<uint8_t>& out) {
  out.push_back(tag);
  out.push_back(static_cast<uint8_t>(params.order));
  out.push_back(static_cast<uint8_t>(params.model_mib));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
}

// Stored blocks still carry the level's order and budget, because the decoder range-checks those
// bytes for every tag.
void Store(const uint8_t* data, size_t size, const PpmParameters& params, std::vector<uint8_t>& out) {
  out.clear();
  PutHeader(kPpmStoredTag, params, size, out);
  out.insert(out.end(), data, data + size);
}

// zlib's crc32 takes a uInt length, so the data is fed in pieces of at most 1 << 30 bytes.
uint32_t Checksum(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

// Higher orders find longer repeated strings (source code, boilerplate) and
// cost speed: about 20 MB/s of text at order 3, 5 to 8 at order 6, 3 to 5
// at order 12.
PpmParameters PpmParametersForLevel(int level) {
  static constexpr PpmParameters kLevels[9] = {
      {3, 8}, {4, 16}, {4, 32}, {5, 48}, {6, 64}, {6, 96}, {8, 128}, {10, 192}, {12, 255},
  };
  // The level is clamped, so level 0 gives {3, 8} and level 12 gives {12, 255}.
  return kLevels[std::clamp(level, 1, 9) - 1];
}

size_t PpmModelMemory(int order, int model_mib, uint64_t length) {
  // Example: order 6, 64 MiB and length 10000 give per_byte 96 and need 262144 + 960000 = 1222144
  // bytes. That is below the budget of 67108864, so the model gets 1222144 bytes, raised to
  // kPpmModelMinMemory if it falls below that.
  const uint64_t budget = static_cast<uint64_t>(model_mib) << 20;
  // Each byte adds at most a few contexts and states per order; short
  // blocks need no more, so they neither allocate nor clear the budget.
  const uint64_t per_byte = 12 * static_cast<uint64_t>(order + 2);
  const uint64_t need = (uint64_t{1} << 18) + std::min<uint64_t>(length, budget) * per_byte;
  return static_cast<size_t>(std::max<uint64_t>(std::min(budget, need), kPpmModelMinMemory));
}

bool PpmLooksIncompressible(const uint8_t* data, size_t size) {
  if (size < 4096) return false;  // the model is quick enough; let it try
  // Order-0 entropy must be near 8 bits per byte.
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  // bits is the total size in bits of an order-0 code of the block. Anything under 7.95 bits per
  // byte is left to the model.
  double bits = 0;
  for (uint32_t c : counts) {
    if (c != 0) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(size));
  }
  if (bits < 7.95 * static_cast<double>(size)) return false;
  // And repeated 8-byte strings must be rare.
  constexpr int kHashBits = 16;
  // Each slot holds the last position whose 8 bytes hashed there. memcmp confirms a match, because
  // different strings can share a slot.
  std::vector<uint32_t> table(size_t{1} << kHashBits, UINT32_MAX);
  size_t repeated = 0;
  for (size_t i = 0; i + 8 <= size;) {
    uint64_t v;
    std::memcpy(&v, data + i, 8);
    // Multiplying and keeping the top kHashBits bits spreads the 8 bytes over the table.
    const uint32_t h = static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
    const uint32_t prev = table[h];
    table[h] = static_cast<uint32_t>(i);
    if (prev != UINT32_MAX && std::memcmp(data + prev, data + i, 8) == 0) {
      // Skipping the whole match counts an overlapping run only once.
      repeated += 8;
      i += 8;
    } else {
      ++i;
    }
  }
  // Fewer than 1/64 of the bytes may fall in repeats. For 8192 bytes the limit is 128, so 64
  // repeated bytes still mark the block as incompressible.
  return repeated < size / 64;
}

void PpmCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out) {
  const PpmParameters params = PpmParametersForLevel(level);
  if (size < 8 || PpmLooksIncompressible(data, size)) {
    Store(data, size, params, out);
    return;
  }
  out.clear();
  // This is only a capacity guess; the vector still grows if the output turns out larger.
  out.reserve(kPpmHeaderSize + size / 2 + 16);
  PutHeader(kPpmFormatTag, params, size, out);
  PpmRangeEncoder enc(out);
  PpmModel model(params.order, PpmModelMemory(params.order, params.model_mib, size));
  for (size_t i = 0; i < size; ++i) model.EncodeSymbol(enc, data[i]);
  enc.Flush();
  const uint32_t crc = Checksum(data, size);
  // The CRC goes after the coder bytes, little-endian, as the header file's layout describes.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  // A coded block no smaller than the stored form (header plus the raw bytes) is replaced by that
  // stored form.
  if (out.size() >= kPpmHeaderSize + size) Store(data, size, params, out);
}

bool PpmDecompress(const uint8_t* data, size_t size, size_t max_size, std::vector<uint8_t>& out) {
  out.clear();
  if (data == nullptr || size < kPpmHeaderSize) return false;
  const uint8_t tag = data[0];
  if (tag != kPpmFormatTag && tag != kPpmStoredTag && tag != kPpmFirstFormatTag) return false;
  const int order = data[1];
  const int model_mib = data[2];
  // All header fields are checked before any model memory is allocated.
  if (order < 1 || order > kPpmMaxOrder || model_mib < 1 || model_mib > kPpmMaxModelMiB) return false;
  if (tag == kPpmFormatTag && order < kPpmModelMinOrder) return false;
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(data[3 + i]) << (8 * i);
  if (length > max_size) return false;
  if (tag == kPpmStoredTag) {
    // A stored block must hold exactly `length` bytes after the header, with nothing missing and
    // nothing extra.
    if (length != size - kPpmHeaderSize) return false;
    out.assign(data + kPpmHeaderSize, data + size);
    return true;
  }
  const size_t trailer = tag == kPpmFormatTag ? kPpmChecksumSize : 0;
  // The coder needs at least 5 bytes, plus the 4-byte trailer for the current format.
  if (size < kPpmHeaderSize + 5 + trailer) return false;  // the coder's first bytes
  const uint8_t* end = data + size - trailer;
  PpmRangeDecoder dec(data + kPpmHeaderSize, end);
  // Reserve by the input's worth only; a lying length cannot force memory.
  out.reserve(std::min<uint64_t>(length, static_cast<uint64_t>(size) * 8));
  if (tag == kPpmFirstFormatTag) {
    if (!PpmFirstModelDecode(order, static_cast<size_t>(model_mib) << 20, length, dec, out)) return false;
    // The first format has no checksum, so only full consumption of the input is checked.
    return dec.AtEnd();
  }
  uint32_t crc = 0;
  for (int i = 0; i < 4; ++i) crc |= static_cast<uint32_t>(end[i]) << (8 * i);
  PpmModel model(order, PpmModelMemory(order, model_mib, length));
  for (uint64_t i = 0; i < length; ++i) {
    const int symbol = model.DecodeSymbol(dec);
    // Decoding stops at the first failed symbol instead of producing the rest of `length`.
    if (symbol < 0 || dec.failed()) return false;
    out.push_back(static_cast<uint8_t>(symbol));
  }
  // The result is accepted only when the coder did not fail, used up exactly its bytes, and the
  // CRC of the output matches the trailer.
  return !dec.failed() && dec.AtEnd() && Checksum(out.data(), out.size()) == crc;
}

}  // namespace orb
