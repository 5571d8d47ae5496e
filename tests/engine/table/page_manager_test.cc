/*
 * Tests the page manager through a fake storage that records reads, writes and removals and can be
 * told to fail chosen pages. A session's changes stay in private page copies until ApplyChanges
 * writes them in page order and frees removed pages, or CancelChanges drops them and gives back
 * added page numbers. Beyond a byte limit these copies go to a spill file. Meanwhile other
 * sessions read stored pages through a shared least-recently-used cache. Guards take pages and put
 * them back; a page in use belongs to one session, and in multi-user mode a cached page is re-read
 * when its stored stamp changes. TearDown checks that all page memory was returned.
 */
#include "engine/table/page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "tests/support/disk_scratch.h"
#include "engine/table/memory_manager.h"
#include "tests/engine/table/fake_page_manager.h"

namespace orb {
namespace {

using testing::ErrorCodeOf;
using testing::ErrorMessageOf;
using testing::FakePageManager;

// A request for this type checks it against the stored page's type.
constexpr uint16_t kRec = kPageTypeTableRecord;

using testing::RawPageManager;

// Fill writes one byte over all the data, so the first data byte stands for the whole page.
uint8_t Fill(const TORBPage* page) { return page->GetPageData()[0]; }
uint8_t Fill(const TORBPageGuard& page) { return Fill(page.Get()); }

// Only the data area is filled; the header in front of it is left alone.
void Fill(TORBPage* page, uint8_t fill) { std::memset(page->GetPageData(), fill, page->GetPageDataSize()); }

void Modify(TORBPageGuard& page, uint8_t fill) {
  Fill(page.Get(), fill);
  // MarkDirty records the change for the guard's session, making the page one of its pending
  // private pages.
  page.MarkDirty();
}

// Every test checks that the pages it leaves behind are all freed with the
// manager.
class PageManagerTest : public ::testing::Test {
 protected:
  // The baseline is taken before Reset builds a manager, so TearDown compares against the memory
  // in use before any page existed.
  PageManagerTest() : FBaseline(MemoryManager().TotalMemAllocated()) { Reset(); }
  void TearDown() override {
    // The manager has to go first, since destroying it frees the pages still cached or private.
    pm.reset();
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), FBaseline);
  }
  // Capacity is the shared cache size in pages; 1000 leaves enough room that nothing is evicted
  // unless a test shrinks it.
  void Reset(int32_t capacity = 1000) { pm = std::make_unique<FakePageManager>(capacity); }

  // Session `session` changes page `page_no` privately.
  void ChangePrivately(int32_t session, int32_t page_no, uint8_t fill) {
    TORBPageGuard page = pm->GetPageGuard(session, page_no, kRec);
    Modify(page, fill);
  }
  // kPageTypeAny skips the type check, and the temporary guard puts the page back at the end of
  // the statement.
  uint8_t Read(int32_t session, int32_t page_no) { return Fill(pm->GetPageGuard(session, page_no, kPageTypeAny)); }

  std::unique_ptr<FakePageManager> pm;

 private:
  int64_t FBaseline;
};

TEST_F(PageManagerTest, ChangesArePrivateUntilApplied) {
  pm->StorePage(7, kRec, 0x11);
  TORBPageGuard guard = pm->GetPageGuard(1, 7, kRec);
  TORBPage* a = guard.Get();
  Modify(guard, 0x22);
  guard.Release();
  // Once changed, the released page stays with its session instead of joining the shared cache.
  EXPECT_FALSE(pm->Cached(7));
  EXPECT_TRUE(pm->HasPendingChanges(1));

  TORBPageGuard again = pm->GetPageGuard(1, 7, kRec);
  // The session gets back its own private copy, the very same object.
  EXPECT_EQ(again.Get(), a);
  EXPECT_EQ(Fill(again), 0x22);
  again.Release();

  EXPECT_EQ(Read(2, 7), 0x11);
  EXPECT_EQ(pm->StoredFill(7), 0x11);

  pm->ApplyChanges(1);
  EXPECT_EQ(pm->writes, (std::vector<int32_t>{7}));
  EXPECT_EQ(pm->StoredFill(7), 0x22);
  EXPECT_FALSE(pm->HasPendingChanges(1));
  // The written page replaced the copy session 2 had read.
  EXPECT_EQ(pm->CachedPage(7), a);
  EXPECT_FALSE(a->IsDirty());
  EXPECT_EQ(Read(2, 7), 0x22);
  // These are session 1's first access and session 2's first read; the final read came from the
  // cache.
  EXPECT_EQ(pm->reads, (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(pm->SharedPageCount(), 1);
}

TEST_F(PageManagerTest, OldCopyInUseStaysValidUntilPutBack) {
  pm->StorePage(7, kRec, 0x11);
  ChangePrivately(1, 7, 0x22);
  TORBPageGuard old = pm->GetPageGuard(2, 7, kRec);
  pm->ApplyChanges(1);

  EXPECT_EQ(Fill(old), 0x11);
  // The use count is still one, from session 2. The cache now holds the written copy, so the
  // shared count stays 1.
  EXPECT_EQ(old->UseCount(), 1);
  EXPECT_EQ(pm->SharedPageCount(), 1);
  TORBPageGuard fresh = pm->GetPageGuard(2, 7, kRec);
  // A new request gets the written copy, a different object from the old one.
  EXPECT_NE(fresh.Get(), old.Get());
  EXPECT_EQ(Fill(fresh), 0x22);
  fresh.Release();
  old.Release();  // destroyed now
  EXPECT_EQ(pm->SharedPageCount(), 1);
  EXPECT_EQ(Read(2, 7), 0x22);
  EXPECT_EQ(Read(3, 7), 0x22);
}

TEST_F(PageManagerTest, WrittenPageWithoutCacheRoomIsReadBackFromStorage) {
  // A capacity of 1 leaves a single cache slot.
  Reset(1);
  pm->StorePage(7, kRec, 0x11);
  pm->StorePage(8, kRec, 0x08);
  ChangePrivately(1, 7, 0x22);
  Read(2, 7);
  Read(2, 8);  // the cache is full with page 8
  pm->ApplyChanges(1);
  EXPECT_FALSE(pm->Cached(7));
  EXPECT_EQ(pm->SharedPageCount(), 1);
  // With the one slot taken by page 8, the written page 7 was not kept, so reading it fetches the
  // applied bytes from storage.
  EXPECT_EQ(Read(2, 7), 0x22);
}

TEST_F(PageManagerTest, StoredTypeIsCheckedOnRead) {
  pm->StorePage(3, kPageTypeTableIndex, 0x01);
  pm->StorePage(4, kPageTypeTableIndex, 0x01);
  // Requesting the record type for a page stored as an index page raises.
  EXPECT_EQ(ErrorMessageOf([&] { (void)pm->GetPageGuard(1, 3, kRec); }),
            "Invalid page type. Possible data corruption. Expecting type 10, but found 12 - Native error: 20153");
  TORBPageGuard guard = pm->GetPageGuard(1, 3, kPageTypeAny);
  TORBPage* page = guard.Get();
  EXPECT_EQ(page->GetPageType(), kPageTypeTableIndex);
  EXPECT_EQ(page->UseCount(), 1);
  // A cached page is checked as well, in use or idle, and stays usable.
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(1, 3, kRec); }), 20153);
  // The failed request added no use; the count stays at the guard's one.
  EXPECT_EQ(page->UseCount(), 1);
  guard.Release();
  ASSERT_TRUE(pm->Cached(3));
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(2, 3, kRec); }), 20153);
  // Another session's request for the idle cached page fails the same way and leaves the use count
  // at zero.
  EXPECT_EQ(page->UseCount(), 0);
  (void)pm->GetPageGuard(2, 3, kPageTypeTableIndex);

  // With CRC errors ignored, the mismatched page 4 is read without raising.
  pm->SetIgnoreCRCErrors(true);
  (void)pm->GetPageGuard(1, 4, kRec);
  pm->SetIgnoreCRCErrors(false);

  // This manager is headerless with 64-byte pages: its page data starts at the buffer itself, and
  // page 0, stored with type 0, still reads for a record request.
  FakePageManager headerless(1000, 64, 0);
  headerless.StorePage(0, 0, 0x05);
  TORBPageGuard raw = headerless.GetPageGuard(1, 0, kRec);
  EXPECT_EQ(raw->GetPageData(), raw->FPageBuffer);
  EXPECT_EQ(Fill(raw), 0x05);
}

TEST_F(PageManagerTest, UnreadablePageIsNotCached) {
  pm->StorePage(5, kRec, 0x09);
  // failing_reads makes the fake's storage read fail for page 5. The failure leaves no cached
  // copy, so a read after clearing it succeeds.
  pm->failing_reads.insert(5);
  EXPECT_EQ(ErrorMessageOf([&] { (void)pm->GetPageGuard(1, 5, kPageTypeAny); }),
            "Error reading database file page. Page No: 5, type 255 - Native error: 20299");
  EXPECT_FALSE(pm->Cached(5));
  pm->failing_reads.clear();
  EXPECT_EQ(Read(1, 5), 0x09);
  // Page 6 was never stored, and reading it raises the same read error.
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(1, 6, kRec); }), 20299);
  // A negative session id is refused.
  EXPECT_EQ(ErrorMessageOf([&] { (void)pm->GetPageGuard(-1, 5, kRec); }), "Invalid Session ID - Native error: 20186");
}

TEST_F(PageManagerTest, CacheEvictsLeastRecentlyUsed) {
  Reset(3);
  for (int32_t no = 1; no <= 6; ++no) pm->StorePage(no, kRec, static_cast<uint8_t>(no));
  for (int32_t no = 1; no <= 5; ++no) Read(1, no);
  EXPECT_EQ(pm->SharedPageCount(), 3);
  EXPECT_FALSE(pm->Cached(1));
  EXPECT_FALSE(pm->Cached(2));
  // Reading five pages through three slots evicted pages 1 and 2, the oldest.
  EXPECT_TRUE(pm->Cached(3) && pm->Cached(4) && pm->Cached(5));

  Read(2, 3);  // 3 becomes the most recent
  Read(1, 1);  // evicts 4
  EXPECT_TRUE(pm->Cached(5) && pm->Cached(3) && pm->Cached(1));
  EXPECT_FALSE(pm->Cached(4));
  pm->reads.clear();
  Read(1, 3);
  // There was no storage read, because page 3 is still cached.
  EXPECT_TRUE(pm->reads.empty());
}

// A cache of 16 pages or more is trimmed a sixteenth below its capacity
// when it overflows, least recently used idle pages first.
TEST_F(PageManagerTest, LargeCacheTrimsBelowCapacityOldestIdleFirst) {
  Reset(32);
  for (int32_t no = 1; no <= 40; ++no) pm->StorePage(no, kRec, static_cast<uint8_t>(no));
  for (int32_t no = 1; no <= 32; ++no) Read(1, no);
  EXPECT_EQ(pm->SharedPageCount(), 32);
  Read(1, 1);  // 1 becomes the most recent
  Read(1, 33);
  // Page 33 brings the count to 33, over 32, so the cache is trimmed to 32 - 32/16 = 30. The three
  // least recently used idle pages, 2, 3 and 4, go.
  EXPECT_EQ(pm->SharedPageCount(), 30);
  for (int32_t no : {2, 3, 4}) EXPECT_FALSE(pm->Cached(no)) << no;
  for (int32_t no : {1, 5, 32, 33}) EXPECT_TRUE(pm->Cached(no)) << no;

  TORBPageGuard held = pm->GetPageGuard(1, 5, kRec);
  // Pages 34 and 35 fit. Page 36 makes 33 again, and the trim to 30 passes over the held page 5
  // and takes 6, 7 and 8.
  for (int32_t no = 34; no <= 36; ++no) Read(1, no);
  EXPECT_EQ(pm->SharedPageCount(), 30);
  EXPECT_EQ(held.Get(), pm->CachedPage(5));
  for (int32_t no : {6, 7, 8}) EXPECT_FALSE(pm->Cached(no)) << no;
  for (int32_t no : {9, 36}) EXPECT_TRUE(pm->Cached(no)) << no;
  EXPECT_EQ(Fill(held), 5);
}

TEST_F(PageManagerTest, PageInUseIsNeverEvicted) {
  Reset(3);
  for (int32_t no = 1; no <= 7; ++no) pm->StorePage(no, kRec, static_cast<uint8_t>(no));
  TORBPageGuard held = pm->GetPageGuard(1, 1, kRec);
  for (int32_t no = 2; no <= 6; ++no) Read(2, no);
  EXPECT_TRUE(pm->Cached(1));
  EXPECT_EQ(pm->CachedPage(1), held.Get());
  // Page 1 stays while held, so only the two most recently read pages, 5 and 6, share the other
  // slots.
  EXPECT_TRUE(pm->Cached(5) && pm->Cached(6));
  EXPECT_EQ(pm->SharedPageCount(), 3);
  EXPECT_EQ(Fill(held), 1);
  held.Release();
  Read(2, 7);  // evicts 5, the least recently used idle page
  EXPECT_TRUE(pm->Cached(1) && pm->Cached(6) && pm->Cached(7));
  EXPECT_FALSE(pm->Cached(5));

  // Over capacity while everything is in use; trimmed when put back.
  std::vector<TORBPageGuard> all;
  for (int32_t no = 1; no <= 5; ++no) all.push_back(pm->GetPageGuard(1, no, kRec));
  // Rather than drop a page in use, the cache grows past its capacity of 3 to 7 pages.
  EXPECT_EQ(pm->SharedPageCount(), 7);
  for (TORBPageGuard& page : all) page.Release();
  // Putting the pages back trims the cache to 3, keeping the three most recently used: 3, 4 and 5.
  EXPECT_EQ(pm->SharedPageCount(), 3);
  EXPECT_TRUE(pm->Cached(3) && pm->Cached(4) && pm->Cached(5));
}

TEST_F(PageManagerTest, PageInUseBelongsToOneSession) {
  pm->StorePage(7, kRec, 0x01);
  TORBPageGuard a = pm->GetPageGuard(1, 7, kRec);
  TORBPage* page = a.Get();
  // While session 1 holds page 7, session 2 cannot take it.
  EXPECT_EQ(ErrorMessageOf([&] { (void)pm->GetPageGuard(2, 7, kRec); }),
            "Page is used by other session - Native error: 20090");
  // The owning session may take the page again; this adds a use on the same object.
  TORBPageGuard b = pm->GetPageGuard(1, 7, kRec);
  EXPECT_EQ(b.Get(), page);
  EXPECT_EQ(page->UseCount(), 2);
  a.Release();
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(2, 7, kRec); }), 20090);
  b.Release();
  // Once every use is put back, another session may take the page and becomes its owner.
  TORBPageGuard c = pm->GetPageGuard(2, 7, kRec);
  EXPECT_EQ(c.Get(), page);
  EXPECT_EQ(c->SessionID(), 2);
  c.Release();
  c.Release();  // a second put back is ignored
  EXPECT_EQ(page->UseCount(), 0);
}

TEST_F(PageManagerTest, AddedPageIsPrivateDirtyAndTyped) {
  TORBPageGuard page = pm->AddPageGuard(1, kPageTypeTableBlob);
  int32_t no = page.PageNo();
  // The fresh fake hands out number 0 first.
  EXPECT_EQ(no, 0);
  EXPECT_TRUE(page->IsDirty());
  EXPECT_EQ(page->UseCount(), 1);
  EXPECT_FALSE(page->Reloaded());
  TORBDiskPageHeader header = page->ReadHeader();
  EXPECT_EQ(header.PageType, kPageTypeTableBlob);
  // The new state stamp lies in a bounded non-negative range and is kept when the page is written,
  // as checked after apply.
  EXPECT_GE(header.State, 0);
  EXPECT_LT(header.State, 0x3FFFFFFF);
  EXPECT_EQ(header.NextPageNo, -1);
  EXPECT_EQ(header.ObjectID, -1);
  EXPECT_EQ(Fill(page), 0);
  Modify(page, 0x42);
  // Added pages are private like changed ones and stay out of the shared cache.
  EXPECT_FALSE(pm->Cached(no));
  page.Release();
  // The session lists its added page numbers, which cancel hands back.
  EXPECT_EQ(pm->FindSessionInfo(1)->AddedPageNumbers, (std::vector<int32_t>{no}));

  EXPECT_EQ(Read(2, no), 0);  // the stored page, not the private one
  EXPECT_EQ(Read(1, no), 0x42);
  pm->ApplyChanges(1);
  TORBPageGuard stored = pm->GetPageGuard(2, no, kPageTypeTableBlob);
  EXPECT_EQ(Fill(stored), 0x42);
  EXPECT_EQ(stored->GetState(), header.State);
  stored.Release();

  // give_no_number makes the fake fail to allocate a number, and the failed add leaves nothing
  // pending.
  pm->give_no_number = true;
  EXPECT_EQ(ErrorMessageOf([&] { (void)pm->AddPageGuard(1, kRec); }), "Invalid page number - Native error: 20064");
  EXPECT_FALSE(pm->HasPendingChanges(1));
}

// Changed pages beyond the session's limit wait in its spill file: the
// session reads them back as it changed them, other sessions keep reading
// the stored pages, cancel drops them, and apply writes every one in page
// order (a removed one not at all).
TEST_F(PageManagerTest, PrivatePagesBeyondTheLimitWaitInTheSpillFile) {
  pm->SetPrivatePageBytes(16 * pm->GetPageSize());
  // The byte limit is 16 pages' worth, so the session keeps 16 private pages in memory.
  ASSERT_EQ(pm->PrivatePageLimit(), 16);
  constexpr int32_t kPages = 100;
  for (int32_t p = 0; p < kPages; ++p) pm->StorePage(p, kRec, 0x01);
  for (const bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "apply" : "cancel");
    // The cancel pass writes p+3 and the apply pass p+2, so a page left over from the cancelled
    // pass would show in the final check.
    const auto fill = [apply](int32_t p) { return static_cast<uint8_t>(p + (apply ? 2 : 3)); };
    // Pages are changed from the highest number down, so the ascending write order checked after
    // apply comes from apply itself, not from the order of change.
    for (int32_t p = kPages - 1; p >= 0; --p) ChangePrivately(1, p, fill(p));
    const TORBSessionPageInfo* info = pm->FindSessionInfo(1);
    EXPECT_LE(info->DirtyPages.Count(), 17);
    // With at most 17 in memory, at least 83 of the 100 private pages are in the spill file, yet
    // all 100 still count as private.
    EXPECT_GE(TORBPageManager::SpilledPageCount(*info), kPages - 17);
    EXPECT_EQ(pm->PrivatePageNumbers(*info).size(), static_cast<size_t>(kPages));
    for (int32_t p = 0; p < kPages; ++p) {
      EXPECT_EQ(Read(1, p), fill(p)) << p;
      EXPECT_EQ(Read(2, p), 0x01) << p;
    }
    // Reading every page back, spilled ones included, keeps memory within the same bound and
    // writes nothing to storage.
    EXPECT_LE(info->DirtyPages.Count(), 17);
    EXPECT_TRUE(pm->writes.empty());
    if (!apply) {
      pm->CancelChanges(1);
      EXPECT_FALSE(pm->HasPendingChanges(1));
      EXPECT_EQ(Read(1, 60), 0x01);
      continue;
    }
    // Page 50 is removed after it was changed, so apply frees it instead of writing it.
    pm->RemovePage(1, 50);
    pm->ApplyChanges(1);
    std::vector<int32_t> expected;
    for (int32_t p = 0; p < kPages; ++p)
      if (p != 50) expected.push_back(p);
    EXPECT_EQ(pm->writes, expected);
    EXPECT_EQ(pm->removes, (std::vector<int32_t>{50}));
    for (int32_t p : expected) EXPECT_EQ(pm->StoredFill(p), fill(p)) << p;
    EXPECT_FALSE(pm->HasPendingChanges(1));
    EXPECT_EQ(TORBPageManager::SpilledPageCount(*info), 0);
    // Nothing private is left after apply, so this check does not raise.
    pm->CheckNoPrivatePages();
  }
}

TEST_F(PageManagerTest, CancelDropsPrivatePagesAndGivesBackAddedOnes) {
  pm->StorePage(7, kRec, 0x11);
  ChangePrivately(1, 7, 0x22);
  TORBPageGuard added = pm->AddPageGuard(1, kRec);
  int32_t no = added.PageNo();
  Modify(added, 0x33);
  added.Release();
  Read(2, no);  // another session caches the stored page

  pm->CancelChanges(1);
  EXPECT_TRUE(pm->writes.empty());
  EXPECT_EQ(pm->removes, (std::vector<int32_t>{no}));
  // The added page's number is removed from storage and returned to the fake's free numbers, and
  // session 2's cached copy of it is dropped.
  EXPECT_EQ(pm->free_numbers.count(no), 1u);
  EXPECT_FALSE(pm->Cached(no));
  EXPECT_FALSE(pm->HasPendingChanges(1));
  EXPECT_EQ(Read(1, 7), 0x11);
  pm->CancelChanges(1);  // nothing left
  pm->CancelChanges(9);  // unknown session
  // Neither the repeated cancel nor the unknown session removed anything more.
  EXPECT_EQ(pm->removes.size(), 1u);

  TORBPageGuard reused = pm->AddPageGuard(1, kRec);
  EXPECT_EQ(reused.PageNo(), no);
  // The reused number comes back as a fresh, zero-filled page.
  EXPECT_EQ(Fill(reused), 0);
  reused.Release();
  pm->CancelChanges(1);
}

TEST_F(PageManagerTest, ApplyFreesRemovedPagesAndDropsEveryCopy) {
  pm->StorePage(4, kRec, 0x04);
  pm->StorePage(5, kRec, 0x05);
  ChangePrivately(1, 4, 0x44);
  Read(2, 4);
  Read(2, 5);
  EXPECT_TRUE(pm->Cached(4));
  pm->RemovePage(1, 4);
  // Removing page 4 twice records it once, as the removes list shows.
  pm->RemovePage(1, 4);
  pm->RemovePage(1, 5);
  EXPECT_EQ(pm->StoredFill(4), 0x04);  // nothing freed before apply

  pm->ApplyChanges(1);
  EXPECT_TRUE(pm->writes.empty());  // a removed page is not written
  EXPECT_EQ(pm->removes, (std::vector<int32_t>{4, 5}));
  // Apply drops the removed pages from the cache too, including the page session 1 had changed and
  // session 2 had read.
  EXPECT_FALSE(pm->Cached(4));
  EXPECT_FALSE(pm->Cached(5));
  EXPECT_FALSE(pm->HasPendingChanges(1));
  // Reading a freed page afterwards raises the read error.
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(1, 4, kRec); }), 20299);
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(2, 5, kRec); }), 20299);
}

TEST_F(PageManagerTest, RemovedPageInUseByOtherSessionStaysValidUntilPutBack) {
  pm->StorePage(4, kRec, 0x04);
  TORBPageGuard held = pm->GetPageGuard(2, 4, kRec);
  pm->RemovePage(1, 4);
  pm->ApplyChanges(1);
  EXPECT_FALSE(pm->Cached(4));
  // The removed page stays readable in session 2's hands until put back.
  EXPECT_EQ(Fill(held), 0x04);
  held.Release();
}

TEST_F(PageManagerTest, FailedWriteFreesNothing) {
  pm->StorePage(1, kRec, 0x01);
  pm->StorePage(2, kRec, 0x02);
  pm->StorePage(3, kRec, 0x03);
  ChangePrivately(1, 1, 0x11);
  ChangePrivately(1, 3, 0x33);
  pm->RemovePage(1, 2);
  pm->failing_writes.insert(3);
  // The write fails at page 3 after page 1 was written, and the removal of page 2 is not done.
  EXPECT_EQ(ErrorCodeOf([&] { pm->ApplyChanges(1); }), FakePageManager::kWriteFailure);
  EXPECT_EQ(pm->writes, (std::vector<int32_t>{1}));
  EXPECT_TRUE(pm->removes.empty());
  EXPECT_EQ(pm->StoredFill(2), 0x02);
  EXPECT_TRUE(pm->HasPendingChanges(1));
  EXPECT_EQ(Read(1, 3), 0x33);  // still private
  EXPECT_EQ(Read(2, 1), 0x11);  // already written

  pm->failing_writes.clear();
  pm->ApplyChanges(1);
  // The retry writes only page 3; page 1, already written, is no longer pending.
  EXPECT_EQ(pm->writes, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(pm->removes, (std::vector<int32_t>{2}));
  EXPECT_EQ(pm->StoredFill(3), 0x33);
}

TEST_F(PageManagerTest, ApplyWhileHoldingSharedPageWritesNothing) {
  pm->StorePage(1, kRec, 0x01);
  pm->StorePage(2, kRec, 0x02);
  ChangePrivately(1, 1, 0x11);
  pm->RemovePage(1, 2);
  TORBPageGuard held = pm->GetPageGuard(1, 2, kRec);
  // Session 1 still holds page 2, so apply refuses before writing or removing anything.
  EXPECT_EQ(ErrorMessageOf([&] { pm->ApplyChanges(1); }), "Some session pages not released - Native error: 20152");
  EXPECT_TRUE(pm->writes.empty());
  EXPECT_TRUE(pm->removes.empty());
  held.Release();
  pm->ApplyChanges(1);
  EXPECT_EQ(pm->writes, (std::vector<int32_t>{1}));
  EXPECT_EQ(pm->removes, (std::vector<int32_t>{2}));
  pm->ApplyChanges(5);  // unknown session: nothing to do
}

TEST_F(PageManagerTest, BadPrivatePagesStopApplyAndCancel) {
  struct Case {
    bool apply;
    bool in_use;
    int32_t code;
    const char* message;
  };
  // The four cases cover apply and cancel, each with a private page that is either still in use or
  // released and then marked clean.
  for (Case c : {Case{true, true, 20086, "Cannot write used page"}, Case{true, false, 20085, "Invalid page"},
                 Case{false, true, 20088, "Cannot remove used page"},
                 Case{false, false, 20087, "Invalid index page"}}) {
    SCOPED_TRACE(c.code);
    Reset();
    pm->StorePage(1, kRec, 0x01);
    pm->StorePage(2, kRec, 0x02);
    ChangePrivately(1, 1, 0x11);
    ChangePrivately(1, 2, 0x22);
    TORBPageGuard bad = pm->GetPageGuard(1, 2, kRec);
    if (!c.in_use) {
      bad.Release();
      // Marking the released private page clean is the invalid case; holding it in use is the
      // other.
      pm->MarkPrivatePageClean(1, 2);
    }
    auto op = [&] { c.apply ? pm->ApplyChanges(1) : pm->CancelChanges(1); };
    EXPECT_EQ(ErrorMessageOf(op), std::string(c.message) + " - Native error: " + std::to_string(c.code));
    EXPECT_TRUE(pm->writes.empty());
    EXPECT_TRUE(pm->removes.empty());
    EXPECT_EQ(Read(1, 1), 0x11);  // nothing dropped either
    if (c.in_use) {
      bad.Release();
    } else {
      // Marking the page dirty again through a fresh guard makes it valid, so the second call goes
      // through.
      pm->GetPageGuard(1, 2, kRec).MarkDirty();
    }
    op();
    EXPECT_FALSE(pm->HasPendingChanges(1));
  }
}

TEST_F(PageManagerTest, UncommittedPagesAreReportedOnRequestNotOnDestruction) {
  pm->StorePage(1, kRec, 0x01);
  pm->CheckNoPrivatePages();
  ChangePrivately(1, 1, 0x11);
  (void)pm->AddPageGuard(2, kRec);
  // Both session 1's changed page and session 2's added page are still private.
  EXPECT_EQ(ErrorMessageOf([&] { pm->CheckNoPrivatePages(); }),
            "Cannot free non-committed pages - Native error: 20097");
  pm->ApplyChanges(1);
  // After session 1 applies, session 2's added page alone still makes the check raise.
  EXPECT_EQ(ErrorCodeOf([&] { pm->CheckNoPrivatePages(); }), 20097);
  // Session 2's page is destroyed silently with the manager (TearDown checks
  // that its buffer was freed).
}

TEST_F(PageManagerTest, PageStillInUseIsDestroyedWithItsManager) {
  auto raw = std::make_unique<RawPageManager>();
  raw->StorePage(1, kRec, 0x01);
  // The page is taken without a guard and never put back.
  raw->GetPage(3, 1, kRec);
  raw.reset();  // TearDown checks that its buffer was freed
}

TEST_F(PageManagerTest, MultiUserCacheFollowsStoredStamp) {
  pm->multi_user = true;
  pm->StorePage(1, kRec, 0x11, 5);
  Read(1, 1);

  pm->StorePage(1, kRec, 0x33, 6);  // another process rewrote the page
  // Passing false skips the stamp check, so the cached copy comes back without reading the stored
  // state.
  TORBPageGuard page = pm->GetPageGuard(1, 1, kRec, false);
  EXPECT_EQ(Fill(page), 0x11);
  EXPECT_TRUE(pm->state_reads.empty());
  page.Release();

  // Passing true reads the stored state; the stamp went from 5 to 6, so the page is re-read and
  // flagged as reloaded.
  page = pm->GetPageGuard(1, 1, kRec, true);
  EXPECT_EQ(Fill(page), 0x33);
  EXPECT_EQ(page->GetState(), 6);
  EXPECT_TRUE(page->Reloaded());
  TORBPage* reloaded = page.Get();
  page.Release();
  // The reloaded flag is cleared when the page is put back.
  EXPECT_FALSE(reloaded->Reloaded());

  pm->reads.clear();
  page = pm->GetPageGuard(1, 1, kRec);  // stamp unchanged: no read
  EXPECT_TRUE(pm->reads.empty());
  EXPECT_FALSE(page->Reloaded());
  // Two state reads were made, one by each checked request.
  EXPECT_EQ(pm->state_reads.size(), 2u);
  page.Release();

  pm->StorePage(1, kRec, 0x44, kInvalidPageState);  // removed by another process
  page = pm->GetPageGuard(1, 1, kRec);
  // A stamp that marks the page removed goes into the cached page's state, but its bytes are not
  // re-read.
  EXPECT_EQ(Fill(page), 0x33);
  EXPECT_EQ(page->GetState(), kInvalidPageState);

  // Never re-read under its user.
  pm->StorePage(1, kRec, 0x55, 9);
  TORBPageGuard second = pm->GetPageGuard(1, 1, kRec);
  EXPECT_EQ(second.Get(), page.Get());
  EXPECT_EQ(Fill(second), 0x33);
  second.Release();
  page.Release();

  pm->safe_not_to_sync = true;
  // With safe_not_to_sync set, the cached 0x33 is returned without checking the stamp.
  EXPECT_EQ(Read(1, 1), 0x33);
  pm->safe_not_to_sync = false;
  EXPECT_EQ(Read(1, 1), 0x55);

  pm->StorePage(1, kRec, 0x66, 10);
  pm->failing_reads.insert(1);
  EXPECT_EQ(ErrorCodeOf([&] { (void)pm->GetPageGuard(1, 1, kRec); }), 20299);
  // A re-read that fails removes the stale cached page as well.
  EXPECT_FALSE(pm->Cached(1));
}

// A storage read that raises part way through, as a damaged encrypted page
// does after its bytes were read into the buffer.
class RaisingReadPageManager : public FakePageManager {
 public:
  // The error code raised for pages listed in damaged.
  static constexpr int32_t kDamaged = 99002;
  std::set<int32_t> damaged;

 protected:
  bool InternalReadPage(TORBPage& page) override {
    const bool ok = FakePageManager::InternalReadPage(page);
    if (ok && damaged.count(page.PageNo())) {
      // Eight bytes are overwritten before the raise, so the buffer is half-changed when the
      // exception leaves.
      std::memset(page.GetPageData(), 0xEE, 8);  // half-processed bytes
      RaiseORB(kDamaged, "damaged page");
    }
    return ok;
  }
};

TEST_F(PageManagerTest, FailedRereadLeavesNoPageInTheCache) {
  RaisingReadPageManager m;
  m.multi_user = true;
  m.StorePage(1, kRec, 0x11, 5);
  (void)m.GetPageGuard(1, 1, kRec);
  ASSERT_TRUE(m.Cached(1));

  m.StorePage(1, kRec, 0x22, 6);  // rewritten by another process, damaged
  m.damaged.insert(1);
  // Each attempt fails the same way and leaves no copy in the cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(ErrorCodeOf([&] { (void)m.GetPageGuard(1, 1, kRec); }), RaisingReadPageManager::kDamaged);
    EXPECT_FALSE(m.Cached(1));
  }
  m.damaged.clear();
  // Once the damage is cleared, the rewritten bytes are read.
  EXPECT_EQ(Fill(m.GetPageGuard(1, 1, kRec)), 0x22);
}

TEST_F(PageManagerTest, SingleUserCacheIsNotSynchronised) {
  pm->StorePage(1, kRec, 0x11, 5);
  Read(1, 1);
  pm->StorePage(1, kRec, 0x22, 6);
  // In single-user mode the stamp is never read, so the old copy is returned.
  EXPECT_EQ(Read(1, 1), 0x11);
  EXPECT_TRUE(pm->state_reads.empty());
}

TEST_F(PageManagerTest, PageBuffer) {
  TORBPage page(pm.get());
  EXPECT_EQ(ErrorMessageOf([&] { page.EnlargePageBuffer(256); }),
            "Invalid page buffer. Buffer is Nil - Native error: 20038");
  page.AllocPageBuffer();
  // The page size is 128: a 40-byte header followed by 88 data bytes.
  EXPECT_EQ(MemoryManager().GetMemoryBufferSize(page.FPageBuffer), 128u);
  EXPECT_EQ(page.ReadHeader(), TORBDiskPageHeader{});
  EXPECT_EQ(page.GetPageData(), page.FPageBuffer + 40);
  EXPECT_EQ(page.GetPageDataSize(), 88);
  for (int i = 0; i < 88; ++i) ASSERT_EQ(page.GetPageData()[i], 0);

  Fill(&page, 0x7E);
  // Shrinking the buffer below its current 128 bytes raises.
  EXPECT_EQ(ErrorMessageOf([&] { page.EnlargePageBuffer(127); }), "Invalid page modification - Native error: 20039");
  // Growing to 200 keeps the old bytes and zeroes the 72 new ones.
  page.EnlargePageBuffer(200);
  EXPECT_EQ(MemoryManager().GetMemoryBufferSize(page.FPageBuffer), 200u);
  EXPECT_EQ(page.FPageBuffer[127], 0x7E);
  for (int i = 128; i < 200; ++i) ASSERT_EQ(page.FPageBuffer[i], 0);
  page.ClearPageBuffer();
  // The first 128 bytes are checked to be zero after the clear.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(page.FPageBuffer[i], 0);

  // A borrowed buffer is copied into an own one and left untouched.
  uint8_t borrowed[128];
  std::memset(borrowed, 0x5A, sizeof borrowed);
  TORBPage view(pm.get());
  view.FPageBuffer = borrowed;
  view.FOwnBuffer = false;
  view.EnlargePageBuffer(256);
  EXPECT_TRUE(view.FOwnBuffer);
  EXPECT_NE(view.FPageBuffer, borrowed);
  EXPECT_EQ(std::memcmp(view.FPageBuffer, borrowed, 128), 0);
  for (int i = 128; i < 256; ++i) ASSERT_EQ(view.FPageBuffer[i], 0);
  EXPECT_EQ(borrowed[0], 0x5A);

  TORBPage other(pm.get());
  other.FPageBuffer = borrowed;
  other.FOwnBuffer = false;
  other.FreeAndNilPageBuffer();  // forgets, does not free
  EXPECT_EQ(other.FPageBuffer, nullptr);

  FakePageManager headerless(1000, 64, 0);
  TORBPage raw(&headerless);
  raw.AllocPageBuffer();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(raw.FPageBuffer[i], 0);
  // With no header, all 64 bytes of the page are data.
  EXPECT_EQ(raw.GetPageDataSize(), 64);

  // The controller reports the page's size, data, dirty flag and manager as they are.
  TORBPageController controller(&page);
  EXPECT_FALSE(controller.IsDirty());
  EXPECT_EQ(controller.PageSize(), 128);
  EXPECT_EQ(controller.PageData(), page.FPageBuffer + 40);
  EXPECT_EQ(controller.PageManager(), pm.get());
}

TEST_F(PageManagerTest, TableStatesPerSession) {
  TORBPage page(pm.get());
  int32_t state = -1;
  // No state was set yet, so the lookup fails.
  EXPECT_FALSE(page.GetTableState(-2, state));
  page.SetTableState(3, 42);
  EXPECT_TRUE(page.GetTableState(3, state));
  EXPECT_EQ(state, 42);
  // Setting session 3 grew the array, but slot 0 was never assigned.
  EXPECT_FALSE(page.GetTableState(0, state));  // grown, not assigned
  EXPECT_FALSE(page.GetTableState(4, state));  // beyond the array
  page.SetTableState(-2, 7);
  EXPECT_TRUE(page.GetTableState(-2, state));
  EXPECT_EQ(state, 7);
  // Sessions -2 through 3 span six slots.
  EXPECT_EQ(page.TableStateCount(), 6u);
}

}  // namespace
}  // namespace orb
