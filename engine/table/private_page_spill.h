#pragma once

// Where a session's changed pages wait when the page manager keeps no more
// of them in memory: an anonymous temporary file of this process (opened
// on first use, unlinked at once), never the database. No other process
// and no other session sees these pages; applying the session reads them
// back, cancelling it just forgets them.
//
// Each page that was ever saved owns one slot of the file, PageSize bytes
// at slot * PageSize, given in the order pages are first saved and kept
// until Clear; saving the page again rewrites its slot. Memory: 4 bytes
// per page number in each touched run of 4096 page numbers, so a
// transaction that writes a million pages keeps about 4 MB here at most.
//
// Slot table entry (uint32, in memory only):
// | bits  | meaning                                               |
// | 0     | 1: the slot holds the page's newest bytes (it is out) |
// | 1..31 | slot + 1; 0: the page has no slot                     |

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/platform/file.h"

namespace orb {

class TORBPrivatePageSpill {
 public:
  explicit TORBPrivatePageSpill(uint16_t page_size);
  TORBPrivatePageSpill(const TORBPrivatePageSpill&) = delete;
  TORBPrivatePageSpill& operator=(const TORBPrivatePageSpill&) = delete;

  // Writes the pages (PageSize bytes each at `images[i]`) into their slots;
  // each then counts as out. Raises 30920 when the temporary file cannot be
  // made or written (the pages then count as out only if written).
  // REQUIRES: `page_numbers` and `images` have the same length; no page
  // number twice.
  void Save(const std::vector<int32_t>& page_numbers, const std::vector<const uint8_t*>& images);
  // Reads page `page_no` into `out` (PageSize bytes); it no longer counts
  // as out. Raises 30921 when the file cannot be read.
  // REQUIRES: Holds(page_no).
  void Load(int32_t page_no, uint8_t* out);
  // True while the page's newest bytes are in the file.
  bool Holds(int32_t page_no) const;
  // The page stops counting as out (its bytes are no longer wanted).
  void Forget(int32_t page_no);
  // Pages out, and their numbers in ascending order.
  int32_t Count() const { return FCount; }
  std::vector<int32_t> PageNumbers() const;
  // Forgets every page and gives the file's space back.
  void Clear();

 private:
  static constexpr int32_t kChunkBits = 12;
  static constexpr int32_t kChunkSize = 1 << kChunkBits;
  using TChunk = std::vector<uint32_t>;

  uint32_t Entry(int32_t page_no) const;
  uint32_t& EntryRef(int32_t page_no);
  void Open();

  uint16_t FPageSize;
  TPlatformFile FFile;
  std::vector<std::unique_ptr<TChunk>> FChunks;
  uint32_t FSlotCount = 0;
  int32_t FCount = 0;
};

}  // namespace orb
