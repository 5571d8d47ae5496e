#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/table/page.h"
#include "engine/table/page_manager.h"

namespace orb {

class TORBDiskPageManager;

// Allocation maps of a database file. PFS pages hold one bit per page (1 =
// in use); EAM pages hold two bits per extent of X pages (3 = all in use,
// 1 = some free, 0 = never written). With D data bytes per page, a PFS page
// covers P = 8D pages from its own number on, an EAM page E = 4DX pages.
// The PFS page of range j is page jP; the EAM page of range j is page jE,
// or jE + 1 when jE is a PFS page. With 4096-byte pages and X = 8:
// P = 32448, E = 129792; PFS pages 0, 32448, ..., EAM pages 1, 129793, ...
// A file never ends with a map page.
//
// PFS page (page type 3), stored form:
// | offset | size | type  | meaning                                        |
// |      0 |   40 | bytes | page header (TORBDiskPageHeader), PageType 3   |
// | 40 + i |    1 | uint8 | usage of pages jP + 8i .. jP + 8i + 7: bit b   |
// |        |      |       | (value 1 << b, least significant bit first) is |
// |        |      |       | page jP + 8i + b; 1 = in use, 0 = free         |
// A new PFS page has data byte 0 = 0x01 (the PFS page itself in use), every
// other byte 0.
//
// EAM page (page type 2), stored form:
// | offset | size | type  | meaning                                        |
// |      0 |   40 | bytes | page header (TORBDiskPageHeader), PageType 2   |
// | 40 + i |    1 | uint8 | codes of extents x = 4Dj + 4i + k, k = 0..3:   |
// |        |      |       | bits 2k..2k+1 (lowest pair first) hold extent  |
// |        |      |       | x's code; extent x is pages xX .. xX + X - 1   |
// Codes: 3 every page of the extent in use; 1 at least one page free; 0
// never written; 2 is never stored. A new EAM page has data
// byte 0 = 0x01 (extent 0 of its range marked "some free"), every other
// byte 0; the search skips bytes of 0xFF and looks only at the first other
// byte.
//
// Map pages are never encrypted and are changed under the database header
// lock, so that processes sharing the file allocate one at a time. A shared
// file's map pages are kept only for one locked call, whose changes are on
// disk when it returns. A file opened exclusively keeps them, and the page
// counts of the header, in memory between calls; FlushChanges writes them,
// and the page manager calls it before anything else reaches the file (so
// a page is marked in use on disk before its contents are written).
//
// A session's new page is not marked in use when it is handed out: its
// number is reserved (ReservePage) and marked in use by the commit that
// writes the page (CommitReservedPages), inside that commit's rollback
// journal, which also holds the map pages' and header's old images. So the
// maps and the header's counts on disk only ever change within a journaled
// commit, and a process that dies leaves them exact. A reserved number is
// free in the maps; other opens of a shared file see the reservation
// through a byte lock that the reserving open holds, one byte per page:
// | byte                          | held by                              |
// | kReservationLockOffset + n    | the open that reserved page n, from  |
// |                               | ReservePage until its commit point   |
// |                               | or ReleaseReservation                |
// A process that dies drops its locks, and its reservations with them. A
// reserved number may lie past the file: the commit grows the file to hold
// it (in steps, as for any growth).
//
// On a shared file each reservation costs the header lock and a fresh read
// of the maps. A session that adds many pages before its commit (a long
// transaction) therefore reserves them in runs: when the numbers reserved
// ahead run out, the next search under the header lock reserves a run
// twice as long as the last (up to kMaxReserveRun), each number exactly as
// a single reservation would pick it. The numbers not yet handed out are
// reserved like any other; they are given back, and the run length starts
// at one again, when any session's changes are applied or cancelled (the
// manager is the page manager's deferred work while it holds them), so a
// commit of a few pages reserves no more than it uses.
class TORBDatabaseFreeSpaceManager : private TORBDeferredPageWork {
 public:
  // The longest run of page numbers one search reserves ahead.
  static constexpr int32_t kMaxReserveRun = 64;

  // Lock byte of page 0's reservation; page n's is this + n. Far past any
  // page's own lock bytes, below the share-mode byte.
  static constexpr int64_t kReservationLockOffset = int64_t{1} << 61;

  explicit TORBDatabaseFreeSpaceManager(TORBDiskPageManager* page_manager);
  // Gives the numbers reserved ahead back.
  ~TORBDatabaseFreeSpaceManager() override;
  TORBDatabaseFreeSpaceManager(const TORBDatabaseFreeSpaceManager&) = delete;
  TORBDatabaseFreeSpaceManager& operator=(const TORBDatabaseFreeSpaceManager&) = delete;

  // Whether map pages and counts stay in memory between calls (no other
  // process changes them while this one has the file open).
  bool KeepsMaps() const;

  // A page number for a new page, reserved for this open until
  // CommitReservedPages or ReleaseReservation: free in the maps and
  // reserved by no open, the lowest one the map search finds, else the
  // first past the last used page (maybe past the file). Nothing stored
  // changes (20231 when the header lock cannot be taken).
  int32_t ReservePage();
  // Marks the reserved `pages` in use, growing the file first when one
  // lies past it; the maps and counts are written as any map change is
  // (at once on a shared file). The reservations stay until released.
  // REQUIRES: called by a commit that journals what it overwrites.
  void CommitReservedPages(std::vector<int32_t> pages);
  // Gives a reserved page number back (committed or not).
  void ReleaseReservation(int32_t page_no);
  // Whether this open holds `page_no` reserved.
  bool IsReserved(int64_t page_no) const;
  // One past the highest page number this open holds reserved; 0 when none.
  int32_t ReservedPageLimit() const;
  // A page number now marked in use (the file grows when none is free):
  // ReservePage and CommitReservedPages at once, outside any commit. The
  // page manager's sessions never use it.
  int32_t GetPage();
  // Marks the page free and shrinks the file when enough of its end is free.
  void FreePage(int32_t page_no);
  // 30434 for a map page.
  void CheckPageNoForSystemPages(int32_t page_no) const;
  // Cuts every page after the last used one (20232 when the header lock
  // cannot be taken).
  void TruncateToLastUsedPage();

  int32_t GetAddPagesStep() const;
  int32_t GetDelPagesStep() const { return GetAddPagesStep(); }

  // Placement of map pages (64-bit: page ranges of large page sizes exceed
  // 32 bits).
  bool IsPagePfsOrEam(int64_t page_no) const;
  int64_t PfsPageNoForPageNo(int64_t page_no) const { return page_no / FPFSPage_PagesAddressed * FPFSPage_PagesAddressed; }
  int64_t PfsPageNoForPfsPagePosition(int64_t position) const { return position * FPFSPage_PagesAddressed; }
  int64_t GetLastPfsPagePosition() const;
  int64_t EamPageNoForEamPagePosition(int64_t position) const {
    return CorrectEamPageNo(position * FEAMPage_PagesAddressed);
  }
  int64_t EamPageNoForPageNo(int64_t page_no) const {
    return EamPageNoForEamPagePosition(page_no / FEAMPage_PagesAddressed);
  }
  int64_t EamPageNoToEamPagePosition(int64_t page_no) const { return page_no / FEAMPage_PagesAddressed; }
  int64_t GetLastEamPagePosition() const;
  int64_t GetLastEamPageNo() const { return EamPageNoForEamPagePosition(GetLastEamPagePosition()); }
  int64_t CorrectEamPageNo(int64_t page_no) const {
    return page_no % FPFSPage_PagesAddressed == 0 ? page_no + 1 : page_no;
  }
  // First and last PFS positions covering extent `extent`.
  void PfsPositionsForExtentPosition(int64_t extent, int64_t& first, int64_t& last) const;

  // Whether the PFS marks the page in use (a PFS page past the last used
  // page is not read: everything it covers is free), or this open holds it
  // reserved for a page not yet committed.
  bool GetPageUsageFromPFS(int32_t page_no);

  // Writes the changed map pages, then the header when its page counts
  // changed and `with_header`.
  void FlushChanges(bool with_header);
  // The header is being saved with the current counts.
  void HeaderSaved() { FHeaderStale = false; }
  // Forgets every cached map page, changed ones included: the file was
  // rolled back under them, so that the maps are read afresh.
  void DiscardMaps() {
    DropMaps();
    FKeptMaps = false;
    FHeaderStale = false;
  }

  int32_t GetLastUsedPageNo() const { return FLastUsedPageNo; }
  int32_t GetTotalPageCount() const { return FTotalPageCount; }
  int64_t GetPFSPagesAddressed() const { return FPFSPage_PagesAddressed; }
  int64_t GetEAMPagesAddressed() const { return FEAMPage_PagesAddressed; }
  bool GetSuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool on) { FSuppressDBHeaderErrors = on; }

 private:
  using PagePtr = std::unique_ptr<TORBPage>;

  PagePtr NewPage(int64_t page_no);
  // A map page, read when not cached, with its type checked (`type_error`
  // on mismatch).
  TORBPage* ReadPage(int64_t page_no, uint16_t expected_type, int32_t type_error);
  void MarkDirty(TORBPage* page);
  // This manager's database header lock is taken (UnderHeaderLock).
  bool HoldsHeaderLock() const;
  // Raises kErrReadOnlyAllocation on a file opened for reading only.
  void CheckWritable(int32_t page_no) const;
  void DropMaps();
  // Drops the cache before reading a shared file's maps afresh.
  void ForgetMaps();
  // Drops cached map pages from `first_page_no` on (the file was cut).
  void DropMapsFrom(int64_t first_page_no);
  bool InternalPageUsage(int32_t page_no);

  // The map and count work below REQUIRES: HoldsHeaderLock() (asserted).
  void SetPageUsage(int32_t page_no, bool used);
  void SetPageUsageToPFS(int32_t page_no, bool used);
  void SetPageUsageToEAM(int32_t page_no);
  // A free, unreserved page below the page count, or -1.
  int32_t FindAndReusePage();
  int32_t SearchEamPage(int64_t position);
  // The first clear bit of a PFS page's `bits` whose page (from `pfs_no`)
  // is reserved by no open, among the first `limit` bits; -1 when none.
  int64_t FirstFreeUnreserved(const uint8_t* bits, int64_t pfs_no, int64_t limit);
  // The first page number from `page_no` on that no open holds reserved.
  int64_t NextUnreserved(int64_t page_no);
  int32_t FindLastUsedPageNo();
  // The first page past the last used one that is neither a map page nor
  // reserved.
  int32_t FirstNewPageNo();
  // Grows the file so that it holds `page_no`, formatting the map pages of
  // the new ranges.
  void GrowToHold(int64_t page_no);
  void FormatMapPage(int64_t page_no, uint16_t page_type);
  void TruncateFile();
  // Cuts the file to `new_total` pages, keeping the maps of what stays valid.
  void CutFileTo(int64_t new_total);
  void ReReadPageCountVariables();
  void ReWritePageCountVariables();
  // Runs `body` under the header lock (`lock_error` when not obtained),
  // saving the counts afterwards in every case. With `in_memory` the lock
  // takes no file byte (LockDBHeaderInMemory). REQUIRES for `in_memory`:
  // KeepsMaps().
  template <typename Body>
  auto UnderHeaderLock(int32_t lock_error, Body&& body, bool in_memory = false);

  // Divisibility by a fixed number without a division (every page access
  // asks whether its page is a map page).
  struct TDivisor {
    TDivisor() = default;
    explicit TDivisor(int64_t divisor);
    // n is a multiple of the divisor. REQUIRES: the divisor is not 0.
    bool Divides(int64_t n) const;
    int64_t Divisor = 1;
    // 0 when the divisor does not fit 31 bits: then % decides.
    uint64_t Magic = 0;
  };

  TORBDiskPageManager* LPageManager;
  int64_t FPageCountInExtent;
  int64_t FPFSPage_PagesAddressed;
  int64_t FEAMPage_ExtentsAddressed;
  int64_t FEAMPage_PagesAddressed;
  TDivisor FPfsDivisor;
  TDivisor FEamDivisor;
  int32_t FLastUsedPageNo;
  int32_t FTotalPageCount;
  bool FSuppressDBHeaderErrors = false;
  // The header's page counts on disk lag the ones in memory.
  bool FHeaderStale = false;
  bool FFlushing = false;
  int32_t FLockDepth = 0;
  std::map<int64_t, PagePtr> FMapPages;
  bool FMapsDirty = false;
  // The cache was filled while the maps could be kept between calls.
  bool FKeptMaps = false;
  // Page numbers this open holds reserved: runs start -> end (exclusive),
  // never touching each other.
  std::map<int64_t, int64_t> FReserved;
  // Reserved numbers not handed out yet, the next one last; the length of
  // the next run to reserve.
  std::vector<int32_t> FReservedAhead;
  int32_t FReserveRun = 1;
  bool FRegistered = false;

  // One number as ReservePage picks it, reserved.
  // REQUIRES: the header lock is held.
  int32_t ReserveOne();
  // Up to `run` numbers reserved in one search, the first as ReservePage
  // picks it; at least that one.
  std::vector<int32_t> ReserveRun(int32_t run);
  // Gives the numbers reserved ahead back.
  void ReleaseReservedAhead() noexcept;
  void WriteDeferred(int32_t /*session*/) override { ReleaseReservedAhead(); }
  void DropDeferred(int32_t /*session*/) noexcept override { ReleaseReservedAhead(); }
};

}  // namespace orb
