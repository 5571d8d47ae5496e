/*
 * Keeps two parallel arrays, keys and elements, sorted by page number and searched with
 * lower_bound, behind a 64-entry cache of the positions found last. Every insert and UpdateLRU
 * takes a fresh stamp from one counter, so stamps are unique. LRU walking scans every element for
 * the smallest stamp above the last one returned. SetSize grows storage in doubling steps capped
 * at 10000 and shrinks it only when the spare room passes a threshold that doubles too.
 */
#include "engine/table/sorted_page_list.h"

#include <algorithm>
#include <stdexcept>

#include "engine/base/orb_exception.h"
#include "engine/table/page.h"

namespace orb {

// An empty list skips the search. A duplicate number throws std::logic_error rather than an ORB
// error.
void TORBSortedPageList::Insert(TORBPage* page) {
  int32_t pos;
  if (ItemCount == 0) {
    pos = 0;
  } else {
    pos = FindPositionForInsert(page->PageNo());
    if (pos < ItemCount && KeyItems[pos] == page->PageNo()) {
      throw std::logic_error("page number already in the sorted page list");
    }
  }
  InsertByPosition(pos, page);
}

void TORBSortedPageList::Delete(int32_t page_no) {
  if (ItemCount == 0) RaiseORB(20165, "TSortedPageList.Delete - no elements in array!");
  int32_t pos = FindPosition(page_no);
  if (pos < 0) {
    RaiseORB(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", {page_no, ItemCount});
  }
  DeleteByPosition(pos);
}

TORBPage* TORBSortedPageList::Find(int32_t page_no) const {
  int32_t pos = FindPosition(page_no);
  return pos < 0 ? nullptr : ValueItems[pos].Page;
}

bool TORBSortedPageList::Contains(const TORBPage* page) const {
  return page != nullptr && Find(page->PageNo()) == page;
}

int32_t TORBSortedPageList::FindPosition(int32_t page_no) const {
  // The slot is picked by page number modulo 64 through an unsigned cast, so -1 lands in slot 63.
  // A position that deletions left stale fails the bounds or key check and falls back to the
  // search.
  int32_t& found = FFoundPositions[static_cast<uint32_t>(page_no) % kFoundSlots];
  if (found < ItemCount && KeyItems[found] == page_no) return found;
  int32_t pos = FindPositionForInsert(page_no);
  if (pos < ItemCount && KeyItems[pos] == page_no) {
    // Only hits are cached; a miss leaves the slot as it was.
    found = pos;
    return pos;
  }
  return -1;
}

int32_t TORBSortedPageList::FindPositionForInsert(int32_t page_no) const {
  const int32_t* begin = KeyItems.get();
  return static_cast<int32_t>(std::lower_bound(begin, begin + ItemCount, page_no) - begin);
}

void TORBSortedPageList::InsertByPosition(int32_t pos, TORBPage* page) {
  int32_t old_count = ItemCount;
  // SetSize first makes room, then the tail shifts up one place to open `pos`.
  SetSize(old_count + 1);
  std::move_backward(KeyItems.get() + pos, KeyItems.get() + old_count, KeyItems.get() + old_count + 1);
  std::move_backward(ValueItems.get() + pos, ValueItems.get() + old_count, ValueItems.get() + old_count + 1);
  KeyItems[pos] = page->PageNo();
  // The new stamp makes the inserted page the most recently used.
  ValueItems[pos] = TORBPageElement{page, ++LRUCount};
}

void TORBSortedPageList::DeleteByPosition(int32_t pos) {
  std::move(KeyItems.get() + pos + 1, KeyItems.get() + ItemCount, KeyItems.get() + pos);
  std::move(ValueItems.get() + pos + 1, ValueItems.get() + ItemCount, ValueItems.get() + pos);
  // The vacated last element is cleared so no pointer to the removed page lingers.
  ValueItems[ItemCount - 1] = TORBPageElement{};
  SetSize(ItemCount - 1);
}

void TORBSortedPageList::DeleteMarked(const std::vector<bool>& marked) {
  int32_t kept = 0;
  for (int32_t i = 0; i < ItemCount; ++i) {
    // Positions past the end of `marked` are kept.
    if (static_cast<size_t>(i) < marked.size() && marked[static_cast<size_t>(i)]) continue;
    KeyItems[kept] = KeyItems[i];
    ValueItems[kept] = ValueItems[i];
    ++kept;
  }
  for (int32_t i = kept; i < ItemCount; ++i) ValueItems[i] = TORBPageElement{};
  SetSize(kept);
}

void TORBSortedPageList::UpdateLRU(const TORBPage* page) {
  int32_t pos = page == nullptr ? -1 : FindPosition(page->PageNo());
  // The same number is not enough; the stored pointer must be this very page.
  if (pos < 0 || ValueItems[pos].Page != page) RaiseORB(20167, "Page not found");
  ValueItems[pos].LRUCount = ++LRUCount;
}

// O(n) scan. LRULastFound records the stamp returned, so NextByLRU continues by stamp rather than
// by position, and deletions in between do not skip or repeat pages.
TORBPage* TORBSortedPageList::FirstByLRU() {
  int32_t best = -1;
  for (int32_t i = 0; i < ItemCount; ++i) {
    if (best < 0 || ValueItems[i].LRUCount < ValueItems[best].LRUCount) best = i;
  }
  if (best < 0) return nullptr;
  LRULastFound = ValueItems[best].LRUCount;
  return ValueItems[best].Page;
}

TORBPage* TORBSortedPageList::NextByLRU() {
  int32_t best = -1;
  for (int32_t i = 0; i < ItemCount; ++i) {
    int64_t stamp = ValueItems[i].LRUCount;
    if (stamp > LRULastFound && (best < 0 || stamp < ValueItems[best].LRUCount)) best = i;
  }
  if (best < 0) return nullptr;
  LRULastFound = ValueItems[best].LRUCount;
  return ValueItems[best].Page;
}

void TORBSortedPageList::Clear() { SetSize(0); }

void TORBSortedPageList::SetSize(int32_t size) {
  // A count of 0 or less frees the storage outright.
  if (size <= 0) {
    KeyItems.reset();
    ValueItems.reset();
    AllocItemCount = 0;
    ItemCount = 0;
    return;
  }
  auto reallocate = [this](int32_t capacity) {
    // Only the elements already set are copied into the new arrays.
    const int32_t kept = std::min(ItemCount, capacity);
    auto keys = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(capacity));
    auto values = std::make_unique_for_overwrite<TORBPageElement[]>(static_cast<size_t>(capacity));
    std::copy(KeyItems.get(), KeyItems.get() + kept, keys.get());
    std::copy(ValueItems.get(), ValueItems.get() + kept, values.get());
    KeyItems = std::move(keys);
    ValueItems = std::move(values);
    AllocItemCount = capacity;
  };
  // Growth from empty: AllocBy goes 1000 to 2000 and the capacity becomes max(0 + 2000, 1) = 2000.
  // The next growth makes AllocBy 4000 and the capacity 6000.
  if (size > AllocItemCount) {
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    reallocate(std::max(AllocItemCount + AllocBy, size));
  } else if (size < ItemCount && AllocItemCount - size > deAllocBy) {
    deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
    reallocate(size);
  }
  // Elements between the old and the new count are set by the caller.
  ItemCount = size;
}

}  // namespace orb
