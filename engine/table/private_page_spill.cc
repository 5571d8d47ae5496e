/*
 * Backs the spill file with a sparse slot table: page numbers map, in chunks of 4096 entries
 * allocated on first touch, to a 32-bit entry holding the out bit and the slot. Save gives new
 * pages slots, sorts the batch by slot and writes consecutive slots with one WriteAt of up to 1
 * MiB. Load reads a slot back and clears its out bit; Forget clears the bit without reading. A
 * slot, once given, stays with its page until Clear, which drops the table and closes the file.
 */
#include "engine/table/private_page_spill.h"

#include <algorithm>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/platform/temp_file.h"

namespace orb {

namespace {

// Bit 0 of a slot entry; the slot number plus one sits in the bits above it.
constexpr uint32_t kOutBit = 1;
// Bytes staged for one write of slots that follow each other.
constexpr size_t kMaxRunBytes = size_t{1} << 20;

[[noreturn]] void RaiseSpill(int32_t code, const char* format, const PlatformStatus& status) {
  RaiseORB(code, format, {status.Text()});
}

}  // namespace

TORBPrivatePageSpill::TORBPrivatePageSpill(uint16_t page_size) : FPageSize(page_size) {}

// Lookup that never allocates: a negative number, a chunk past the table or a chunk never touched
// reads as 0 (no slot, not out), so const queries do not grow memory.
uint32_t TORBPrivatePageSpill::Entry(int32_t page_no) const {
  if (page_no < 0) return 0;
  const size_t chunk = static_cast<size_t>(page_no) >> kChunkBits;
  if (chunk >= FChunks.size() || !FChunks[chunk]) return 0;
  return (*FChunks[chunk])[static_cast<size_t>(page_no) & (kChunkSize - 1)];
}

// Allocates the chunk table and the chunk on demand. For page 5000 it uses chunk 5000 >> 12 = 1
// and index 5000 & 4095 = 904. The number is cast to unsigned, so callers pass numbers of 0 or
// more.
uint32_t& TORBPrivatePageSpill::EntryRef(int32_t page_no) {
  const size_t chunk = static_cast<size_t>(page_no) >> kChunkBits;
  if (chunk >= FChunks.size()) FChunks.resize(chunk + 1);
  if (!FChunks[chunk]) FChunks[chunk] = std::make_unique<TChunk>(kChunkSize, 0);
  return (*FChunks[chunk])[static_cast<size_t>(page_no) & (kChunkSize - 1)];
}

bool TORBPrivatePageSpill::Holds(int32_t page_no) const { return (Entry(page_no) & kOutBit) != 0; }

// The file is opened once and reused by later Saves until Clear closes it.
void TORBPrivatePageSpill::Open() {
  if (FFile.IsOpen()) return;
  const PlatformStatus s = OpenTemporaryFile(FFile, "ORBspill");
  if (!s.Ok()) RaiseSpill(kErrPrivatePageSpillWrite, "Cannot write the transaction's spill file: %s", s);
}

void TORBPrivatePageSpill::Save(const std::vector<int32_t>& page_numbers, const std::vector<const uint8_t*>& images) {
  if (page_numbers.empty()) return;
  Open();
  // Slots first (new pages get new ones in the order given), then the
  // writes in slot order, consecutive slots staged into one write.
  std::vector<std::pair<uint32_t, size_t>> order;
  order.reserve(page_numbers.size());
  for (size_t i = 0; i < page_numbers.size(); ++i) {
    uint32_t& entry = EntryRef(page_numbers[i]);
    // A page without a slot takes the next one. The first page ever saved gets FSlotCount 1 and
    // entry 1 << 1 = 2, which is slot 0 at offset 0. A page that has a slot keeps it, so its bytes
    // are rewritten in place.
    if (entry == 0) entry = ++FSlotCount << 1;
    order.emplace_back((entry >> 1) - 1, i);
  }
  // Sorting by slot, then input index, puts consecutive slots next to each other.
  std::sort(order.begin(), order.end());
  // Pages per write: 1 MiB over 4096-byte pages gives 256; the floor of 1 covers pages larger than
  // 1 MiB.
  const size_t max_run = std::max<size_t>(1, kMaxRunBytes / FPageSize);
  std::vector<uint8_t> staging;
  for (size_t first = 0; first < order.size();) {
    size_t end = first + 1;
    while (end < order.size() && end - first < max_run && order[end].first == order[end - 1].first + 1) ++end;
    const int64_t offset = static_cast<int64_t>(order[first].first) * FPageSize;
    PlatformStatus s;
    // A run of one page is written straight from its image without staging.
    if (end - first == 1) {
      s = FFile.WriteAt(offset, images[order[first].second], FPageSize);
    } else {
      staging.resize((end - first) * FPageSize);
      for (size_t k = first; k < end; ++k)
        std::memcpy(staging.data() + (k - first) * FPageSize, images[order[k].second], FPageSize);
      s = FFile.WriteAt(offset, staging.data(), staging.size());
    }
    // A failure raises before this run is marked; earlier runs of the call stay out, and slots
    // given above stay given.
    if (!s.Ok()) RaiseSpill(kErrPrivatePageSpillWrite, "Cannot write the transaction's spill file: %s", s);
    for (size_t k = first; k < end; ++k) {
      uint32_t& entry = EntryRef(page_numbers[order[k].second]);
      // Only pages newly marked out raise FCount, so saving a page that is already out does not
      // count it twice.
      if ((entry & kOutBit) == 0) ++FCount;
      entry |= kOutBit;
    }
    first = end;
  }
}

void TORBPrivatePageSpill::Load(int32_t page_no, uint8_t* out) {
  const uint32_t entry = Entry(page_no);
  const int64_t offset = static_cast<int64_t>((entry >> 1) - 1) * FPageSize;
  const PlatformStatus s = FFile.ReadAt(offset, out, FPageSize);
  if (!s.Ok()) RaiseSpill(kErrPrivatePageSpillRead, "Cannot read the transaction's spill file: %s", s);
  // The page leaves the out set only after the read succeeded.
  Forget(page_no);
}

void TORBPrivatePageSpill::Forget(int32_t page_no) {
  if (!Holds(page_no)) return;
  // The slot bits stay, so a later Save of this page reuses its slot.
  EntryRef(page_no) &= ~kOutBit;
  --FCount;
}

std::vector<int32_t> TORBPrivatePageSpill::PageNumbers() const {
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(FCount));
  for (size_t chunk = 0; chunk < FChunks.size(); ++chunk) {
    if (!FChunks[chunk]) continue;
    const TChunk& entries = *FChunks[chunk];
    for (size_t i = 0; i < entries.size(); ++i) {
      // Chunks and indexes are scanned in order, so the numbers come out ascending.
      if ((entries[i] & kOutBit) != 0) pages.push_back(static_cast<int32_t>((chunk << kChunkBits) | i));
    }
  }
  return pages;
}

// Slot numbering restarts at 0 for the next file.
void TORBPrivatePageSpill::Clear() {
  FChunks.clear();
  FSlotCount = 0;
  FCount = 0;
  // Closing the unlinked file frees its space; the next Save opens another.
  FFile.Close();
}

}  // namespace orb
