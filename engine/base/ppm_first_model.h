#pragma once

// Decoder of the first PPM coder's blocks (format tag kPpmFirstFormatTag):
// an order-N context model with escape method D and symbol exclusion over
// a suffix trie, restarted from empty whenever its memory would exceed the
// block's budget. New blocks use the stronger model of ppm_model.h; this one
// stays so that blocks written before it still decode.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/ppm_range_coder.h"

namespace orb {

inline constexpr int kPpmFirstMaxOrder = 16;

// Decodes `length` symbols from `dec` into `out` (appended) with the model
// of order `order` and memory budget `budget_bytes`. False when the coded
// data is damaged.
// REQUIRES: 1 <= order <= kPpmFirstMaxOrder; out.size() + length fits in
// the caller's limit.
bool PpmFirstModelDecode(int order, size_t budget_bytes, uint64_t length, PpmRangeDecoder& dec,
                         std::vector<uint8_t>& out);

}  // namespace orb
