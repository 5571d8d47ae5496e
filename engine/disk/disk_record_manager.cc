/*
 * Stores a table's rows in fixed-size slots on disk record pages, and keeps a B-tree index of the
 * pages that hold rows, keyed by page number, to find pages with room, step between pages and map
 * record numbers. Each write (add, bulk add, update, delete, empty, rebuild) goes through page
 * guards and keeps the index, FRecordCount and FTableState in step, and each successful change
 * moves FTableState. Reads go through ReadPage and TSlots. In single-user mode ReadPage copies one
 * page and reuses that copy until the page manager's change count moves. TSlots views a page's
 * used-slot bitmap and its rows. The index keeps one B-tree leaf's page numbers, tied to session
 * and change count, so stepping to the next or prior page rarely walks from the root. CopyPageRun
 * and NextInRun let a scan copy several pages at once and decode rows from that copy.
 */
#include "engine/disk/disk_record_manager.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/field_manager.h"
#include "engine/base/orb_exception.h"
#include "engine/base/stream.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/free_space.h"
#include "engine/disk/small_record_page.h"
#include "engine/platform/byte_order.h"
#include "engine/table/page.h"
#include "engine/table/btree_page.h"
#include "engine/table/key_path.h"
#include "engine/table/page_guard.h"

namespace orb {

// A page is listed when the index holds a value for its page number; the value itself is not used
// here.
bool TORBDiskRecordPageIndex::IsListed(int32_t session_id, int32_t page_no) {
  int32_t value = 0;
  return GetPageValue(session_id, page_no, value);
}

// Finds the smallest listed page number greater than page_no. The kept leaf is tried first. When
// page_no is not listed itself, the walk starts at the first listed page and steps until it passes
// page_no: for listed pages 3, 8 and 12 and page_no 5, it visits 3 and stops at 8. On success the
// leaf holding the result is kept for the next step.
bool TORBDiskRecordPageIndex::GetListedPageAfter(int32_t session_id, int32_t page_no, int32_t& next_page_no) {
  bool found = false;
  // StepInKeptLeaf returns true whenever it settled the answer, including the answer that no next
  // page exists; false only means the kept leaf could not answer.
  if (StepInKeptLeaf(session_id, page_no, true, found, next_page_no)) return found;
  if (IsListed(session_id, page_no)) {
    found = GetNextRecordPage(session_id, page_no, next_page_no);
  } else {
    int32_t p = 0;
    if (!GetFirstRecordPage(session_id, p)) return false;
    // GetNextRecordPage failing here means no listed page lies beyond page_no, so there is no next
    // page.
    while (p <= page_no) {
      if (!GetNextRecordPage(session_id, p, p)) return false;
    }
    next_page_no = p;
    found = true;
  }
  // Keeping this leaf lets a scan that steps page by page answer its next steps from the leaf.
  if (found) KeepLeafOf(session_id, next_page_no);
  return found;
}

// Mirror of GetListedPageAfter: finds the largest listed page number below page_no. When page_no
// is not listed, the walk goes down from the last listed page until it drops below page_no.
bool TORBDiskRecordPageIndex::GetListedPageBefore(int32_t session_id, int32_t page_no, int32_t& prior_page_no) {
  bool found = false;
  if (StepInKeptLeaf(session_id, page_no, false, found, prior_page_no)) return found;
  if (IsListed(session_id, page_no)) {
    found = GetPriorRecordPage(session_id, page_no, prior_page_no);
  } else {
    int32_t p = 0;
    if (!GetLastRecordPage(session_id, p)) return false;
    while (p >= page_no) {
      if (!GetPriorRecordPage(session_id, p, p)) return false;
    }
    prior_page_no = p;
    found = true;
  }
  if (found) KeepLeafOf(session_id, prior_page_no);
  return found;
}

// Returns false when there is no kept leaf, when it belongs to another session, when the change
// count moved since it was read, when keeping is not allowed, or when page_no is not among its
// entries. Otherwise it returns true with found and page set. Example: with Pages {4, 9, 15}, a
// forward step from 9 gives 15, and a forward step from 15 loads the right sibling and gives that
// leaf's first entry.
bool TORBDiskRecordPageIndex::StepInKeptLeaf(int32_t session_id, int32_t page_no, bool forward, bool& found,
                                             int32_t& page) {
  TKeptLeaf& kept = FKeptLeaf;
  // Any page change counted by the page manager since the leaf was read makes its copy unusable.
  if (kept.LeafPageNo < 0 || kept.SessionID != session_id || kept.ChangeCount != LPageManager->ChangeCount() ||
      !MayKeepLeaf())
    return false;
  const auto at = std::find(kept.Pages.begin(), kept.Pages.end(), page_no);
  if (at == kept.Pages.end()) return false;
  // Forward needs an entry after the match, backward needs one before it; at[1] and at[-1] are
  // those neighbours.
  if (forward ? at + 1 != kept.Pages.end() : at != kept.Pages.begin()) {
    page = forward ? at[1] : at[-1];
    found = true;
    return true;
  }
  // At the end of the leaf: the sibling leaf's first (last) entry comes
  // next; a leaf without that sibling is the last (first) of the tree.
  const int32_t sibling = forward ? kept.RightPageNo : kept.LeftPageNo;
  if (sibling < 0) {
    found = false;
    return true;
  }
  // A sibling that cannot be read is left to the tree walk, which reports
  // the damage with its own codes.
  try {
    // A false result means the sibling is not a leaf or is empty. KeepLeaf has already dropped the
    // kept leaf, so the caller walks the tree instead.
    if (!KeepLeaf(session_id, sibling)) return false;
  } catch (const EORBException&) {
    // Drops the kept leaf so that no partly read sibling is used by a later step.
    kept.LeafPageNo = -1;
    return false;
  }
  page = forward ? kept.Pages.front() : kept.Pages.back();
  found = true;
  return true;
}

// Copies the leaf's entries into the kept leaf, in entry order, decoding each key as a
// little-endian int32 page number, and records both sibling page numbers. The kept leaf is cleared
// first, so an early return or an exception leaves nothing kept.
bool TORBDiskRecordPageIndex::KeepLeaf(int32_t session_id, int32_t leaf_page_no) {
  TKeptLeaf& kept = FKeptLeaf;
  kept.LeafPageNo = -1;
  if (!MayKeepLeaf()) return false;
  {
    TORBBTreePage leaf(LPageManager, &FKeyRef);
    leaf.GetIndexPage(session_id, leaf_page_no);
    // A node page or an empty leaf cannot serve steps, so nothing is kept.
    if (!leaf.IsLeaf() || leaf.EntryCount() == 0) return false;
    kept.Pages.resize(static_cast<size_t>(leaf.EntryCount()));
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) kept.Pages[static_cast<size_t>(i)] = LoadI32LE(leaf.GetPKey(i));
    kept.LeftPageNo = leaf.LeftPageNo();
    kept.RightPageNo = leaf.RightPageNo();
  }
  // Taken once the leaf is put back (see TORBDiskRecordManager::ReadPage).
  kept.ChangeCount = LPageManager->ChangeCount();
  kept.SessionID = session_id;
  kept.LeafPageNo = leaf_page_no;
  return true;
}

// Searches from the root for page_no's key and keeps the leaf at the end of the search path. The
// kept leaf is cleared first, so a failed search leaves none.
void TORBDiskRecordPageIndex::KeepLeafOf(int32_t session_id, int32_t page_no) {
  FKeptLeaf.LeafPageNo = -1;
  if (!MayKeepLeaf()) return;
  // The walk that found `page_no` read these pages just now; should one
  // fail all the same, nothing is kept and the next step walks the tree.
  try {
    int32_t leaf_page_no = -1;
    {
      TORBBTreePage root(LPageManager, &FKeyRef);
      root.GetIndexPage(session_id, FRootPageNo);
      TORBKeyPath path;
      uint8_t key[4];
      StoreI32LE(key, page_no);
      // A page number the tree does not hold has no leaf to keep.
      if (!root.FindEntry(session_id, key, nullptr, path)) return;
      leaf_page_no = path.Leaf().PageNo;
    }
    KeepLeaf(session_id, leaf_page_no);
  } catch (const EORBException&) {
    FKeptLeaf.LeafPageNo = -1;
  }
}

// In multi-user mode another process may change the index between two
// locked steps without moving this process's change count, so a leaf is
// kept only inside one locked walk.
bool TORBDiskRecordPageIndex::MayKeepLeaf() const { return !LPageManager->GetMultiUser() || FKeepWhileLocked; }

// The index works on the same page manager as the rows. Sizes, field count and the read plan are
// set later by Init.
TORBDiskRecordManager::TORBDiskRecordManager(TORBDiskPageManager* page_manager, TORBBaseFieldManager* field_manager,
                                             int32_t table_id)
    : TORBBaseRecordManager(0),
      FRecordPageIndex(page_manager),
      LPageManager(page_manager),
      LFieldManager(field_manager),
      FTableID(table_id) {}

// Gives the next table state. Examples: 5 gives 6, 2147483647 wraps to 1, and any negative value
// gives 1. It never returns 0, so the 0 that Init sets differs from every state after a change.
int32_t TORBDiskRecordManager::NextTableState(int32_t state) {
  return state >= 2147483647 || state < 0 ? 1 : state + 1;
}

void TORBDiskRecordManager::Init(int32_t memory_record_size, int32_t disk_record_size, int32_t field_count) {
  if (field_count <= 0 || disk_record_size <= 0) RaiseORB(20142, "Error creating table - no fields were specified");
  // The slot count per page is derived from the page's data size and the disk row size; zero means
  // not even one row fits.
  const int32_t n = TORBSmallRecordPage::MaxRecordsOnPage(LPageManager->GetPageDataSize(), disk_record_size);
  if (n <= 0)
    RaiseORB(20174,
             "Cannot create table. Record is too large to fit in current database page. Please increase page size "
             "of database file or decrease record size");
  FRecordBufferSize = memory_record_size;
  FDiskRecordBufferSize = disk_record_size;
  FFieldCount = field_count;
  FMaxRecordsOnPage = n;
  FRecordPageIndex.SetMaxRecordsOnPage(n);
  // Holds one converted disk row for PutRecord and UpdateRecord.
  FTempDiskRecordBuffer.assign(static_cast<size_t>(disk_record_size), 0);
  // Drops any page copy held by ReadPage, because the row size and slot count may have changed.
  FReadPage.PageNo = -1;
  const TORBFieldDefs& defs = LFieldManager->FieldDefs();
  std::vector<TORBFieldLayout> layouts;
  // A memory row is the null bitmap followed by each field's memory data; the read plan uses this
  // total to decode disk rows.
  int32_t defs_memory_size = defs.GetNullBitmapSize();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    layouts.push_back(FieldLayoutOf(*defs.GetDef(i)));
    defs_memory_size += layouts.back().MemoryDataSize;
  }
  FReadPlan = TORBRecordReadPlan(layouts, defs.GetNullBitmapSize(), defs_memory_size);
  FRecordCount = 0;
  FTableState = 0;
}

bool TORBDiskRecordManager::IsRecordPageValid(const TORBPage& page) const {
  return IsRecordPageHeaderValid(page.ReadHeader());
}

// Accepts every header when the free space manager suppresses header errors or the database
// version is older than kDBMinimumSoundVersion. Otherwise a header is accepted only if State is at
// most 2147483645, the type is a table record page and the object ID equals FTableID.
bool TORBDiskRecordManager::IsRecordPageHeaderValid(const TORBDiskPageHeader& header) const {
  TORBDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  if ((fsm != nullptr && fsm->GetSuppressDBHeaderErrors()) ||
      LPageManager->GetDbHeader().Version < kDBMinimumSoundVersion)
    return true;
  return header.State <= 2147483645 && header.PageType == kPageTypeTableRecord && header.ObjectID == FTableID;
}

void TORBDiskRecordManager::Empty(int32_t session_id) {
  // EndBulkAdd runs before any page is removed.
  EndBulkAdd();
  int32_t page_no = 0;
  bool found = FRecordPageIndex.GetFirstRecordPage(session_id, page_no);
  // Each page is removed while the index still lists it, so GetNextRecordPage can step on from a
  // removed page number; the index is emptied only after the loop.
  while (found) {
    LPageManager->RemovePage(session_id, page_no);
    found = FRecordPageIndex.GetNextRecordPage(session_id, page_no, page_no);
  }
  FRecordPageIndex.EmptyIndex(session_id);
  FRecordCount = 0;
  FTableState = NextTableState(FTableState);
}

void TORBDiskRecordManager::CheckRowCountLimit() const {
  // Checked before any page is chosen, so a refused add changes nothing.
  if (FRecordCount >= kMaxRecordCount)
    RaiseORB(kErrTableRowCountLimit, "Cannot add record. Table row count limit reached: RecordCount=%d",
             {FRecordCount});
}

// Returns a guard for a page with room. When the index finds one, FindPageForNewRecord fills slot.
// Otherwise a new page is added and tagged with FTableID so the header check accepts it, and slot
// is left as constructed.
TORBPageGuard TORBDiskRecordManager::PageForNewRecord(int32_t session_id, TORBPageIndexSlot& slot) {
  // Where the index lists the page found; nothing changes the index before
  // the row is counted in PutRecord.
  int32_t page_no = 0;
  if (FRecordPageIndex.FindPageForNewRecord(session_id, page_no, &slot))
    return LPageManager->GetPageGuard(session_id, page_no, kPageTypeTableRecord);
  TORBPageGuard page = LPageManager->AddPageGuard(session_id, kPageTypeTableRecord);
  TORBDiskPageHeader header = page->ReadHeader();
  header.ObjectID = FTableID;
  page->WriteHeader(header);
  page.MarkDirty();
  return page;
}

// Converts the memory row to disk form, stores it on the page and tells the index that the page
// gained one row at slot. record_id is written last, only after the row was stored.
void TORBDiskRecordManager::PutRecord(int32_t session_id, TORBPageGuard& page, const TORBPageIndexSlot& slot,
                                      const uint8_t* record_buffer, TORBPageItemID& record_id) {
  TORBSmallRecordPage record_page(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(record_buffer, FTempDiskRecordBuffer.data());
  TORBPageItemID new_id;
  record_page.AddRecord(FTempDiskRecordBuffer.data(), new_id);
  FRecordPageIndex.AddRecordAt(session_id, page.PageNo(), 1, slot);
  ++FRecordCount;
  FTableState = NextTableState(FTableState);
  record_id = new_id;
}

// Always returns true; every failure is raised.
bool TORBDiskRecordManager::AddRecord(int32_t session_id, const uint8_t* record_buffer, TORBPageItemID& record_id) {
  CheckRowCountLimit();
  TORBPageIndexSlot slot;
  TORBPageGuard page = PageForNewRecord(session_id, slot);
  PutRecord(session_id, page, slot, record_buffer, record_id);
  return true;
}

// Bulk add keeps the last page and its index slot between calls, so rows that follow skip
// FindPageForNewRecord while that page has room. The remembered page is reused only if its header
// is still valid and its record count is below FMaxRecordsOnPage; otherwise it is released and a
// page is searched.
bool TORBDiskRecordManager::BulkAddRecord(int32_t session_id, const uint8_t* record_buffer,
                                          TORBPageItemID& record_id) {
  CheckRowCountLimit();
  TORBPageGuard page;
  TORBPageIndexSlot slot;
  if (FBulkPageNo >= 0) {
    page = LPageManager->GetPageGuard(session_id, FBulkPageNo, kPageTypeTableRecord);
    if (IsRecordPageValid(*page) &&
        TORBSmallRecordPage(page, FDiskRecordBufferSize, FMaxRecordsOnPage).GetRecordCount() < FMaxRecordsOnPage) {
      slot = FBulkSlot;
    } else {
      page.Release();
    }
  }
  // Called on both paths, so the remembered page is set again below only after this row is stored.
  EndBulkAdd();
  // The guard is empty when no page was remembered or the remembered one was rejected.
  if (!page) page = PageForNewRecord(session_id, slot);
  PutRecord(session_id, page, slot, record_buffer, record_id);
  // A page listed just now has no slot yet: the next call searches once.
  if (slot.LeafPageNo >= 0) {
    FBulkPageNo = page.PageNo();
    FBulkSlot = slot;
  }
  return true;
}

// Returns false when the page header is invalid or the record page refuses the update. The row
// keeps its slot, so the index and the row count stay as they are; only the state moves, and only
// on success.
bool TORBDiskRecordManager::UpdateRecord(int32_t session_id, const uint8_t* record_buffer,
                                         const TORBPageItemID& record_id) {
  TORBPageGuard page = LPageManager->GetPageGuard(session_id, record_id.PageNo, kPageTypeTableRecord);
  if (!IsRecordPageValid(*page)) return false;
  TORBSmallRecordPage record_page(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(record_buffer, FTempDiskRecordBuffer.data());
  if (!record_page.UpdateRecord(FTempDiskRecordBuffer.data(), record_id)) return false;
  FTableState = NextTableState(FTableState);
  return true;
}

bool TORBDiskRecordManager::DeleteRecord(int32_t session_id, const TORBPageItemID& record_id) {
  TORBPageGuard page = LPageManager->GetPageGuard(session_id, record_id.PageNo, kPageTypeTableRecord);
  if (!IsRecordPageValid(*page)) return false;
  TORBSmallRecordPage record_page(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (!record_page.DeleteRecord(record_id)) return false;
  // The remaining count is read before the guard goes, and the page must be released before
  // RemovePage can drop it.
  const int32_t left = record_page.GetRecordCount();
  page.Release();
  if (left == 0) LPageManager->RemovePage(session_id, record_id.PageNo);
  // The index is told the remaining count, including 0 for a page that was just removed.
  FRecordPageIndex.DeleteRecord(session_id, record_id.PageNo, left);
  // The row count is kept from going below zero.
  if (FRecordCount > 0) --FRecordCount;
  FTableState = NextTableState(FTableState);
  return true;
}

// ---------------------------------------------------------------------------
// Reads

TORBDiskRecordManager::TSlots::TSlots(const uint8_t* data, int32_t page_no, int32_t record_size, int32_t slot_count)
    : FData(data), FPageNo(page_no), FRecordSize(record_size), FSlotCount(slot_count) {}

// Scans the whole bitmap; the cost is proportional to the slot count, not to the number of rows.
int32_t TORBDiskRecordManager::TSlots::RecordCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FSlotCount; ++i) count += IsUsed(i) ? 1 : 0;
  return count;
}

// After(-1) starts the scan at slot 0.
int32_t TORBDiskRecordManager::TSlots::First() const { return After(-1); }

int32_t TORBDiskRecordManager::TSlots::Last() const { return Before(FSlotCount); }

// Returns the first used slot above slot, or -1 when there is none.
int32_t TORBDiskRecordManager::TSlots::After(int32_t slot) const {
  for (int32_t i = slot + 1; i < FSlotCount; ++i)
    if (IsUsed(i)) return i;
  return -1;
}

int32_t TORBDiskRecordManager::TSlots::Before(int32_t slot) const {
  // The start is clamped, so Before(FSlotCount) or anything larger begins at the last slot.
  for (int32_t i = std::min(slot, FSlotCount) - 1; i >= 0; --i)
    if (IsUsed(i)) return i;
  return -1;
}

// Rows follow a bitmap of (FSlotCount + 7) / 8 bytes. With 10 slots of 20 bytes, the bitmap takes
// 2 bytes and slot 3 starts at byte 2 + 3 * 20 = 62. Returns null for a slot past the end or an
// unused slot.
const uint8_t* TORBDiskRecordManager::TSlots::Row(const TORBPageItemID& record_id) const {
  const int32_t slot = record_id.PageItemNo;
  if (slot >= FSlotCount || !IsUsed(slot)) return nullptr;
  return FData + (FSlotCount + 7) / 8 + static_cast<int64_t>(slot) * FRecordSize;
}

// In multi-user mode the returned view points into the page held by guard, so the guard must
// outlive the view. In single-user mode the page is copied into FReadPage and the guard released.
// That copy is reused while the page number, session and change count match and the requested type
// is kPageTypeAny or the copy's type.
TORBDiskRecordManager::TSlots TORBDiskRecordManager::ReadPage(int32_t session_id, int32_t page_no,
                                                              uint16_t page_type, TORBPageGuard& guard,
                                                              bool& valid) {
  TReadPage& kept = FReadPage;
  if (kept.PageNo == page_no && kept.SessionID == session_id && kept.ChangeCount == LPageManager->ChangeCount() &&
      (page_type == kPageTypeAny || page_type == kept.Header.PageType)) {
    valid = IsRecordPageHeaderValid(kept.Header);
    return TSlots(kept.Data.data(), page_no, FDiskRecordBufferSize, FMaxRecordsOnPage);
  }
  // The copy is dropped before reading, so an exception leaves no copy in place.
  kept.PageNo = -1;
  guard = LPageManager->GetPageGuard(session_id, page_no, page_type);
  // A page must hold the bitmap plus every slot; the check comes before any byte is read.
  const int64_t size = (FMaxRecordsOnPage + 7) / 8 + static_cast<int64_t>(FMaxRecordsOnPage) * FDiskRecordBufferSize;
  if (size > guard->GetPageDataSize()) RaiseORB(20140, "Invalid number of records on page");
  const TORBDiskPageHeader header = guard->ReadHeader();
  // The view is returned even for a rejected header; each caller decides what valid means for it.
  valid = IsRecordPageHeaderValid(header);
  const uint8_t* data = guard->GetPageData();
  if (LPageManager->GetMultiUser()) return TSlots(data, page_no, FDiskRecordBufferSize, FMaxRecordsOnPage);
  kept.Data.assign(data, data + size);
  kept.Header = header;
  guard.Release();
  // Taken after the release: putting back a page of the session's own
  // changes moves the count without changing the bytes.
  kept.ChangeCount = LPageManager->ChangeCount();
  kept.SessionID = session_id;
  kept.PageNo = page_no;
  return TSlots(kept.Data.data(), page_no, FDiskRecordBufferSize, FMaxRecordsOnPage);
}

void TORBDiskRecordManager::ReadRow(const uint8_t* disk_record, TORBNavigationInfo& navigation_info) {
  // The row is decoded only when a buffer is given. Clearing the position flags makes the next
  // call step from this row.
  if (navigation_info.RecordBuffer != nullptr) FReadPlan.DiskToMem(disk_record, navigation_info.RecordBuffer);
  navigation_info.GetRecordResult = grrOK;
  navigation_info.FirstPosition = false;
  navigation_info.LastPosition = false;
}

// An empty table reports EOF in every mode. The position flags take precedence over GetRecordMode.
void TORBDiskRecordManager::GetRecordBuffer(int32_t session_id, TORBNavigationInfo& navigation_info) {
  if (FRecordCount == 0) {
    navigation_info.GetRecordResult = grrEOF;
    return;
  }
  if (navigation_info.FirstPosition) {
    GetFirst(session_id, navigation_info);
  } else if (navigation_info.LastPosition) {
    GetLast(session_id, navigation_info);
  } else if (navigation_info.GetRecordMode == grmNext) {
    GetNext(session_id, navigation_info);
  } else if (navigation_info.GetRecordMode == grmPrior) {
    GetPrior(session_id, navigation_info);
  } else {
    GetCurrent(session_id, navigation_info);
  }
}

// Only the Next mode reads a row here; Prior reports BOF and any other mode reports an error. The
// result also stays an error when no page is listed or the first page's header is rejected.
void TORBDiskRecordManager::GetFirst(int32_t session_id, TORBNavigationInfo& navigation_info) {
  navigation_info.GetRecordResult = grrError;
  if (navigation_info.GetRecordMode == grmPrior) navigation_info.GetRecordResult = grrBOF;
  if (navigation_info.GetRecordMode != grmNext) return;
  int32_t page_no = 0;
  if (!FRecordPageIndex.GetFirstRecordPage(session_id, page_no)) return;
  TORBPageGuard guard;
  bool valid = false;
  const TSlots page = ReadPage(session_id, page_no, kPageTypeAny, guard, valid);
  if (!valid) return;
  const int32_t slot = page.First();
  // A listed page without a used slot does not match the index, so it is raised rather than
  // skipped.
  if (slot < 0)
    RaiseORB(20143, "Record not found. PageNo=%d, PageRecordCount=%d", {page_no, page.RecordCount()});
  navigation_info.RecordID = page.IDOf(slot);
  ReadRow(page.Row(navigation_info.RecordID), navigation_info);
}

// Mirror of GetFirst: only the Prior mode reads, Next reports EOF and any other mode reports an
// error.
void TORBDiskRecordManager::GetLast(int32_t session_id, TORBNavigationInfo& navigation_info) {
  navigation_info.GetRecordResult = grrError;
  if (navigation_info.GetRecordMode == grmNext) navigation_info.GetRecordResult = grrEOF;
  if (navigation_info.GetRecordMode != grmPrior) return;
  int32_t page_no = 0;
  if (!FRecordPageIndex.GetLastRecordPage(session_id, page_no)) return;
  TORBPageGuard guard;
  bool valid = false;
  const TSlots page = ReadPage(session_id, page_no, kPageTypeAny, guard, valid);
  if (!valid) return;
  const int32_t slot = page.Last();
  if (slot < 0) RaiseORB(20144, "Record not found");
  navigation_info.RecordID = page.IDOf(slot);
  ReadRow(page.Row(navigation_info.RecordID), navigation_info);
}

// Looks first for a used slot after the current one on the same page. The braces release that page
// before the index is walked and the next listed page is read. The result stays EOF unless a row
// is read.
void TORBDiskRecordManager::GetNext(int32_t session_id, TORBNavigationInfo& navigation_info) {
  navigation_info.GetRecordResult = grrEOF;
  const int32_t page_no = navigation_info.RecordID.PageNo;
  {
    TORBPageGuard guard;
    bool valid = false;
    const TSlots page = ReadPage(session_id, page_no, kPageTypeAny, guard, valid);
    // A current page that fails the header check ends the scan with EOF.
    if (!valid) return;
    const int32_t slot = page.After(navigation_info.RecordID.PageItemNo);
    if (slot >= 0) {
      navigation_info.RecordID = page.IDOf(slot);
      ReadRow(page.Row(navigation_info.RecordID), navigation_info);
      return;
    }
  }
  int32_t next_page_no = 0;
  if (!FRecordPageIndex.GetListedPageAfter(session_id, page_no, next_page_no)) return;
  TORBPageGuard guard;
  bool valid = false;
  const TSlots page = ReadPage(session_id, next_page_no, kPageTypeTableRecord, guard, valid);
  const int32_t slot = page.First();
  if (slot < 0)
    RaiseORB(20143, "Record not found. PageNo=%d, PageRecordCount=%d", {next_page_no, page.RecordCount()});
  navigation_info.RecordID = page.IDOf(slot);
  ReadRow(page.Row(navigation_info.RecordID), navigation_info);
}

// Mirror of GetNext. When the current page fails the header check, the scan restarts from the
// table's last row in Prior mode.
void TORBDiskRecordManager::GetPrior(int32_t session_id, TORBNavigationInfo& navigation_info) {
  navigation_info.GetRecordResult = grrBOF;
  const int32_t page_no = navigation_info.RecordID.PageNo;
  {
    TORBPageGuard guard;
    bool valid = false;
    const TSlots page = ReadPage(session_id, page_no, kPageTypeAny, guard, valid);
    if (!valid) {
      // The page is released before GetLast reads pages of its own.
      guard.Release();
      navigation_info.GetRecordMode = grmPrior;
      GetLast(session_id, navigation_info);
      return;
    }
    const int32_t slot = page.Before(navigation_info.RecordID.PageItemNo);
    if (slot >= 0) {
      navigation_info.RecordID = page.IDOf(slot);
      ReadRow(page.Row(navigation_info.RecordID), navigation_info);
      return;
    }
  }
  int32_t prior_page_no = 0;
  if (!FRecordPageIndex.GetListedPageBefore(session_id, page_no, prior_page_no)) return;
  TORBPageGuard guard;
  bool valid = false;
  const TSlots page = ReadPage(session_id, prior_page_no, kPageTypeTableRecord, guard, valid);
  const int32_t slot = page.Last();
  if (slot < 0) RaiseORB(20144, "Record not found");
  navigation_info.RecordID = page.IDOf(slot);
  ReadRow(page.Row(navigation_info.RecordID), navigation_info);
}

// Reads the row at RecordID again; the result stays an error when the page header is rejected or
// the slot is not used.
void TORBDiskRecordManager::GetCurrent(int32_t session_id, TORBNavigationInfo& navigation_info) {
  navigation_info.GetRecordResult = grrError;
  TORBPageGuard guard;
  bool valid = false;
  const TSlots page = ReadPage(session_id, navigation_info.RecordID.PageNo, kPageTypeAny, guard, valid);
  if (!valid) return;
  const uint8_t* row = page.Row(navigation_info.RecordID);
  if (row == nullptr) return;
  ReadRow(row, navigation_info);
}

// page_no goes in and comes out. A negative value starts at the first listed page, and on success
// it holds the page stepped to. The result is EOF when no page follows, and a rejected header
// raises.
void TORBDiskRecordManager::GetFirstRecordAfterPage(int32_t session_id, int32_t& page_no,
                                                    TORBNavigationInfo& navigation_info) {
  navigation_info.GetRecordResult = grrEOF;
  int32_t next_page_no = 0;
  if (page_no < 0 ? !FRecordPageIndex.GetFirstRecordPage(session_id, next_page_no)
                  : !FRecordPageIndex.GetListedPageAfter(session_id, page_no, next_page_no))
    return;
  page_no = next_page_no;
  TORBPageGuard guard;
  bool valid = false;
  const TSlots page = ReadPage(session_id, next_page_no, kPageTypeTableRecord, guard, valid);
  if (!valid)
    RaiseORB(kErrRecordPageOfOtherTable, "Record page %d does not belong to table %d", {next_page_no, FTableID});
  const int32_t slot = page.First();
  if (slot < 0)
    RaiseORB(20143, "Record not found. PageNo=%d, PageRecordCount=%d", {next_page_no, page.RecordCount()});
  navigation_info.RecordID = page.IDOf(slot);
  ReadRow(page.Row(navigation_info.RecordID), navigation_info);
}

// Bytes of one page image: the bitmap plus all slots, for example 2 + 10 * 20 = 202 for 10 slots
// of 20 bytes.
size_t TORBDiskRecordManager::PageBytes() const {
  return static_cast<size_t>((FMaxRecordsOnPage + 7) / 8) +
         static_cast<size_t>(FMaxRecordsOnPage) * static_cast<size_t>(FDiskRecordBufferSize);
}

// Copies page images into run, starting with the page of after. It stops at a rejected header, at
// a page without rows, before exceeding max_bytes, or at the last listed page. The first page is
// copied whatever max_bytes is. With 202-byte pages and max_bytes 1000, it copies 4 pages, because
// a fifth would make 1010.
void TORBDiskRecordManager::CopyPageRun(int32_t session_id, const TORBPageItemID& after, size_t max_bytes,
                                        TPageRun& run) {
  run.PageNos.clear();
  run.Bytes.clear();
  const size_t bytes = PageBytes();
  // The walk object lasts for the whole loop, so every index step below happens inside it.
  TORBDiskRecordPageIndex::TLockedWalk walk(FRecordPageIndex);
  int32_t page_no = after.PageNo;
  // The page types GetNext asks for: any for the page it starts on, a
  // record page for the pages it steps to.
  uint16_t page_type = kPageTypeAny;
  for (;;) {
    {
      // The guard lives only inside these braces, so the page is released before the index is
      // stepped.
      const TORBPageGuard guard = LPageManager->GetPageGuard(session_id, page_no, page_type);
      if (static_cast<int64_t>(bytes) > guard->GetPageDataSize()) RaiseORB(20140, "Invalid number of records on page");
      if (!IsRecordPageHeaderValid(guard->ReadHeader())) break;
      const uint8_t* data = guard->GetPageData();
      if (TSlots(data, page_no, FDiskRecordBufferSize, FMaxRecordsOnPage).First() < 0) break;
      run.PageNos.push_back(page_no);
      run.Bytes.insert(run.Bytes.end(), data, data + bytes);
    }
    if (run.Bytes.size() + bytes > max_bytes) break;
    if (!FRecordPageIndex.GetListedPageAfter(session_id, page_no, page_no)) break;
    page_type = kPageTypeTableRecord;
  }
}

// Moves record_id to the next used slot in the run, first on its own page and then on the next
// copied page, and decodes that row into record_buffer. page_index must point at the copy of
// record_id's page. It returns false when it does not, at the end of the run, or when the next
// copy has no used slot; record_id and page_index change only on success.
bool TORBDiskRecordManager::NextInRun(const TPageRun& run, size_t& page_index, TORBPageItemID& record_id,
                                      uint8_t* record_buffer) const {
  const size_t bytes = PageBytes();
  const size_t pages = run.PageNos.size();
  if (page_index >= pages || run.PageNos[page_index] != record_id.PageNo) return false;
  size_t index = page_index;
  int32_t slot = TSlots(run.Bytes.data() + index * bytes, record_id.PageNo, FDiskRecordBufferSize, FMaxRecordsOnPage)
                     .After(record_id.PageItemNo);
  if (slot < 0) {
    if (++index >= pages) return false;
    slot = TSlots(run.Bytes.data() + index * bytes, run.PageNos[index], FDiskRecordBufferSize, FMaxRecordsOnPage)
               .First();
    if (slot < 0) return false;
  }
  const TSlots page(run.Bytes.data() + index * bytes, run.PageNos[index], FDiskRecordBufferSize, FMaxRecordsOnPage);
  record_id = page.IDOf(slot);
  page_index = index;
  FReadPlan.DiskToMem(page.Row(record_id), record_buffer);
  return true;
}

// Orders by page number and then by slot, which is the order the forward scan visits rows in.
int TORBDiskRecordManager::CompareRecordID(const TORBPageItemID& record_id1, const TORBPageItemID& record_id2) {
  if (record_id1.PageNo != record_id2.PageNo) return record_id1.PageNo < record_id2.PageNo ? -1 : 1;
  if (record_id1.PageItemNo != record_id2.PageItemNo) return record_id1.PageItemNo < record_id2.PageItemNo ? -1 : 1;
  return 0;
}

// The estimate is half the row count whatever record is given.
int64_t TORBDiskRecordManager::GetApproximateRecNo(int32_t, const TORBPageItemID&) { return FRecordCount / 2; }

// Reads 8 little-endian bytes at offset: the table state as int32, then the row count as uint32.
// It raises when those bytes do not fit in the buffer and moves offset past them.
void TORBDiskRecordManager::LoadMostUpdated(std::span<const uint8_t> buffer, int32_t& offset) {
  if (offset < 0 || static_cast<int64_t>(offset) + 8 > static_cast<int64_t>(buffer.size()))
    RaiseORB(20164, "Invalid table header data");
  FTableState = LoadI32LE(buffer.data() + offset);
  FRecordCount = static_cast<int64_t>(LoadU32LE(buffer.data() + offset + 4));
  offset += 8;
}

void TORBDiskRecordManager::SaveMostUpdated(std::span<uint8_t> buffer, int32_t& offset) const {
  if (offset < 0 || static_cast<int64_t>(offset) + 8 > static_cast<int64_t>(buffer.size()))
    RaiseORB(20164, "Invalid table header data");
  StoreI32LE(buffer.data() + offset, FTableState);
  // Only the low 32 bits of the count are stored; LoadMostUpdated reads them back unsigned.
  StoreU32LE(buffer.data() + offset + 4, static_cast<uint32_t>(FRecordCount & 0xFFFFFFFF));
  offset += 8;
}

std::vector<uint8_t> TORBDiskRecordManager::SaveMostUpdatedContents() const {
  std::vector<uint8_t> buffer;
  SaveMostUpdatedContents(buffer);
  return buffer;
}

// Allots 32 bytes per field plus 32, for example 128 for 3 fields. It writes the field manager's
// part first and then this manager's 8 bytes, and trims the buffer to what was written.
// LoadMostUpdatedContents reads in the same order.
void TORBDiskRecordManager::SaveMostUpdatedContents(std::vector<uint8_t>& out) const {
  out.assign(static_cast<size_t>(32) * (static_cast<size_t>(FFieldCount) + 1), 0);
  int32_t offset = 0;
  if (LFieldManager->MostUpdatedSize() > static_cast<int64_t>(out.size())) RaiseORB(20164, "Invalid table header data");
  LFieldManager->SaveMostUpdated(out, offset);
  SaveMostUpdated(out, offset);
  out.resize(static_cast<size_t>(offset));
}

void TORBDiskRecordManager::LoadMostUpdatedContents(std::span<const uint8_t> contents) {
  int32_t offset = 0;
  LFieldManager->LoadMostUpdated(contents, offset);
  LoadMostUpdated(contents, offset);
}

// The metadata is the index root page number as 4 little-endian bytes.
void TORBDiskRecordManager::LoadMetadata(TStream& stream) {
  uint8_t bytes[4];
  LoadDataFromStream(bytes, 4, stream, kErrRecordMetadataRead);
  FRecordPageIndex.OpenIndex(LoadI32LE(bytes));
}

void TORBDiskRecordManager::SaveMetadata(TStream& stream) const {
  uint8_t bytes[4];
  StoreI32LE(bytes, FRecordPageIndex.RootPageNo());
  SaveDataToStream(bytes, 4, stream, kErrRecordMetadataWrite);
}

void TORBDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex.CreateIndex(TORBPageManager::kSystemSession); }

void TORBDiskRecordManager::Delete(int32_t session_id) {
  // Rows and pages go first, then the index itself.
  Empty(session_id);
  FRecordPageIndex.DropIndex(session_id);
}

// rec_no counts from 1 and the index counts from 0, so rec_no 1 asks the index for row 0. The
// index gives a page and a position on it, which the record page turns into an ID.
void TORBDiskRecordManager::SetRecNo(int32_t session_id, int64_t rec_no, TORBPageItemID& record_id) {
  int32_t page_no = 0;
  int32_t position = 0;
  FRecordPageIndex.GetRecordByRecNo(session_id, rec_no - 1, page_no, position);
  TORBPageGuard page = LPageManager->GetPageGuard(session_id, page_no, kPageTypeTableRecord);
  TORBSmallRecordPage record_page(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  record_page.GetRecordID(position, record_id);
}

// Counts the rows before record_id through the index and adds 1, so the first row gives 1. Raises
// when the page fails the header check.
void TORBDiskRecordManager::GetRecNo(int32_t session_id, const TORBPageItemID& record_id, int64_t& rec_no) {
  int32_t position = 0;
  {
    TORBPageGuard page = LPageManager->GetPageGuard(session_id, record_id.PageNo, kPageTypeAny);
    if (!IsRecordPageValid(*page))
      RaiseORB(kErrRecordPageOfOtherTable, "Record page %d does not belong to table %d", {record_id.PageNo, FTableID});
    TORBSmallRecordPage record_page(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
    record_page.GetRecNoOnPage(record_id, position);
  }
  int64_t before = 0;
  FRecordPageIndex.GetRecNoByRecord(session_id, record_id.PageNo, position, before);
  rec_no = before + 1;
}

// Recreates the index and the row count by scanning every page from 1 to the page count. Pages are
// skipped when they are PFS or EAM pages, unused in PFS, the new index root, unreadable, of
// another type or table, or without rows. Each page kept is listed with its row count.
void TORBDiskRecordManager::RebuildRecordPageIndex(int32_t session_id) {
  FRecordPageIndex.CreateIndex(session_id);
  FRecordCount = 0;
  TORBDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  const int32_t page_count = LPageManager->GetPageCount();
  for (int32_t page_no = 1; page_no < page_count; ++page_no) {
    if (fsm->IsPagePfsOrEam(page_no) || !fsm->GetPageUsageFromPFS(page_no)) continue;
    if (page_no == FRecordPageIndex.RootPageNo()) continue;
    TORBPageGuard page;
    try {
      page = LPageManager->GetPageGuard(session_id, page_no, kPageTypeAny);
    } catch (const EORBException&) {
      continue;  // unreadable pages are no record pages of the table
    }
    const TORBDiskPageHeader header = page->ReadHeader();
    if (header.PageType != kPageTypeTableRecord || header.ObjectID != FTableID || !IsRecordPageValid(*page)) continue;
    TORBSmallRecordPage record_page(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
    const int32_t count = record_page.GetRecordCount();
    page.Release();
    if (count == 0) continue;
    FRecordPageIndex.AddRecord(session_id, page_no, count);
    FRecordCount += count;
  }
  FTableState = NextTableState(FTableState);
}

void TORBDiskRecordManager::ValidateRecordPageIndex(int32_t session_id) {
  // Checks the index against FRecordCount.
  FRecordPageIndex.Validate(session_id, FRecordCount);
}

// Numbers every possible slot: page * FMaxRecordsOnPage + slot. With 10 slots per page, page 3
// slot 4 gives 34, and BitmapNoToRecordID turns 34 back into 34 / 10 = 3 and 34 % 10 = 4.
int64_t TORBDiskRecordManager::RecordIDToBitmapNo(const TORBPageItemID& record_id) const {
  return static_cast<int64_t>(record_id.PageNo) * FMaxRecordsOnPage + record_id.PageItemNo;
}

TORBPageItemID TORBDiskRecordManager::BitmapNoToRecordID(int64_t bitmap_no) const {
  return {static_cast<int32_t>(bitmap_no / FMaxRecordsOnPage), static_cast<uint16_t>(bitmap_no % FMaxRecordsOnPage)};
}

// Covers every slot up to the last listed page, for example (7 + 1) * 10 = 80 for last page 7 and
// 10 slots. An empty index gives 1.
int64_t TORBDiskRecordManager::GetBitmapSize(int32_t session_id) {
  int32_t last = 0;
  if (!FRecordPageIndex.GetLastRecordPage(session_id, last)) return 1;
  return (static_cast<int64_t>(last) + 1) * FMaxRecordsOnPage;
}

}  // namespace orb
