#pragma once

// Range coder behind the PPM codec: a carry-propagating encoder (64-bit low,
// 32-bit range, bytes emitted most significant first) and its decoder.
// Frequencies are coded as (start, size, total) with total below 2^16, or
// as a binary choice whose first branch has probability size0 / 2^14.
//
// Coded form: the encoder's bytes, starting with one byte that is always
// 0 and ending with 4 flush bytes; the decoder primes itself with 5 bytes.

#include <cstdint>
#include <vector>

namespace orb {

inline constexpr uint32_t kPpmRangeTop = 1u << 24;
inline constexpr int kPpmBinaryScaleBits = 14;

class PpmRangeEncoder {
 public:
  explicit PpmRangeEncoder(std::vector<uint8_t>& out) : FOut(out) {}

  // REQUIRES: size > 0, start + size <= total, 0 < total < 2^16.
  void Encode(uint32_t start, uint32_t size, uint32_t total) {
    FRange /= total;
    FLow += static_cast<uint64_t>(FRange) * start;
    FRange *= size;
    Normalize();
  }

  // The first branch of a binary choice of probability size0 / 2^14.
  void EncodeBit0(uint32_t size0) {
    FRange = (FRange >> kPpmBinaryScaleBits) * size0;
    Normalize();
  }

  void EncodeBit1(uint32_t size0) {
    const uint32_t bound = (FRange >> kPpmBinaryScaleBits) * size0;
    FLow += bound;
    FRange -= bound;
    Normalize();
  }

  void Flush() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  void Normalize() {
    while (FRange < kPpmRangeTop) {
      FRange <<= 8;
      ShiftLow();
    }
  }

  void ShiftLow() {
    if (static_cast<uint32_t>(FLow) < 0xFF000000u || (FLow >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(FLow >> 32);
      uint8_t temp = FCache;
      do {
        FOut.push_back(static_cast<uint8_t>(temp + carry));
        temp = 0xFF;
      } while (--FCacheSize != 0);
      FCache = static_cast<uint8_t>(FLow >> 24);
    }
    ++FCacheSize;
    FLow = (FLow & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>& FOut;
  uint64_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
  uint8_t FCache = 0;
  uint64_t FCacheSize = 1;
};

// Decoder over [p, end). Reading past the end or a value outside the coded
// total sets failed(); the caller then reports the block as damaged. The
// decoder never reads outside its input.
class PpmRangeDecoder {
 public:
  PpmRangeDecoder(const uint8_t* p, const uint8_t* end) : FPos(p), FEnd(end) {
    for (int i = 0; i < 5; ++i) FCode = (FCode << 8) | NextByte();
  }

  // The cumulative frequency the next symbol falls on, below `total`.
  uint32_t GetFreq(uint32_t total) {
    if (total == 0) {
      FFailed = true;
      return 0;
    }
    FRange /= total;
    const uint32_t v = FCode / FRange;
    if (v >= total) {
      FFailed = true;
      return 0;
    }
    return v;
  }

  // REQUIRES: follows GetFreq; start + size <= that total.
  void Decode(uint32_t start, uint32_t size) {
    FCode -= FRange * start;
    FRange *= size;
    Normalize();
  }

  // 0 or 1, as written by EncodeBit0 / EncodeBit1 with the same size0.
  uint32_t DecodeBit(uint32_t size0) {
    const uint32_t bound = (FRange >> kPpmBinaryScaleBits) * size0;
    uint32_t bit;
    if (FCode < bound) {
      FRange = bound;
      bit = 0;
    } else {
      FCode -= bound;
      FRange -= bound;
      bit = 1;
    }
    Normalize();
    return bit;
  }

  bool failed() const { return FFailed; }
  bool AtEnd() const { return FPos == FEnd; }

 private:
  void Normalize() {
    while (FRange < kPpmRangeTop) {
      FCode = (FCode << 8) | NextByte();
      FRange <<= 8;
    }
  }

  uint32_t NextByte() {
    if (FPos == FEnd) {
      FFailed = true;
      return 0;
    }
    return *FPos++;
  }

  const uint8_t* FPos;
  const uint8_t* FEnd;
  uint32_t FCode = 0;
  uint32_t FRange = 0xFFFFFFFFu;
  bool FFailed = false;
};

}  // namespace orb
