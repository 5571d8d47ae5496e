/*
 * Tracks which pages of a paged database file are in use, through two kinds of map page kept in
 * the file: PFS pages hold one bit per page and EAM pages hold a two-bit code per extent, derived
 * from the PFS bits. Page numbers are first reserved in an in-memory interval map; when the file
 * is shared, each reservation is also a lock on one file byte. Reserved numbers are later
 * committed as used, and pages can be freed again. Changes to the maps or the header's page counts
 * run inside UnderHeaderLock, which re-reads the counts, runs the change, writes the counts back
 * and flushes the cached map pages. The file grows by whole steps and shrinks only in whole steps
 * of unused tail pages.
 */
#include "engine/disk/free_space.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/disk/disk_page_manager.h"

namespace orb {
namespace {

// Shared message of the range errors; it is given the page number and the current total.
constexpr std::string_view kNotAddressed = "Page: %d cannot be addressed. TotalPageCount=%d";
// Pages added when the file has no pages yet; later growth uses GetAddPagesStep.
constexpr int kFirstGrowthStep = 6;

// EAM extent codes.
constexpr uint8_t kExtentNeverWritten = 0;
// An extent with at least one free page; SearchEamPage looks for this code and
// kExtentNeverWritten.
constexpr uint8_t kExtentHasFree = 1;
// All pages of the extent are used; a data byte of four such entries is 0xFF, which SearchEamPage
// skips.
constexpr uint8_t kExtentFull = 3;

}  // namespace

TORBDatabaseFreeSpaceManager::TORBDatabaseFreeSpaceManager(TORBDiskPageManager* page_manager)
    : LPageManager(page_manager) {
  const TORBDBHeader& header = page_manager->GetDbHeader();
  const int64_t data_size = page_manager->GetPageDataSize();
  FPageCountInExtent = header.PageCountInExtent;
  // One bit per page, so with 8000 data bytes a PFS page covers 64000 pages.
  FPFSPage_PagesAddressed = 8 * data_size;
  // Two bits per extent, four entries per byte: 8000 data bytes give 32000 extents.
  FEAMPage_ExtentsAddressed = 4 * data_size;
  // With 8 pages per extent, 8000 data bytes give 256000 pages per EAM page.
  FEAMPage_PagesAddressed = 4 * data_size * FPageCountInExtent;
  FLastUsedPageNo = header.LastUsedPageNo;
  FTotalPageCount = header.TotalPageCount;
  // The divisors are built once so that IsPagePfsOrEam can test multiples without a division in
  // most cases.
  FPfsDivisor = TDivisor(FPFSPage_PagesAddressed);
  FEamDivisor = TDivisor(FEAMPage_PagesAddressed);
}

// Magic stays zero for a divisor outside 1..INT32_MAX, which sends every Divides call to the plain
// modulo.
TORBDatabaseFreeSpaceManager::TDivisor::TDivisor(int64_t divisor) : Divisor(divisor) {
  // n % d == 0 exactly when n * M <= M - 1 (mod 2^64), M = floor((2^64 - 1) / d) + 1,
  // for every n and d below 2^32.
  if (divisor > 0 && divisor <= INT32_MAX) Magic = UINT64_MAX / static_cast<uint64_t>(divisor) + 1;
}

bool TORBDatabaseFreeSpaceManager::TDivisor::Divides(int64_t n) const {
  // For d = 3, M = 0x5555555555555556: n = 3 gives 3M mod 2^64 = 2 <= M - 1, so true; n = 4 gives
  // a product above M - 1, so false.
  if (Magic != 0 && n >= 0 && n <= INT32_MAX) return static_cast<uint64_t>(n) * Magic <= Magic - 1;
  return n % Divisor == 0;
}

// Map pages are the multiples of either span, plus the page right after a common multiple of both.
bool TORBDatabaseFreeSpaceManager::IsPagePfsOrEam(int64_t page_no) const {
  if (page_no < 0) return false;
  return FPfsDivisor.Divides(page_no) || FEamDivisor.Divides(page_no) ||
         (FPfsDivisor.Divides(page_no - 1) && FEamDivisor.Divides(page_no - 1));
}

void TORBDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t page_no) const {
  if (IsPagePfsOrEam(page_no)) RaiseORB(30434, "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
}

// Index of the PFS page holding the last page: a total of 64001 pages with a span of 64000 gives
// position 1, and an empty file gives 0.
int64_t TORBDatabaseFreeSpaceManager::GetLastPfsPagePosition() const {
  return std::max<int64_t>(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed;
}

int64_t TORBDatabaseFreeSpaceManager::GetLastEamPagePosition() const {
  return std::max<int64_t>(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
}

// Gives the PFS positions whose ranges cover the extent's pages: with 8 pages per extent and a
// span of 64000, extent 7999 (pages 63992..63999) gives first = last = 0.
void TORBDatabaseFreeSpaceManager::PfsPositionsForExtentPosition(int64_t extent, int64_t& first,
                                                                 int64_t& last) const {
  first = extent * FPageCountInExtent / FPFSPage_PagesAddressed;
  last = ((extent + 1) * FPageCountInExtent - 1) / FPFSPage_PagesAddressed;
}

// Grows by a tenth of the file, but at least one extent: 1000 pages with 8-page extents give 100.
// The result is capped to fit int32.
int32_t TORBDatabaseFreeSpaceManager::GetAddPagesStep() const {
  if (FTotalPageCount == 0) return kFirstGrowthStep;
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(FTotalPageCount / 10, FPageCountInExtent), INT32_MAX));
}

// ---------------------------------------------------------------------------
// Direct page access

TORBDatabaseFreeSpaceManager::PagePtr TORBDatabaseFreeSpaceManager::NewPage(int64_t page_no) {
  // The page is only given a number and a buffer; nothing is read from the file.
  auto page = std::make_unique<TORBPage>(LPageManager);
  TORBDiskPageManager::SetPageNo(*page, static_cast<int32_t>(page_no));
  page->AllocPageBuffer();
  return page;
}

// Map pages are cached by number in FMapPages, so a page is read from the file only once until the
// cache is dropped. The type is checked on every call, cached or not, and a mismatch raises
// type_error.
TORBPage* TORBDatabaseFreeSpaceManager::ReadPage(int64_t page_no, uint16_t expected_type, int32_t type_error) {
  auto it = FMapPages.find(page_no);
  if (it == FMapPages.end()) {
    PagePtr page = NewPage(page_no);
    if (!LPageManager->InternalReadPage(*page)) {
      RaiseORB(20299, "Error reading database file page. Page No: %d, type %d",
               {page_no, static_cast<int>(expected_type)});
    }
    it = FMapPages.emplace(page_no, std::move(page)).first;
  }
  CheckPageType(it->second->GetPageType(), expected_type, type_error);
  return it->second.get();
}

// Setting FMapsDirty lets FlushChanges skip the whole scan when nothing changed.
void TORBDatabaseFreeSpaceManager::MarkDirty(TORBPage* page) {
  TORBDiskPageManager::SetPageDirty(*page, true);
  FMapsDirty = true;
}

// Builds a new map page in the cache without reading the file, replacing any cached copy with that
// number.
void TORBDatabaseFreeSpaceManager::FormatMapPage(int64_t page_no, uint16_t page_type) {
  assert(HoldsHeaderLock());
  PagePtr page = NewPage(page_no);
  page->SetPageType(page_type);
  // The new page starts with only the low bit of its first data byte set.
  page->GetPageData()[0] = 1;
  MarkDirty(page.get());
  FMapPages[page_no] = std::move(page);
}

bool TORBDatabaseFreeSpaceManager::HoldsHeaderLock() const { return LPageManager->FLockDBHeaderCount > 0; }

// A file opened for writing by one single-user process has no other writer
// (other opens get it read-only): its maps and page counts change only
// here, so they stay in memory between calls, as for an exclusive open, and
// reach the file with the header (every commit, every header save).
bool TORBDatabaseFreeSpaceManager::KeepsMaps() const {
  return LPageManager->KeepsMapPagesCached() ||
         (!LPageManager->IsDiskMultiUser() && !LPageManager->GetReadOnly() && !ORBIsDesignMode());
}

// Cached pages are discarded even when dirty; callers flush first when the changes must reach the
// file.
void TORBDatabaseFreeSpaceManager::DropMaps() {
  FMapPages.clear();
  FMapsDirty = false;
}

// FKeptMaps is cleared before flushing, so a failing flush does not flush again on the next call;
// DropMaps is not reached when the flush throws.
void TORBDatabaseFreeSpaceManager::ForgetMaps() {
  // Changes kept while the file was held exclusively are written first.
  if (FKeptMaps) {
    FKeptMaps = false;
    FlushChanges(true);
  }
  DropMaps();
  FHeaderStale = false;
}

// Removes cached pages at and past first_page_no, so no later flush writes pages beyond a
// truncated end.
void TORBDatabaseFreeSpaceManager::DropMapsFrom(int64_t first_page_no) {
  FMapPages.erase(FMapPages.lower_bound(first_page_no), FMapPages.end());
}

void TORBDatabaseFreeSpaceManager::FlushChanges(bool with_header) {
  // A call made while a flush is under way returns at once instead of writing the same pages
  // twice.
  if (FFlushing) return;
  FFlushing = true;
  try {
    // In page order; a page stays dirty until written, so a failed flush
    // is retried by the next one.
    if (FMapsDirty) {
      for (auto& [no, page] : FMapPages) {
        if (!page->IsDirty()) continue;
        LPageManager->InternalWritePage(*page);
        TORBDiskPageManager::SetPageDirty(*page, false);
      }
      // Cleared only once every dirty page is written; when a write throws it stays set.
      FMapsDirty = false;
    }
    if (with_header && FHeaderStale) {
      LPageManager->SaveDBHeader(true);
      FHeaderStale = false;
    }
  } catch (...) {
    FFlushing = false;
    throw;
  }
  FFlushing = false;
}

// ---------------------------------------------------------------------------
// Counts shared through the database header

void TORBDatabaseFreeSpaceManager::ReReadPageCountVariables() {
  // Must run before the body of each locked call, so that searches and growth start from the
  // counts in the header.
  assert(HoldsHeaderLock());
  // An exclusively opened file's header changes only through this process.
  if (!KeepsMaps()) LPageManager->LoadDBHeader();
  FLastUsedPageNo = LPageManager->GetDbHeader().LastUsedPageNo;
  FTotalPageCount = LPageManager->GetDbHeader().TotalPageCount;
}

// Copies the counts into the header and marks it stale only when they differ. When the maps are
// kept, the header waits for a later flush with the header; otherwise maps and header are written
// now.
void TORBDatabaseFreeSpaceManager::ReWritePageCountVariables() {
  assert(HoldsHeaderLock());
  TORBDBHeader& header = LPageManager->DBHeader();
  // ExtendFile counts in memory only, so FHeaderStale may already be set.
  if (header.LastUsedPageNo != FLastUsedPageNo || header.TotalPageCount != FTotalPageCount) {
    header.LastUsedPageNo = FLastUsedPageNo;
    header.TotalPageCount = FTotalPageCount;
    FHeaderStale = true;
  }
  if (!KeepsMaps()) FlushChanges(true);
}

template <typename Body>
auto TORBDatabaseFreeSpaceManager::UnderHeaderLock(int32_t lock_error, Body&& body, bool in_memory) {
  // When the maps are kept, the lock can be taken in memory only; in_memory asserts that case.
  const bool keep = KeepsMaps();
  assert(!in_memory || keep);
  if (in_memory)
    LPageManager->LockDBHeaderInMemory();
  else if (!LPageManager->TryLock([this] { return LPageManager->LockDBHeader(); }))
    RaiseORB(lock_error, "Database is locked");
  // FLockDepth tells GetPageUsageFromPFS that it runs inside a locked call and may use the cached
  // maps as they are.
  ++FLockDepth;
  try {
    // Another process may have changed the maps since the lock was last
    // held.
    if (!keep) ForgetMaps();
    // Marks the cache as holding changes that ForgetMaps must write before dropping them.
    FKeptMaps = keep;
    ReReadPageCountVariables();
    // ReRead runs before body and ReWrite after it, so body always works on the header's latest
    // counts.
    auto result = body();
    ReWritePageCountVariables();
    --FLockDepth;
    if (!keep) DropMaps();
    LPageManager->UnlockDBHeader();
    return result;
  } catch (...) {
    --FLockDepth;
    // What was changed before the failure is kept, as it would be had
    // every change been written at once.
    try {
      ReWritePageCountVariables();
    } catch (...) {
    }
    if (!keep) {
      try {
        FlushChanges(true);
      } catch (...) {
      }
      DropMaps();
    }
    try {
      LPageManager->UnlockDBHeader();
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Allocation and release

void TORBDatabaseFreeSpaceManager::CheckWritable(int32_t page_no) const {
  // Refused before the maps change in memory: a failed write would leave
  // them (and the page counts of the header) pending for every later write.
  if (LPageManager->GetReadOnly()) {
    RaiseORB(kErrReadOnlyAllocation, "Database file '%s' is opened read-only: page %d cannot be allocated or freed",
             {LPageManager->DatabaseFile().GetFileName(), page_no});
  }
}

TORBDatabaseFreeSpaceManager::~TORBDatabaseFreeSpaceManager() { ReleaseReservedAhead(); }

// Prefers a free page found in the maps and otherwise takes the first number past the last used
// page.
int32_t TORBDatabaseFreeSpaceManager::ReserveOne() {
  int32_t result = FindAndReusePage();
  if (result == -1) result = FirstNewPageNo();
  // For a shared file, the number is announced to other processes by locking its byte; a byte they
  // already hold raises 20231.
  if (!KeepsMaps() && !LPageManager->LockFileByte(kReservationLockOffset + result)) {
    RaiseORB(20231, "Database is locked");
  }
  // Inserts the half-open interval [result, result + 1) into FReserved and joins it with the
  // neighbours it touches.
  int64_t start = result;
  int64_t end = static_cast<int64_t>(result) + 1;
  auto next = FReserved.find(end);
  if (next != FReserved.end()) {
    end = next->second;
    FReserved.erase(next);
  }
  // Example: with {10→12, 13→15}, reserving 12 first absorbs 13→15 (end = 15), then joins 10→12,
  // leaving {10→15}.
  auto before = FReserved.lower_bound(start);
  if (before != FReserved.begin() && std::prev(before)->second == start) {
    start = std::prev(before)->first;
    FReserved.erase(std::prev(before));
  }
  FReserved[start] = end;
  return result;
}

// Every call is refused on a read-only file, even one served from the numbers reserved ahead; -1
// stands for no page in the message.
int32_t TORBDatabaseFreeSpaceManager::ReservePage() {
  CheckWritable(-1);
  if (!FReservedAhead.empty()) {
    // FReservedAhead holds the numbers in reverse order, so back() is the next one in the order
    // they were reserved.
    const int32_t result = FReservedAhead.back();
    FReservedAhead.pop_back();
    return result;
  }
  // In design mode the file is open only around each operation: a number
  // stays reserved only while the operation runs.
  const bool ahead = !KeepsMaps() && !ORBIsDesignMode();
  // A run of one: nothing is reserved beyond the number handed out.
  if (!ahead) return ReserveRun(1).front();
  // Registers this object once with the page manager's deferred work; ReleaseReservedAhead
  // unregisters it.
  if (!FRegistered) {
    LPageManager->AddDeferredWork(this);
    FRegistered = true;
  }
  std::vector<int32_t> numbers = ReserveRun(FReserveRun);
  // Each run doubles the next one, up to kMaxReserveRun, until ReleaseReservedAhead resets it to
  // 1.
  FReserveRun = std::min(FReserveRun * 2, kMaxReserveRun);
  // Example: a run returning [20, 21, 25, 26] stores [26, 25, 21] and returns 20; later calls then
  // get 21, 25 and 26.
  FReservedAhead.assign(numbers.rbegin(), numbers.rend() - 1);
  return numbers.front();
}

std::vector<int32_t> TORBDatabaseFreeSpaceManager::ReserveRun(int32_t run) {
  // The header byte orders the reservations of the processes sharing the
  // file: each searches the maps as the last commit left them and sees the
  // others' reservations. While the maps are kept (KeepsMaps: no other
  // process allocates in this file) nothing stored is read or changed, so
  // no byte is taken, only the in-process nesting its helpers assert.
  std::vector<int32_t> numbers;
  UnderHeaderLock(
      20231,
      [this, run, &numbers] {
        numbers.push_back(ReserveOne());
        // The first number is the one asked for: a failure after it only
        // shortens the run.
        try {
          while (static_cast<int32_t>(numbers.size()) < run) numbers.push_back(ReserveOne());
        } catch (...) {
        }
        return 0;
      },
      KeepsMaps());
  return numbers;
}

// The vector is swapped out before releasing, so FReservedAhead is already empty while each number
// is released; errors per number are swallowed.
void TORBDatabaseFreeSpaceManager::ReleaseReservedAhead() noexcept {
  FReserveRun = 1;
  std::vector<int32_t> numbers;
  numbers.swap(FReservedAhead);
  for (int32_t page_no : numbers) {
    try {
      ReleaseReservation(page_no);
    } catch (...) {
    }
  }
  if (FRegistered) LPageManager->RemoveDeferredWork(this);
  FRegistered = false;
}

// Marks reserved numbers as used in the maps; the reservations themselves stay until the caller
// releases them.
void TORBDatabaseFreeSpaceManager::CommitReservedPages(std::vector<int32_t> pages) {
  if (pages.empty()) return;
  CheckWritable(pages.front());
  // Sorting puts the highest number last, so a single growth covers the whole set.
  std::sort(pages.begin(), pages.end());
  UnderHeaderLock(
      20231,
      [this, &pages] {
        const int32_t highest = pages.back();
        if (highest >= FTotalPageCount) GrowToHold(highest);
        if (highest > FLastUsedPageNo) FLastUsedPageNo = highest;
        // Marking a page that is already used raises 30425. Pages marked before that failure keep
        // their mark, because UnderHeaderLock still writes them.
        for (int32_t page_no : pages) SetPageUsage(page_no, true);
        return 0;
      },
      KeepsMaps());
}

// Removes one number from its interval, splitting it when needed: {10→15} released at 12 becomes
// {10→12, 13→15}. A number that is not reserved is ignored.
void TORBDatabaseFreeSpaceManager::ReleaseReservation(int32_t page_no) {
  auto it = FReserved.upper_bound(page_no);
  if (it == FReserved.begin()) return;
  --it;
  if (it->second <= page_no) return;
  const int64_t start = it->first;
  const int64_t end = it->second;
  FReserved.erase(it);
  if (start < page_no) FReserved[start] = page_no;
  if (page_no + 1 < end) FReserved[page_no + 1] = end;
  // The byte lock exists only for shared files and can only be released while the file is open.
  if (!KeepsMaps() && LPageManager->FDatabaseFile.GetIsOpened()) {
    LPageManager->UnlockFileByte(kReservationLockOffset + page_no);
  }
}

// Intervals are half-open: a number is reserved when start <= page_no < end.
bool TORBDatabaseFreeSpaceManager::IsReserved(int64_t page_no) const {
  auto it = FReserved.upper_bound(page_no);
  return it != FReserved.begin() && std::prev(it)->second > page_no;
}

// One past the highest reserved number, or 0 when nothing is reserved.
int32_t TORBDatabaseFreeSpaceManager::ReservedPageLimit() const {
  return FReserved.empty() ? 0 : static_cast<int32_t>(FReserved.rbegin()->second);
}

// Reserves, commits and then drops the reservation, so the number is protected only until the maps
// mark it used.
int32_t TORBDatabaseFreeSpaceManager::GetPage() {
  // The lowest free number now, not one reserved ahead.
  CheckWritable(-1);
  const int32_t page_no = ReserveRun(1).front();
  try {
    CommitReservedPages({page_no});
  } catch (...) {
    ReleaseReservation(page_no);
    throw;
  }
  ReleaseReservation(page_no);
  return page_no;
}

// Returns page_no when no one has reserved it, and otherwise the next candidate number. It skips
// this process's intervals and, for a shared file, numbers whose byte another process holds,
// repeating until both checks accept the same number.
int64_t TORBDatabaseFreeSpaceManager::NextUnreserved(int64_t page_no) {
  const bool shared = !KeepsMaps();
  for (;;) {
    auto it = FReserved.upper_bound(page_no);
    // Example: with {10→13}, page 11 moves to 13, and the loop then checks 13 again.
    if (it != FReserved.begin() && std::prev(it)->second > page_no) {
      page_no = std::prev(it)->second;
      continue;
    }
    if (!shared) return page_no;
    // The result is the first byte at or past the given one that no other process holds; its
    // offset from kReservationLockOffset is the next candidate number.
    const int64_t free_byte = LPageManager->FDatabaseFile.FirstByteNotLockedByOther(kReservationLockOffset + page_no);
    if (free_byte == kReservationLockOffset + page_no) return page_no;
    page_no = free_byte - kReservationLockOffset;
  }
}

// The result may lie past FTotalPageCount; CommitReservedPages grows the file to hold it.
int32_t TORBDatabaseFreeSpaceManager::FirstNewPageNo() {
  assert(HoldsHeaderLock());
  int64_t page_no = static_cast<int64_t>(FLastUsedPageNo) + 1;
  for (;;) {
    while (IsPagePfsOrEam(page_no)) ++page_no;
    // Skipping reserved numbers can land on a map page, so both checks repeat until one number
    // passes both.
    const int64_t next = NextUnreserved(page_no);
    if (next == page_no) break;
    page_no = next;
  }
  // Page numbers are int32, so a search past INT32_MAX raises 30430.
  if (page_no > INT32_MAX) RaiseORB(30430, kNotAddressed, {page_no, FTotalPageCount});
  return static_cast<int32_t>(page_no);
}

// Map pages are refused before any lock is taken, and a read-only file raises before the maps
// change.
void TORBDatabaseFreeSpaceManager::FreePage(int32_t page_no) {
  CheckPageNoForSystemPages(page_no);
  CheckWritable(page_no);
  UnderHeaderLock(20232, [this, page_no] {
    SetPageUsage(page_no, false);
    // Freeing the last used page moves FLastUsedPageNo down, which can let TruncateFile shorten
    // the file.
    FLastUsedPageNo = FindLastUsedPageNo();
    TruncateFile();
    return 0;
  });
}

// PFS goes first because the EAM code is computed from the PFS bits.
void TORBDatabaseFreeSpaceManager::SetPageUsage(int32_t page_no, bool used) {
  assert(HoldsHeaderLock());
  SetPageUsageToPFS(page_no, used);
  SetPageUsageToEAM(page_no);
}

// A page outside 0..FTotalPageCount-1 raises 30430 before any map is read.
void TORBDatabaseFreeSpaceManager::SetPageUsageToPFS(int32_t page_no, bool used) {
  assert(HoldsHeaderLock());
  if (page_no < 0 || page_no >= FTotalPageCount) RaiseORB(30430, kNotAddressed, {page_no, FTotalPageCount});
  TORBPage* pfs = ReadPage(PfsPageNoForPageNo(page_no), kPageTypePFS, 30424);
  // With a span of 64000, page 64010 gives index 10: byte 1, mask 0x04.
  const int64_t index = page_no % FPFSPage_PagesAddressed;
  uint8_t& byte = pfs->GetPageData()[index / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
  const bool set = (byte & mask) != 0;
  if (used && set) RaiseORB(30425, "Page: %d already used", {page_no});
  if (!used && !set) RaiseORB(30427, "Page: %d already free", {page_no});
  // XOR is enough here, because both checks above guarantee the bit holds the opposite state.
  byte ^= mask;
  MarkDirty(pfs);
}

// Recomputes the extent's code from the PFS bits of all its pages and writes it only when it
// changes.
void TORBDatabaseFreeSpaceManager::SetPageUsageToEAM(int32_t page_no) {
  assert(HoldsHeaderLock());
  if (page_no < 0 || page_no >= FTotalPageCount) RaiseORB(30431, kNotAddressed, {page_no, FTotalPageCount});
  TORBPage* eam = ReadPage(EamPageNoForPageNo(page_no), kPageTypeEAM, 30428);
  const int64_t extent = page_no / FPageCountInExtent;
  // With 32000 extents per EAM page, extent 32005 is entry 5: byte 1, shift 2.
  const int64_t entry = extent % FEAMPage_ExtentsAddressed;
  uint8_t& byte = eam->GetPageData()[entry / 4];
  const int shift = static_cast<int>(2 * (entry % 4));

  int64_t used = 0;
  int64_t free = 0;
  const int64_t first = extent * FPageCountInExtent;
  // Counting stops as soon as one used and one free page are seen, since a mixed extent is then
  // settled.
  for (int64_t n = first; n < first + FPageCountInExtent && (used == 0 || free == 0); ++n) {
    if (InternalPageUsage(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)))) {
      ++used;
    } else {
      ++free;
    }
  }
  // An extent whose pages are all free also gets kExtentHasFree; kExtentNeverWritten results only
  // when no page was counted at all.
  uint8_t code = kExtentHasFree;
  if (used > 0 && free == 0) {
    code = kExtentFull;
  } else if (used == 0 && free == 0) {
    code = kExtentNeverWritten;
  }
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (code << shift));
  // An unchanged byte leaves the page clean, so no write is queued.
  if (updated == byte) return;
  byte = updated;
  MarkDirty(eam);
}

bool TORBDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t page_no) {
  // A reserved number reports as used, so no other caller takes it.
  if (IsReserved(page_no)) return true;
  if (FLockDepth > 0) return InternalPageUsage(page_no);
  // Outside a locked call, a kept file uses its cache directly; FKeptMaps makes a later ForgetMaps
  // write it out.
  if (KeepsMaps()) {
    FKeptMaps = true;
    return InternalPageUsage(page_no);
  }
  // Outside a locked call a shared file's maps are read afresh.
  ForgetMaps();
  try {
    const bool used = InternalPageUsage(page_no);
    DropMaps();
    return used;
  } catch (...) {
    DropMaps();
    throw;
  }
}

// A PFS page past the last used page or past the end of the file is taken as all free and is not
// read.
bool TORBDatabaseFreeSpaceManager::InternalPageUsage(int32_t page_no) {
  const int64_t pfs_no = PfsPageNoForPageNo(page_no);
  if (pfs_no > FLastUsedPageNo || pfs_no >= FTotalPageCount) return false;
  const TORBPage* pfs = ReadPage(pfs_no, kPageTypePFS, 30430);
  const int64_t index = page_no % FPFSPage_PagesAddressed;
  return (pfs->GetPageData()[index / 8] & (1u << (index % 8))) != 0;
}

// An empty file has no map pages to search.
int32_t TORBDatabaseFreeSpaceManager::FindAndReusePage() {
  assert(HoldsHeaderLock());
  if (FLastUsedPageNo == -1) return -1;
  const int64_t last = GetLastEamPagePosition();
  // The last EAM page is tried first; after it, the earlier ones are tried from position 0 upward.
  int32_t result = SearchEamPage(last);
  for (int64_t position = 0; result == -1 && position < last; ++position) result = SearchEamPage(position);
  return result;
}

// Finds a page to reuse through one EAM page: the first extent coded as having room selects the
// PFS pages to scan.
int32_t TORBDatabaseFreeSpaceManager::SearchEamPage(int64_t position) {
  assert(HoldsHeaderLock());
  const TORBPage* eam = ReadPage(EamPageNoForEamPagePosition(position), kPageTypeEAM, 30423);
  const uint8_t* data = eam->GetPageData();
  const int64_t size = LPageManager->GetPageDataSize();
  int64_t extent = -1;
  for (int64_t i = 0; i < size && extent == -1; ++i) {
    // 0xFF means four full extents.
    if (data[i] == 0xFF) continue;
    for (int k = 0; k < 4; ++k) {
      const uint8_t code = (data[i] >> (2 * k)) & 3;
      if (code == kExtentNeverWritten || code == kExtentHasFree) {
        // Four entries per byte: byte i, entry k is extent 4i + k of this EAM page.
        extent = position * FEAMPage_ExtentsAddressed + 4 * i + k;
        break;
      }
    }
    break;  // only the first byte with room is looked at
  }
  if (extent == -1) return -1;

  int64_t first = 0;
  int64_t last = 0;
  // An extent can span two PFS pages, and each of them is scanned.
  PfsPositionsForExtentPosition(extent, first, last);
  // PFS pages that lie past the end of the file are not scanned.
  if (PfsPageNoForPfsPagePosition(first) >= FTotalPageCount) return -1;
  while (PfsPageNoForPfsPagePosition(last) >= FTotalPageCount) --last;

  int64_t candidate = -1;
  // When both PFS pages yield a page, the one from the later PFS page is the result.
  for (int64_t pos = first; pos <= last; ++pos) {
    const int64_t pfs_no = PfsPageNoForPfsPagePosition(pos);
    const TORBPage* pfs = ReadPage(pfs_no, kPageTypePFS, 30423);
    // The bit count is limited to the pages that exist from pfs_no onward.
    const int64_t found =
        FirstFreeUnreserved(pfs->GetPageData(), pfs_no, std::min<int64_t>(8 * size, FTotalPageCount - pfs_no));
    if (found != -1) candidate = found;
  }
  return candidate >= 0 && candidate < FTotalPageCount ? static_cast<int32_t>(candidate) : -1;
}

// Bit indexes count from pfs_no, so index i stands for page pfs_no + i; the scan stops at limit.
int64_t TORBDatabaseFreeSpaceManager::FirstFreeUnreserved(const uint8_t* bits, int64_t pfs_no, int64_t limit) {
  int64_t index = 0;
  while (index < limit) {
    const uint8_t byte = bits[index / 8];
    // Whole bytes of used pages are skipped eight bits at a time.
    if (byte == 0xFF) {
      index = (index / 8 + 1) * 8;
      continue;
    }
    if (byte & (1u << (index % 8))) {
      ++index;
      continue;
    }
    // Example: bits[0] = 0xFF and bits[1] = 0x03 jump to index 8, step past 8 and 9, and stop at
    // 10.
    const int64_t page_no = pfs_no + index;
    const int64_t next = NextUnreserved(page_no);
    if (next == page_no) return page_no;
    // When that page is reserved, the scan resumes at the next unreserved number; this can pass
    // limit and end the loop.
    index = next - pfs_no;
  }
  return -1;
}

// Scans the PFS pages from the last one backwards, each from its high bit down, so the first set
// bit found is the highest used page.
int32_t TORBDatabaseFreeSpaceManager::FindLastUsedPageNo() {
  assert(HoldsHeaderLock());
  if (FLastUsedPageNo == -1) return -1;
  const int64_t size = LPageManager->GetPageDataSize();
  for (int64_t pos = GetLastPfsPagePosition(); pos >= 0; --pos) {
    const int64_t pfs_no = PfsPageNoForPfsPagePosition(pos);
    const TORBPage* pfs = ReadPage(pfs_no, kPageTypePFS, 30432);
    const uint8_t* bits = pfs->GetPageData();
    for (int64_t i = size - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int b = 7; b >= 0; --b) {
        if ((bits[i] & (1u << b)) == 0) continue;
        const int64_t page_no = pfs_no + 8 * i + b;
        // Map pages have their bits set but do not count as used data pages.
        if (!IsPagePfsOrEam(page_no)) return static_cast<int32_t>(page_no);
      }
    }
  }
  return -1;
}

// Grows the file so page_no exists, then formats and records the map pages the new range needs.
void TORBDatabaseFreeSpaceManager::GrowToHold(int64_t page_no) {
  assert(HoldsHeaderLock());
  const bool empty = FLastUsedPageNo == -1;
  // -1 makes formatting start at position 0 for an empty file.
  const int64_t old_last_pfs = empty ? -1 : GetLastPfsPagePosition();
  const int64_t old_last_eam = empty ? -1 : GetLastEamPagePosition();

  int64_t step = GetAddPagesStep();
  // Example: a total of 1000 and a step of 100 cannot hold page 1500, so the step becomes 501 and
  // the total 1501.
  if (page_no >= FTotalPageCount + step) step = page_no - FTotalPageCount + 1;
  while (IsPagePfsOrEam(FTotalPageCount + step - 1)) ++step;  // never end the file with a map page
  // Pages are numbered in int32, so a total above INT32_MAX raises 30430 before the file is
  // changed.
  if (FTotalPageCount + step > INT32_MAX) RaiseORB(30430, kNotAddressed, {FTotalPageCount + step - 1, FTotalPageCount});

  LPageManager->ExtendFile(static_cast<int32_t>(step));
  // The total is taken back from the header, as ExtendFile sets it there.
  FTotalPageCount = LPageManager->GetDbHeader().TotalPageCount;
  FHeaderStale = true;

  const int64_t new_last_pfs = GetLastPfsPagePosition();
  const int64_t new_last_eam = GetLastEamPagePosition();
  // PFS pages are formatted before EAM pages, so the PFS bits of the new EAM pages can be set
  // below.
  for (int64_t pos = old_last_pfs + 1; pos <= new_last_pfs; ++pos) {
    FormatMapPage(PfsPageNoForPfsPagePosition(pos), kPageTypePFS);
  }
  for (int64_t pos = old_last_eam + 1; pos <= new_last_eam; ++pos) {
    FormatMapPage(EamPageNoForEamPagePosition(pos), kPageTypeEAM);
  }
  // Map pages past the last used page are not read for usage: the page
  // being added makes the new ones count.
  if (page_no > FLastUsedPageNo) FLastUsedPageNo = static_cast<int32_t>(page_no);
  // Every new EAM page is marked used in the PFS page covering it.
  for (int64_t pos = old_last_eam + 1; pos <= new_last_eam; ++pos) {
    SetPageUsageToPFS(static_cast<int32_t>(EamPageNoForEamPagePosition(pos)), true);
  }
  // New PFS pages got their bit from FormatMapPage; here the EAM codes of their extents are
  // updated.
  for (int64_t pos = old_last_pfs + 1; pos <= new_last_pfs; ++pos) {
    SetPageUsageToEAM(static_cast<int32_t>(PfsPageNoForPfsPagePosition(pos)));
  }
}

// Cuts the unused tail only in whole multiples of GetDelPagesStep.
void TORBDatabaseFreeSpaceManager::TruncateFile() {
  assert(HoldsHeaderLock());
  const int64_t step = GetDelPagesStep();
  // Example: 1000 pages, last used 700 and a step of 100 give a tail of 299, of which 200 pages
  // are cut, leaving 800.
  const int64_t tail = static_cast<int64_t>(FTotalPageCount) - FLastUsedPageNo - 1;
  if (tail < step) return;
  int64_t new_total = FTotalPageCount - tail / step * step;
  // The file never ends with a map page: growth assumes that the map pages
  // of every range it already covers exist.
  while (new_total > 0 && IsPagePfsOrEam(new_total - 1)) --new_total;
  // CutFileTo also updates the maps for the cut.
  CutFileTo(new_total);
}

// Cuts every page after the last used one, whatever the step.
void TORBDatabaseFreeSpaceManager::TruncateToLastUsedPage() {
  UnderHeaderLock(20232, [this] {
    // The last used page is never a map page, so the file keeps ending with
    // an ordinary page.
    const int64_t new_total = static_cast<int64_t>(FLastUsedPageNo) + 1;
    if (new_total < FTotalPageCount) CutFileTo(new_total);
    return 0;
  });
}

// Cuts the file to new_total pages: maps first, then header and file, then the cache.
void TORBDatabaseFreeSpaceManager::CutFileTo(int64_t new_total) {
  assert(HoldsHeaderLock());
  // An EAM page that goes while the PFS page holding its bit stays is
  // marked free there, so that it can be formatted again later.
  for (int64_t pos = new_total / FEAMPage_PagesAddressed; pos <= GetLastEamPagePosition(); ++pos) {
    // Only an EAM page past the new end whose PFS page stays inside the file needs its bit
    // cleared.
    const int64_t eam_no = EamPageNoForEamPagePosition(pos);
    if (eam_no >= new_total && eam_no < FTotalPageCount && PfsPageNoForPageNo(eam_no) < new_total) {
      SetPageUsageToPFS(static_cast<int32_t>(eam_no), false);
    }
  }
  // The header gets the last used page before the page manager truncates the file.
  LPageManager->DBHeader().LastUsedPageNo = FLastUsedPageNo;
  LPageManager->TruncateFile(static_cast<int32_t>(FTotalPageCount - new_total));
  FTotalPageCount = LPageManager->GetDbHeader().TotalPageCount;
  // Pages cut from the file leave the cache, so no later flush writes them.
  DropMapsFrom(FTotalPageCount);
}

}  // namespace orb
