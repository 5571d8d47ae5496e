/*
 * Manages pages in memory: a shared cache of clean pages that any idle session may use, plus, for
 * each session, a sorted list of its own changed pages, with idle ones optionally moved out to a
 * spill file. GetPage and AddPage hand out a page and raise its use count, and PutPage gives it
 * back; an idle dirty page in the cache then moves into its session's private list, and the cache
 * is trimmed when it grows past capacity. ApplyChanges writes a session's private and spilled
 * pages to storage in ascending runs and then frees its removed pages, while CancelChanges throws
 * the private pages away and frees the pages it added. Callers hold the caller lock, and every
 * page handed out must be put back before apply, cancel or destruction.
 */
#include "engine/table/page_manager.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/table/memory_manager.h"
#include "engine/platform/random.h"

namespace orb {

namespace {

// Initial State stamp of a new page: 0 <= value < 0x3FFFFFFF.
int32_t NewPageState() { return RandomInt(0x3FFFFFFF); }

}  // namespace

// Cache capacity is one page per 64 KiB of free memory, clamped to [0, kMaxCacheCapacity]; for
// example, 1 GiB free gives 1073741824 / 65536 = 16384 pages.
TORBPageManager::TORBPageManager()
    : FCacheCapacity(static_cast<int32_t>(
          std::clamp<int64_t>(MemoryManager().GetFreeMemorySize() / 65536, 0, kMaxCacheCapacity))) {}

// Deferred work is dropped for every session before any page is deleted. Then the private pages,
// the cached pages and any detached pages are deleted.
TORBPageManager::~TORBPageManager() {
  // A guard left holding a page would put it back into freed memory.
  assert(FGuardCount == 0);
  DropDeferredWork(kEverySession);
  FDeferredWork.clear();
  for (auto& info : FSessions) {
    for (int32_t i = 0; i < info->DirtyPages.Count(); ++i) delete info->DirtyPages.PageAt(i);
  }
  for (int32_t i = 0; i < FSharedPages.Count(); ++i) delete FSharedPages.PageAt(i);
  for (TORBPage* page : FDetachedPages) delete page;
}

// Throws when the header would not fit in the page; 4096 and 32 give 4064 data bytes. The private
// page limit is recomputed because it is derived from the page size.
void TORBPageManager::SetPageSizes(uint16_t page_size, uint16_t header_size) {
  if (header_size > page_size) throw std::invalid_argument("page header larger than the page");
  FPageSize = page_size;
  FPageHeaderSize = header_size;
  FPageDataSize = static_cast<uint16_t>(page_size - header_size);
  SetPrivatePageBytes(FPrivatePageBytes);
}

// Negative byte counts act as 0, and 0 bytes or an unset page size turn spilling off (limit 0).
// Otherwise the limit is bytes / page size, but never below 16: 1 MiB of 4096-byte pages gives
// 256, while 10000 bytes gives 2, raised to 16.
void TORBPageManager::SetPrivatePageBytes(int64_t bytes) {
  FPrivatePageBytes = std::max<int64_t>(bytes, 0);
  if (FPrivatePageBytes == 0 || FPageSize == 0) {
    FPrivatePageLimit = 0;
    return;
  }
  FPrivatePageLimit = static_cast<int32_t>(std::clamp<int64_t>(FPrivatePageBytes / FPageSize, 16, INT32_MAX));
}

// Remembers the last hit in FLastSession so repeated calls for one session skip the scan. The
// pointer outlives growth of FSessions because each entry is held by a unique_ptr.
TORBSessionPageInfo* TORBPageManager::FindSession(int32_t session) {
  if (FLastSession != nullptr && FLastSession->SessionID == session) return FLastSession;
  for (auto& info : FSessions) {
    if (info->SessionID == session) {
      FLastSession = info.get();
      return FLastSession;
    }
  }
  return nullptr;
}

// Const lookup that leaves the FLastSession cache untouched.
const TORBSessionPageInfo* TORBPageManager::FindSessionInfo(int32_t session) const {
  for (const auto& info : FSessions) {
    if (info->SessionID == session) return info.get();
  }
  return nullptr;
}

// Creates the session entry on its first use, so later lookups for that session always find it.
TORBSessionPageInfo& TORBPageManager::GetOrAddSession(int32_t session) {
  if (TORBSessionPageInfo* info = FindSession(session)) return *info;
  auto info = std::make_unique<TORBSessionPageInfo>();
  info->SessionID = session;
  FSessions.push_back(std::move(info));
  return *FSessions.back();
}

// Pending here means private pages in memory, private pages in the spill file, or recorded
// removals.
bool TORBPageManager::HasPendingChanges(int32_t session) const {
  const TORBSessionPageInfo* info = FindSessionInfo(session);
  return info != nullptr &&
         (info->DirtyPages.Count() > 0 || SpilledPageCount(*info) > 0 || !info->RemovedPageNumbers.empty());
}

// std::inplace_merge needs both halves ascending, so the spilled numbers and the private list's
// keys must each be sorted. Example: spilled {3, 9} and in memory {5} give {3, 5, 9}.
std::vector<int32_t> TORBPageManager::PrivatePageNumbers(const TORBSessionPageInfo& info) const {
  std::vector<int32_t> pages = info.Spill ? info.Spill->PageNumbers() : std::vector<int32_t>();
  const size_t spilled = pages.size();
  for (int32_t i = 0; i < info.DirtyPages.Count(); ++i) pages.push_back(info.DirtyPages.KeyAt(i));
  std::inplace_merge(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(spilled), pages.end());
  return pages;
}

void TORBPageManager::SpillPrivatePages(TORBSessionPageInfo& info) {
  if (!MaySpillPrivatePages()) {
    // When spilling is not allowed, the next attempt is pushed a quarter of the limit further out,
    // so GetPage and AddPage do not retry on every call.
    info.SpillAt = info.DirtyPages.Count() + FPrivatePageLimit / 4;
    return;
  }
  // The goal is three quarters of the limit: with a limit of 256, the target is 192, and 300
  // private pages give an excess of 108.
  const int32_t target = FPrivatePageLimit - FPrivatePageLimit / 4;
  const int32_t excess = info.DirtyPages.Count() - target;
  if (excess <= 0) return;
  // (last put, position) of each page that may go: idle, with a buffer of
  // its own, and stored as every page is (internal files' pages, which are
  // never encrypted, stay).
  std::vector<std::pair<uint64_t, int32_t>> idle;
  for (int32_t i = 0; i < info.DirtyPages.Count(); ++i) {
    const TORBPage* page = info.DirtyPages.PageAt(i);
    if (page->FUseCount == 0 && page->FIsDirty && page->FOwnBuffer && page->FEncryptionEnabled &&
        page->FPageBuffer != nullptr)
      idle.emplace_back(page->FLastPut, i);
  }
  // With fewer idle candidates than the excess, only those candidates go out.
  const auto count = static_cast<std::ptrdiff_t>(std::min<size_t>(idle.size(), static_cast<size_t>(excess)));
  if (count == 0) {
    info.SpillAt = info.DirtyPages.Count() + FPrivatePageLimit / 4;
    return;
  }
  // Pairs compare by last-put stamp, then by position, so the `count` pages put back longest ago
  // come first.
  std::nth_element(idle.begin(), idle.begin() + count, idle.end());
  idle.resize(static_cast<size_t>(count));
  std::vector<bool> marked(static_cast<size_t>(info.DirtyPages.Count()), false);
  std::vector<int32_t> numbers;
  std::vector<const uint8_t*> images;
  std::vector<TORBPage*> pages;
  for (const auto& [stamp, position] : idle) {
    TORBPage* page = info.DirtyPages.PageAt(position);
    marked[static_cast<size_t>(position)] = true;
    numbers.push_back(page->FPageNo);
    images.push_back(page->FPageBuffer);
    pages.push_back(page);
  }
  // The spill file is created on first use, sized to the page.
  if (!info.Spill) info.Spill = std::make_unique<TORBPrivatePageSpill>(FPageSize);
  try {
    info.Spill->Save(numbers, images);
  } catch (...) {
    // The pages stay in memory; none of them counts as out.
    for (int32_t page_no : numbers) info.Spill->Forget(page_no);
    throw;
  }
  // Positions marked above are still correct because the list is unchanged between the scan and
  // this single-pass removal. The pages leave memory only once Save has succeeded.
  info.DirtyPages.DeleteMarked(marked);
  for (TORBPage* page : pages) delete page;
  info.SpillAt = info.DirtyPages.Count() + FPrivatePageLimit / 4;
}

// Rebuilds a private page from the spill file: dirty, unheld, stamped as just put back, and placed
// in the session's list. The unique_ptr frees it if Load throws. The spill keeps the number, but
// GetPage searches the private list first, so the copy in memory wins.
TORBPage* TORBPageManager::ReloadSpilled(TORBSessionPageInfo& info, int32_t page_no) {
  auto fresh = std::make_unique<TORBPage>(this);
  fresh->AllocPageBuffer();
  info.Spill->Load(page_no, fresh->FPageBuffer);
  fresh->FPageNo = page_no;
  fresh->FIsDirty = true;
  fresh->FSessionID = info.SessionID;
  fresh->FLastPut = ++FPutClock;
  info.DirtyPages.Insert(fresh.get());
  TORBPage* page = fresh.release();
  page->FParentList = &info.DirtyPages;
  return page;
}

// Base default: every idle clean cached page is synchronized before reuse.
bool TORBPageManager::IsSafeNotToSyncPage(int32_t, TORBPage&) { return false; }

// Base default: no table state is recorded on read.
void TORBPageManager::UpdatePageTableState(int32_t, TORBPage&) {}

// Base default: a stored stamp reads as kInvalidPageState.
int32_t TORBPageManager::InternalReadPageState(int32_t) { return kInvalidPageState; }

// A page still held elsewhere is unlinked (null parent) and parked in FDetachedPages, and PutPage
// deletes it when its last use ends. An idle page is deleted at once.
void TORBPageManager::Discard(TORBPage* page) {
  if (page->FUseCount > 0) {
    page->FParentList = nullptr;
    FDetachedPages.push_back(page);
  } else {
    delete page;
  }
}

// Does nothing when the page is not cached.
void TORBPageManager::DropShared(int32_t page_no) {
  if (TORBPage* old = FSharedPages.Find(page_no)) {
    ++FChangeCount;
    FSharedPages.Delete(page_no);
    Discard(old);
  }
}

void TORBPageManager::DropSharedPages(std::span<const int32_t> page_numbers) {
  for (int32_t page_no : page_numbers) DropShared(page_no);
}

// Only records the removal; storage frees the page in ApplyChanges, and a page number already
// recorded is not added again.
void TORBPageManager::RemovePage(int32_t session, int32_t page_no) {
  assert(CallerLockHeld());
  TORBSessionPageInfo& info = GetOrAddSession(session);
  ++FChangeCount;
  auto& removed = info.RemovedPageNumbers;
  // Freeing a page twice would corrupt the free space.
  if (std::find(removed.begin(), removed.end(), page_no) == removed.end()) removed.push_back(page_no);
}

// Looks in the session's private list first, then the spill file, then the shared cache, and
// finally reads from storage. Any private copy therefore hides the cached one for this session.
TORBPage* TORBPageManager::GetPage(int32_t session, int32_t page_no, uint16_t page_type,
                                   bool synchronize_allowed) {
  assert(CallerLockHeld());
  if (session == kInvalidSession) RaiseORB(20186, "Invalid Session ID");
  TORBSessionPageInfo& info = GetOrAddSession(session);
  // Spilling starts only when the private count is above both the limit and the session's SpillAt
  // threshold.
  if (FPrivatePageLimit > 0 && info.DirtyPages.Count() > std::max(FPrivatePageLimit, info.SpillAt))
    SpillPrivatePages(info);
  TORBPage* page = info.DirtyPages.Find(page_no);
  if (page == nullptr && info.Spill && info.Spill->Holds(page_no)) page = ReloadSpilled(info, page_no);
  if (page == nullptr) {
    page = FSharedPages.Find(page_no);
    if (page != nullptr) {
      // A page in use or changed is never re-read under its user.
      if (synchronize_allowed && page->FUseCount == 0 && !page->FIsDirty &&
          !IsSafeNotToSyncPage(session, *page)) {
        // A re-read goes straight into the cached buffer: when it fails or
        // raises (a damaged encrypted page) the buffer may hold half-read
        // bytes under the new stamp, so the page leaves the cache.
        bool synchronized = false;
        // The change count goes up before the re-read, whether or not the re-read succeeds.
        ++FChangeCount;
        try {
          synchronized = page->Synchronize();
        } catch (...) {
          DropShared(page_no);
          throw;
        }
        if (!synchronized) {
          DropShared(page_no);
          RaiseORB(20299, "Error reading database file page. Page No: %d, type %d", {page_no, page_type});
        }
        // Runs only after a successful re-read; a page skipped by the sync check keeps its earlier
        // table state.
        UpdatePageTableState(session, *page);
      }
      CheckStoredType(*page, page_type);
    } else {
      // The unique_ptr deletes the new page if InternalReadPage fails or throws, so no half-read
      // page enters the cache.
      auto fresh = std::make_unique<TORBPage>(this);
      fresh->FPageNo = page_no;
      fresh->FSessionID = session;
      // A page that cannot be read is not cached.
      if (!InternalReadPage(*fresh)) {
        RaiseORB(20299, "Error reading database file page. Page No: %d, type %d", {page_no, page_type});
      }
      // Stays set until the use count falls back to zero in PutPage.
      fresh->FReloaded = true;
      FSharedPages.Insert(fresh.get());
      page = fresh.release();
      page->FParentList = &FSharedPages;
      // A type mismatch raises after the page is cached; the page stays in the cache with a use
      // count of 0.
      CheckStoredType(*page, page_type);
      UpdatePageTableState(session, *page);
    }
  }
  // A held page belongs to the session holding it. If session 1 holds page 7, GetPage(2, 7) raises
  // 20090 before the use count changes. An idle page simply passes to the new session.
  if (page->FUseCount > 0 && page->FSessionID != session) RaiseORB(20090, "Page is used by other session");
  page->FSessionID = session;
  ++page->FUseCount;
  return page;
}

// The check is skipped when CRC errors are ignored, when pages have no header, or when the caller
// passes kPageTypeAny.
void TORBPageManager::CheckStoredType(const TORBPage& page, uint16_t page_type) const {
  if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && page_type != kPageTypeAny && page.GetPageType() != page_type) {
    RaiseORB(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
             {page_type, page.GetPageType()});
  }
}

// Storage picks the number through InternalAddPage, and a negative number raises 20064 with the
// page freed by the unique_ptr. The new page starts dirty, private and held once. Its number is
// recorded so CancelChanges can free it again.
TORBPage* TORBPageManager::AddPage(int32_t session, uint16_t page_type) {
  assert(CallerLockHeld());
  TORBSessionPageInfo& info = GetOrAddSession(session);
  if (FPrivatePageLimit > 0 && info.DirtyPages.Count() > std::max(FPrivatePageLimit, info.SpillAt))
    SpillPrivatePages(info);
  ++FChangeCount;
  auto fresh = std::make_unique<TORBPage>(this);
  InternalAddPage(*fresh);
  if (fresh->FPageNo < 0) RaiseORB(20064, "Invalid page number");
  if (fresh->FPageBuffer == nullptr) fresh->AllocPageBuffer();
  fresh->FUseCount = 1;
  fresh->FIsDirty = true;
  fresh->FReloaded = false;
  if (FPageHeaderSize > 0) {
    fresh->SetPageType(page_type);
    // A random starting stamp, so Synchronize in another process sees a change against any stale
    // copy of that number.
    fresh->SetState(NewPageState());
  }
  fresh->FSessionID = session;
  // A cached copy of a page removed earlier is stale now.
  DropShared(fresh->FPageNo);
  info.DirtyPages.Insert(fresh.get());
  TORBPage* page = fresh.release();
  page->FParentList = &info.DirtyPages;
  info.AddedPageNumbers.push_back(page->FPageNo);
  return page;
}

// The guard count rises only after GetPage succeeds; when GetPage throws, no guard exists to
// count. The destructor asserts that this count is back to zero.
TORBPageGuard TORBPageManager::GetPageGuard(int32_t session, int32_t page_no, uint16_t page_type,
                                            bool synchronize_allowed) {
  TORBPageGuard guard(this, GetPage(session, page_no, page_type, synchronize_allowed));
  ++FGuardCount;
  return guard;
}

TORBPageGuard TORBPageManager::AddPageGuard(int32_t session, uint16_t page_type) {
  TORBPageGuard guard(this, AddPage(session, page_type));
  ++FGuardCount;
  return guard;
}

// Lowers the count the guard factories raised, then puts the page back.
void TORBPageManager::ReleaseGuarded(TORBPage* page) noexcept {
  --FGuardCount;
  PutPage(page);
}

// Null or unheld pages are ignored. When the last use ends, the reload flag clears and the page
// takes the next put-clock stamp, which spilling uses to pick the oldest pages. Private pages stay
// where they are.
void TORBPageManager::PutPage(TORBPage* page) noexcept {
  assert(CallerLockHeld());
  if (page == nullptr || page->FUseCount <= 0) return;
  assert(page->LPageManager == this);
  if (page->FIsDirty) ++FChangeCount;
  if (--page->FUseCount == 0) {
    page->FReloaded = false;
    page->FLastPut = ++FPutClock;
  }
  if (page->FParentList == nullptr) {
    // Dropped while in use: its contents are stale or freed.
    if (page->FUseCount == 0) {
      auto it = std::find(FDetachedPages.begin(), FDetachedPages.end(), page);
      assert(it != FDetachedPages.end());
      if (it != FDetachedPages.end()) FDetachedPages.erase(it);
      delete page;
    }
    return;
  }
  // Private pages skip the shared cache's moves and trimming below.
  if (page->FParentList != &FSharedPages) return;
  if (page->FUseCount == 0) {
    // An idle dirty cached page becomes private to the session that last got it, so only
    // ApplyChanges or CancelChanges decides its fate.
    if (page->FIsDirty) {
      TORBSessionPageInfo& info = GetOrAddSession(page->FSessionID);
      FSharedPages.Delete(page->FPageNo);
      info.DirtyPages.Insert(page);
      page->FParentList = &info.DirtyPages;
      return;
    }
    FSharedPages.UpdateLRU(page);
  }
  // Trimming is checked on every put into the cache, not only when a page becomes idle.
  if (FSharedPages.Count() > FCacheCapacity) TrimSharedPages();
}

void TORBPageManager::TrimSharedPages() {
  // The least recently used idle pages go, down to a sixteenth below the
  // capacity: finding them walks the whole cache, a cost paid once per
  // many puts instead of on each. A cache of fewer than 16 pages is cut to
  // its capacity exactly.
  const int32_t target = FCacheCapacity - FCacheCapacity / 16;
  // Capacity 1600 gives a target of 1500, so 1601 pages evict 101. With capacity 10, 10 / 16 is 0,
  // so the target is 10.
  const int32_t excess = FSharedPages.Count() - target;
  if (excess <= 0) return;
  // (stamp, position) of each idle page; the chosen ones leave the list in
  // one pass, since removing them one by one moves the rest each time.
  std::vector<std::pair<int64_t, int32_t>> idle;
  for (int32_t i = 0; i < FSharedPages.Count(); ++i) {
    if (FSharedPages.PageAt(i)->FUseCount == 0) idle.emplace_back(FSharedPages.StampAt(i), i);
  }
  const auto evicted = static_cast<std::ptrdiff_t>(std::min<size_t>(idle.size(), static_cast<size_t>(excess)));
  if (evicted == 0) return;
  // Compares by stamp only; the lowest stamps are taken as least recently used.
  std::nth_element(idle.begin(), idle.begin() + evicted, idle.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> marked(static_cast<size_t>(FSharedPages.Count()), false);
  std::vector<TORBPage*> pages;
  pages.reserve(static_cast<size_t>(evicted));
  for (auto it = idle.begin(); it != idle.begin() + evicted; ++it) {
    marked[static_cast<size_t>(it->second)] = true;
    pages.push_back(FSharedPages.PageAt(it->second));
  }
  FSharedPages.DeleteMarked(marked);
  for (TORBPage* page : pages) delete page;
}

// The order is deferred work, then checks, then writes, then frees. A check failure raises before
// any page is written.
void TORBPageManager::ApplyChanges(int32_t session) {
  assert(CallerLockHeld());
  WriteDeferredWork(session);
  for (int32_t i = 0; i < FSharedPages.Count(); ++i) {
    const TORBPage* page = FSharedPages.PageAt(i);
    // A cached page this session still holds aborts the apply with 20152.
    if (page->FSessionID == session && page->FUseCount > 0) RaiseORB(20152, "Some session pages not released");
  }
  TORBSessionPageInfo* info = FindSession(session);
  // A session without an entry has nothing to apply.
  if (info == nullptr) return;
  ++FChangeCount;
  ++FApplyCount;

  std::vector<int32_t> removed_sorted = info->RemovedPageNumbers;
  std::sort(removed_sorted.begin(), removed_sorted.end());
  auto is_removed = [&removed_sorted](int32_t page_no) {
    return std::binary_search(removed_sorted.begin(), removed_sorted.end(), page_no);
  };

  // Check every page before writing any, in ascending page-number order.
  std::vector<TORBPage*> to_write;
  for (int32_t i = 0; i < info->DirtyPages.Count(); ++i) {
    TORBPage* page = info->DirtyPages.PageAt(i);
    // Pages about to be freed are never written.
    if (is_removed(page->FPageNo)) continue;
    if (!page->FIsDirty) RaiseORB(20085, "Invalid page");
    if (page->FUseCount > 0) RaiseORB(20086, "Cannot write used page");
    to_write.push_back(page);
  }

  // Pages out in the spill file come back a run at a time, in order with
  // the others.
  std::vector<int32_t> spilled;
  if (info->Spill) {
    spilled = info->Spill->PageNumbers();
    // Removed pages are dropped from the spilled list too, so they are never reloaded.
    std::erase_if(spilled, is_removed);
  }

  // Write before freeing: a failed write must not leave freed pages that
  // live structures still point to. Pages with consecutive numbers go to
  // storage together; a page counts as written (clean, shared) only once
  // its whole run is stored, so a failure leaves the run pending.
  const size_t max_run = std::max<size_t>(1, kMaxWriteRunBytes / std::max<size_t>(FPageSize, 1));
  size_t next_memory = 0;
  size_t next_spilled = 0;
  // The next page number to write, or -1 at the end.
  auto next_no = [&]() -> int32_t {
    const int32_t a = next_memory < to_write.size() ? to_write[next_memory]->FPageNo : -1;
    const int32_t b = next_spilled < spilled.size() ? spilled[next_spilled] : -1;
    if (a < 0) return b;
    return b < 0 || a < b ? a : b;
  };
  std::vector<TORBPage*> run;
  // Both sources are merged in ascending order. Example: memory {4, 5, 9} and spilled {6} give the
  // runs [4, 5, 6] and [9] when max_run is at least 3. A spilled page is reloaded only as its run
  // is formed.
  while (next_no() >= 0) {
    run.clear();
    for (int32_t page_no = next_no(); page_no >= 0 && run.size() < max_run &&
                                      (run.empty() || page_no == run.back()->FPageNo + 1);
         page_no = next_no()) {
      if (next_memory < to_write.size() && to_write[next_memory]->FPageNo == page_no) {
        run.push_back(to_write[next_memory++]);
      } else {
        run.push_back(ReloadSpilled(*info, page_no));
        ++next_spilled;
      }
    }
    // The pages of a run are marked written only after this whole call returns.
    if (run.size() == 1) InternalWritePage(*run[0]); else InternalWritePages(run);
    for (TORBPage* page : run) MarkWritten(*info, page);
  }

  // Each removed number is freed in storage, forgotten in the spill file, dropped from the private
  // list, and dropped from the cache. On failure, the numbers already freed leave the list, so a
  // retry does not free them twice.
  auto& removed = info->RemovedPageNumbers;
  size_t done = 0;
  try {
    for (; done < removed.size(); ++done) {
      int32_t page_no = removed[done];
      InternalRemovePage(page_no);
      if (info->Spill) info->Spill->Forget(page_no);
      if (TORBPage* page = info->DirtyPages.Find(page_no)) {
        info->DirtyPages.Delete(page_no);
        Discard(page);
      }
      DropShared(page_no);
    }
  } catch (...) {
    removed.erase(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  removed.clear();
  info->AddedPageNumbers.clear();
  // Everything the spill file held has now been written or forgotten.
  if (info->Spill) info->Spill->Clear();
  info->SpillAt = 0;
}

// Base form: one InternalWritePage per page, in the given order.
void TORBPageManager::InternalWritePages(std::span<TORBPage* const> pages) {
  for (TORBPage* page : pages) InternalWritePage(*page);
}

// The written page leaves the private list clean. Any other copy is dropped first, so the cache
// holds one page per number. The page joins the cache while there is room and is deleted
// otherwise.
void TORBPageManager::MarkWritten(TORBSessionPageInfo& info, TORBPage* page) {
  page->FIsDirty = false;
  info.DirtyPages.Delete(page->FPageNo);
  // Copies other sessions read while the page was private are stale.
  DropShared(page->FPageNo);
  if (FSharedPages.Count() < FCacheCapacity) {
    FSharedPages.Insert(page);
    page->FParentList = &FSharedPages;
  } else {
    delete page;
  }
}

// Without a session entry, only the session's deferred work is dropped. Every private page is
// checked before any is deleted, so a failed check deletes nothing.
void TORBPageManager::CancelChanges(int32_t session) {
  assert(CallerLockHeld());
  TORBSessionPageInfo* info = FindSession(session);
  if (info == nullptr) {
    DropDeferredWork(session);
    return;
  }
  ++FChangeCount;
  ++FApplyCount;
  for (int32_t i = 0; i < info->DirtyPages.Count(); ++i) {
    const TORBPage* page = info->DirtyPages.PageAt(i);
    if (!page->FIsDirty) RaiseORB(20087, "Invalid index page");
    if (page->FUseCount > 0) RaiseORB(20088, "Cannot remove used page");
  }
  for (int32_t i = 0; i < info->DirtyPages.Count(); ++i) delete info->DirtyPages.PageAt(i);
  info->DirtyPages.Clear();
  if (info->Spill) info->Spill->Clear();
  info->SpillAt = 0;
  // What the kept work would have written is gone with the private pages.
  DropDeferredWork(session);

  auto& added = info->AddedPageNumbers;
  size_t done = 0;
  try {
    for (; done < added.size(); ++done) {
      // Pages this session added are freed in storage. On failure, those already freed leave the
      // list, so a retry skips them.
      InternalRemovePage(added[done]);
      // Storage no longer holds this page; a copy another session read is stale.
      DropShared(added[done]);
    }
  } catch (...) {
    added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  // Recorded removals are forgotten, so those pages stay in storage.
  info->RemovedPageNumbers.clear();
  added.clear();
}

// Besides private and spilled pages, added or removed numbers in any session also count.
bool TORBPageManager::HasAnyPendingChanges() const {
  for (const auto& info : FSessions) {
    if (info->DirtyPages.Count() > 0 || SpilledPageCount(*info) > 0 || !info->AddedPageNumbers.empty() ||
        !info->RemovedPageNumbers.empty()) {
      return true;
    }
  }
  return false;
}

// Registering the same work twice keeps one entry.
void TORBPageManager::AddDeferredWork(TORBDeferredPageWork* work) {
  if (std::find(FDeferredWork.begin(), FDeferredWork.end(), work) == FDeferredWork.end()) FDeferredWork.push_back(work);
}

void TORBPageManager::RemoveDeferredWork(TORBDeferredPageWork* work) noexcept {
  std::erase(FDeferredWork, work);
}

void TORBPageManager::WriteDeferredWork(int32_t session) {
  if (FDeferredWork.empty()) return;
  // A copy: the work may unregister itself once written.
  const std::vector<TORBDeferredPageWork*> works = FDeferredWork;
  for (TORBDeferredPageWork* work : works) work->WriteDeferred(session);
}

// Iterates over a copy for the same reason as WriteDeferredWork.
void TORBPageManager::DropDeferredWork(int32_t session) noexcept {
  if (FDeferredWork.empty()) return;
  const std::vector<TORBDeferredPageWork*> works = FDeferredWork;
  for (TORBDeferredPageWork* work : works) work->DropDeferred(session);
}

// Drops every session's work and pages without writing. Held pages move to the detached list, and
// the session entries go with their spill files. FLastSession is reset because it would point into
// a freed entry.
void TORBPageManager::DiscardAllPages() {
  DropDeferredWork(kEverySession);
  ++FChangeCount;
  ++FApplyCount;
  for (auto& info : FSessions) {
    for (int32_t i = 0; i < info->DirtyPages.Count(); ++i) Discard(info->DirtyPages.PageAt(i));
    info->DirtyPages.Clear();
  }
  FSessions.clear();
  FLastSession = nullptr;
  for (int32_t i = 0; i < FSharedPages.Count(); ++i) Discard(FSharedPages.PageAt(i));
  FSharedPages.Clear();
}

// Raises 20097 when any session has private pages in memory or spilled; recorded added or removed
// numbers alone do not raise.
void TORBPageManager::CheckNoPrivatePages() const {
  for (const auto& info : FSessions) {
    if (info->DirtyPages.Count() > 0 || SpilledPageCount(*info) > 0)
      RaiseORB(20097, "Cannot free non-committed pages");
  }
}

}  // namespace orb
