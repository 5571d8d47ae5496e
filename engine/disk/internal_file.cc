/*
 * Reads and writes internal files: chains of same-typed pages linked by each page's next-page
 * number, whose first page's data opens with a small header giving the stored size, the decoded
 * size and the compression algorithm. TORBInternalDBTransactedAccessFile goes through a page
 * manager session with page guards, so each change belongs to that session; it resizes the chain
 * to the stored size, compresses on write and decodes on read, keeping recent small decodes in a
 * per-thread cache. TORBInternalDBDirectAccessFile works outside sessions: it lists the chain's
 * pages once at open, then reads, writes and byte-locks file regions by position. Both guard every
 * chain walk against loops.
 */
#include "engine/base/error_codes.h"
#include "engine/disk/internal_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/table/page.h"
#include "engine/table/page_guard.h"
#include "engine/table/page_header.h"
#include "engine/table/page_manager.h"
#include "engine/platform/byte_order.h"

namespace orb {

namespace {

// File positions are counted from the end of this header, so position p lies at chain data offset
// p + kHeaderSize.
constexpr int32_t kHeaderSize = TORBInternalFileHeader::kSize;
// Direct access reads raw page regions, which start with the page header, so its offsets add this.
constexpr int32_t kPageHeaderSize = static_cast<int32_t>(TORBDiskPageHeader::kSize);

// The last few small files this thread decoded, by their stored bytes:
// decoding is a pure function of those bytes, the algorithm and the size
// they decode to, so equal inputs give back the kept output. Table
// definitions are decoded again at every open of a table, nearly always
// from the same bytes.
class TDecodedFiles {
 public:
  // At most this many decodes are kept per thread; past that the least recently used one is
  // replaced.
  static constexpr size_t kEntries = 8;
  // Keep ignores stored inputs above this size and decoded outputs above four times it, which
  // bounds the cache to a few hundred KiB per thread.
  static constexpr size_t kLargestStored = 16 * 1024;

  // Linear search comparing the algorithm, the decoded size and the whole stored byte string; a
  // hit takes a fresh clock value so it counts as recently used. The pointer returned stays valid
  // only until the next Keep on this thread, which may overwrite the slot or reallocate the
  // vector, so callers copy it at once.
  const std::vector<uint8_t>* Find(int32_t algorithm, int64_t decoded_size, const std::vector<uint8_t>& stored) {
    for (TEntry& e : FEntries) {
      if (e.Algorithm == algorithm && e.DecodedSize == decoded_size && e.Stored == stored) {
        e.Used = ++FClock;
        return &e.Decoded;
      }
    }
    return nullptr;
  }

  // Makes no duplicate check: ReadAll calls it only after Find missed for the same key.
  void Keep(int32_t algorithm, int64_t decoded_size, const std::vector<uint8_t>& stored,
            const std::vector<uint8_t>& decoded) {
    if (stored.size() > kLargestStored || decoded.size() > 4 * kLargestStored) return;
    TEntry* slot = nullptr;
    if (FEntries.size() < kEntries) {
      slot = &FEntries.emplace_back();
    } else {
      // Takes the entry with the smallest Used value, the one found or kept longest ago; on a tie
      // the earliest in the vector.
      slot = &*std::min_element(FEntries.begin(), FEntries.end(),
                                [](const TEntry& a, const TEntry& b) { return a.Used < b.Used; });
    }
    slot->Algorithm = algorithm;
    slot->DecodedSize = decoded_size;
    slot->Stored = stored;
    slot->Decoded = decoded;
    // The clock only rises, so the newest entry always holds the largest Used value.
    slot->Used = ++FClock;
  }

 private:
  struct TEntry {
    int32_t Algorithm = 0;
    int64_t DecodedSize = 0;
    std::vector<uint8_t> Stored;
    std::vector<uint8_t> Decoded;
    // Clock value of the entry's last Find hit or Keep.
    uint64_t Used = 0;
  };
  std::vector<TEntry> FEntries;
  uint64_t FClock = 0;
};

// One cache per thread, so Find and Keep need no lock and a pointer from Find is never touched by
// another thread.
TDecodedFiles& DecodedFiles() {
  thread_local TDecodedFiles files;
  return files;
}

// Restores the manager's CRC-error flag.
class IgnoreCRCErrorsScope {
 public:
  // Saves the current flag, then turns CRC errors off; the destructor restores the saved value, so
  // nested scopes and exceptions leave the flag as it was.
  explicit IgnoreCRCErrorsScope(TORBPageManager* manager)
      : FManager(manager), FPrevious(manager->GetIgnoreCRCErrors()) {
    FManager->SetIgnoreCRCErrors(true);
  }
  ~IgnoreCRCErrorsScope() { FManager->SetIgnoreCRCErrors(FPrevious); }
  IgnoreCRCErrorsScope(const IgnoreCRCErrorsScope&) = delete;
  IgnoreCRCErrorsScope& operator=(const IgnoreCRCErrorsScope&) = delete;

 private:
  TORBPageManager* FManager;
  bool FPrevious;
};

// Tracks the pages a chain walk has visited, so that a damaged chain that
// loops is seen as ending.
class ChainGuard {
 public:
  // True when `page_no` can be the next page: a page number not seen yet.
  bool Enter(int32_t page_no) { return page_no >= 0 && FSeen.insert(page_no).second; }

 private:
  // Every page number entered so far; a repeat means the chain loops.
  std::unordered_set<int32_t> FSeen;
};

// Reports the header's fields with the start page, for both damaged stored headers and invalid
// sizes passed in.
[[noreturn]] void RaiseDamagedHeader(int32_t start_page, const TORBInternalFileHeader& h) {
  RaiseORB(kErrInternalFileHeader,
           "Invalid internal file header. Probably database is corrupted and needs repair. StartPageNo=%d, "
           "StoredSize=%d, Size=%d, Algorithm=%d",
           {start_page, h.StoredSize, h.UncompressedSize, static_cast<int>(h.Algorithm)});
}

}  // namespace

// Stored form: byte 0 the header length, bytes 1..4 StoredSize and 5..8 UncompressedSize as
// little-endian int32, byte 9 the algorithm, whatever the host's byte order.
void TORBInternalFileHeader::SaveTo(uint8_t* dst) const {
  StoreU8(dst, HeaderLength);
  StoreI32LE(dst + 1, StoredSize);
  StoreI32LE(dst + 5, UncompressedSize);
  StoreU8(dst + 9, Algorithm);
}

// Only decodes; ReadHeader is where the fields are checked.
TORBInternalFileHeader TORBInternalFileHeader::LoadFrom(const uint8_t* src) {
  TORBInternalFileHeader h;
  h.HeaderLength = LoadU8(src);
  h.StoredSize = LoadI32LE(src + 1);
  h.UncompressedSize = LoadI32LE(src + 5);
  h.Algorithm = LoadU8(src + 9);
  return h;
}

// Pages needed for `size` stored bytes after the header, rounded up. With 100 data bytes per page
// and a 10-byte header, size 90 gives (90 + 10 + 99) / 100 = 1 page and size 91 gives 2. A
// negative size counts as 0; a page too small to hold the header raises 20301.
int32_t InternalFilePageCount(int64_t size, int32_t data_size) {
  if (size < 0) size = 0;
  if (data_size <= kHeaderSize) RaiseORB(20301, "Invalid page number");
  return static_cast<int32_t>((size + kHeaderSize + data_size - 1) / data_size);
}

// ---------------------------------------------------------------------------
// Transacted access

TORBInternalDBTransactedAccessFile::TORBInternalDBTransactedAccessFile(TORBPageManager* page_manager,
                                                                       uint16_t page_type)
    : LPageManager(page_manager), FPageTypeID(page_type) {}

// A start page of -1 marks the file as closed.
void TORBInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  if (FStartPageNo == -1) {
    RaiseORB(30389, "Cannot perform this operation (%s) on closed internal file", {operation});
  }
}

// The new page is added through `session`, so it becomes part of that session's changes, holding a
// default-constructed header.
void TORBInternalDBTransactedAccessFile::CreateFile(int32_t session) {
  if (FStartPageNo != -1) {
    RaiseORB(30383, "Cannot create internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  }
  TORBPageGuard page = LPageManager->AddPageGuard(session, FPageTypeID);
  TORBInternalFileHeader().SaveTo(page->GetPageData());
  page.MarkDirty();
  // The start page is set only after the header is written, so a failure leaves the object closed.
  FStartPageNo = page.PageNo();
}

// Nothing is read here; a bad start page is found at the first access. -1 keeps the current start
// page.
void TORBInternalDBTransactedAccessFile::OpenFile(int32_t first_page) {
  if (first_page != -1) FStartPageNo = first_page;
}

// Collects the whole chain before removing any page, so every next-page number is read from a page
// that still exists.
void TORBInternalDBTransactedAccessFile::DeleteFile(int32_t session, int32_t first_page) {
  if (first_page == -1) {
    CheckOpened("DeleteFile");
    first_page = FStartPageNo;
  }
  std::vector<int32_t> pages;
  ChainGuard guard;
  // Stops at the chain's end or at the first page seen twice.
  for (int32_t page_no = first_page; page_no != -1 && guard.Enter(page_no);) {
    pages.push_back(page_no);
    TORBPageGuard page = LPageManager->GetPageGuard(session, page_no, FPageTypeID);
    page_no = page->GetNextPageNo();
  }
  for (int32_t page_no : pages) LPageManager->RemovePage(session, page_no);
  FStartPageNo = -1;
}

// Rejects a header whose length field differs from kHeaderSize, with a negative size, with an
// unknown algorithm, plain but with differing sizes, or compressed with no stored bytes yet a
// nonzero decoded size. `file_was_changed` reports whether the page was reloaded for this read.
TORBInternalFileHeader TORBInternalDBTransactedAccessFile::ReadHeader(int32_t session, bool synchronize_allowed,
                                                                      bool* file_was_changed) {
  TORBPageGuard page = LPageManager->GetPageGuard(session, FStartPageNo, FPageTypeID, synchronize_allowed);
  if (file_was_changed != nullptr) *file_was_changed = page->Reloaded();
  const TORBInternalFileHeader h = TORBInternalFileHeader::LoadFrom(page->GetPageData());
  if (h.HeaderLength != kHeaderSize || h.StoredSize < 0 || h.UncompressedSize < 0 || h.Algorithm > acaPPM ||
      (h.Algorithm == acaNone && h.StoredSize != h.UncompressedSize) ||
      (h.Algorithm != acaNone && h.StoredSize == 0 && h.UncompressedSize != 0)) {
    RaiseDamagedHeader(FStartPageNo, h);
  }
  return h;
}

void TORBInternalDBTransactedAccessFile::GetFileSize(int32_t session, int32_t& stored_size,
                                                     int32_t& uncompressed_size,
                                                     TORBCompressionAlgorithm& algorithm, bool& file_was_changed,
                                                     bool synchronize_allowed) {
  CheckOpened("GetSize");
  const TORBInternalFileHeader h = ReadHeader(session, synchronize_allowed, &file_was_changed);
  stored_size = h.StoredSize;
  uncompressed_size = h.UncompressedSize;
  algorithm = static_cast<TORBCompressionAlgorithm>(h.Algorithm);
}

// The decoded size, which is what ReadFile may ask for.
int32_t TORBInternalDBTransactedAccessFile::GetSize(int32_t session) {
  CheckOpened("GetSize");
  return ReadHeader(session, true, nullptr).UncompressedSize;
}

int32_t TORBInternalDBTransactedAccessFile::GetPageCountForDataSize(int64_t size) const {
  return InternalFilePageCount(size, LPageManager->GetPageDataSize());
}

// Maps a file position to a chain index and a data offset: with 100 data bytes per page and a
// 10-byte header, position 95 becomes 105, index 1, offset 5. The index counts pages along the
// chain; GoToPage turns it into a page number.
void TORBInternalDBTransactedAccessFile::GetPageNoAndOffsetForPosition(int64_t position, int32_t& index,
                                                                       int32_t& offset) const {
  const int64_t data_size = LPageManager->GetPageDataSize();
  index = static_cast<int32_t>((position + kHeaderSize) / data_size);
  offset = static_cast<int32_t>((position + kHeaderSize) % data_size);
}

// Follows `index` next-page links from the start page; index 0 returns the start page without
// reading it. A chain that ends or loops first raises 20300 naming the page it failed to reach.
int32_t TORBInternalDBTransactedAccessFile::GoToPage(int32_t session, int32_t index) {
  CheckOpened("GoToPage");
  ChainGuard guard;
  int32_t page_no = FStartPageNo;
  guard.Enter(page_no);
  for (int32_t i = 0; i < index; ++i) {
    TORBPageGuard page = LPageManager->GetPageGuard(session, page_no, FPageTypeID);
    page_no = page->GetNextPageNo();
    if (page_no == -1 || !guard.Enter(page_no)) {
      RaiseORB(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
               {i + 1});
    }
  }
  return page_no;
}

// Resizes the chain to the page count of `stored_size`, then writes the new header; the data bytes
// themselves are left as they were.
void TORBInternalDBTransactedAccessFile::SetFileSize(int32_t session, int32_t stored_size,
                                                     int32_t uncompressed_size, TORBCompressionAlgorithm algorithm) {
  CheckOpened("SetSize");
  // Negative sizes are reported as a damaged header with the values given.
  if (stored_size < 0 || uncompressed_size < 0) {
    TORBInternalFileHeader h;
    h.StoredSize = stored_size;
    h.UncompressedSize = uncompressed_size;
    h.Algorithm = algorithm;
    RaiseDamagedHeader(FStartPageNo, h);
  }
  int32_t old_stored;
  {
    // The old size is read without ReadHeader's checks, so a file whose header is damaged can
    // still be rewritten.
    TORBPageGuard first = LPageManager->GetPageGuard(session, FStartPageNo, FPageTypeID);
    old_stored = TORBInternalFileHeader::LoadFrom(first->GetPageData()).StoredSize;
  }
  // A negative old size is taken as equal to the new one: the counts match and the chain is left
  // as it is.
  if (old_stored < 0) old_stored = stored_size;
  // Counts come from stored sizes because the chain holds the stored, possibly compressed, bytes.
  const int32_t old_count = GetPageCountForDataSize(old_stored);
  const int32_t new_count = GetPageCountForDataSize(stored_size);

  if (new_count > old_count) {
    // Append after the current last page.
    int32_t last_no = GoToPage(session, old_count - 1);
    for (int32_t i = old_count; i < new_count; ++i) {
      // The previous page is fetched again on each pass because its guard ends with the iteration;
      // each new page is linked to its predecessor.
      TORBPageGuard last = LPageManager->GetPageGuard(session, last_no, FPageTypeID);
      TORBPageGuard added = LPageManager->AddPageGuard(session, FPageTypeID);
      last->SetNextPageNo(added.PageNo());
      last.MarkDirty();
      last_no = added.PageNo();
    }
  } else if (new_count < old_count) {
    // Cut the chain after the new last page and free the pages beyond it.
    const int32_t last_no = GoToPage(session, new_count - 1);
    int32_t next_no;
    {
      TORBPageGuard last = LPageManager->GetPageGuard(session, last_no, FPageTypeID);
      next_no = last->GetNextPageNo();
      last->SetNextPageNo(-1);
      last.MarkDirty();
    }
    std::vector<int32_t> surplus;
    ChainGuard guard;
    guard.Enter(last_no);
    // Bounded both by the old count and by the loop guard, so a damaged tail cannot make it run
    // on.
    for (int32_t i = new_count; i < old_count && next_no != -1 && guard.Enter(next_no); ++i) {
      surplus.push_back(next_no);
      TORBPageGuard page = LPageManager->GetPageGuard(session, next_no, FPageTypeID);
      next_no = page->GetNextPageNo();
    }
    for (int32_t page_no : surplus) LPageManager->RemovePage(session, page_no);
  }

  // The header is written last, after the chain has its new length.
  TORBPageGuard first = LPageManager->GetPageGuard(session, FStartPageNo, FPageTypeID);
  TORBInternalFileHeader h;
  h.StoredSize = stored_size;
  h.UncompressedSize = uncompressed_size;
  h.Algorithm = algorithm;
  h.SaveTo(first->GetPageData());
  first.MarkDirty();
}

// Copies `count` bytes between `bytes` and the chain's data, starting just after the header. With
// 100 data bytes per page and a 10-byte header, count 150 takes 90 bytes from the first page and
// 60 from the second. When reading, a chain that ends or loops returns the bytes done so far; when
// writing, it raises 20300.
int64_t TORBInternalDBTransactedAccessFile::CopyChain(int32_t session, uint8_t* bytes, int64_t count, bool read,
                                                      bool synchronize_allowed) {
  const int32_t data_size = LPageManager->GetPageDataSize();
  int64_t done = 0;
  int32_t offset = kHeaderSize;
  ChainGuard guard;
  int32_t page_no = FStartPageNo;
  int32_t index = 0;
  while (done < count) {
    if (page_no == -1 || !guard.Enter(page_no)) {
      if (read) return done;
      RaiseORB(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
               {index});
    }
    TORBPageGuard page = LPageManager->GetPageGuard(session, page_no, FPageTypeID, synchronize_allowed);
    const int64_t piece = std::min<int64_t>(data_size - offset, count - done);
    if (read) {
      std::memcpy(bytes + done, page->GetPageData() + offset, static_cast<size_t>(piece));
    } else {
      std::memcpy(page->GetPageData() + offset, bytes + done, static_cast<size_t>(piece));
      page.MarkDirty();
    }
    done += piece;
    offset = 0;
    // The next link is read from the page just copied, before its guard is released.
    page_no = page->GetNextPageNo();
    ++index;
  }
  return done;
}

// `count` may not exceed the decoded size. Plain files are copied straight from the chain;
// compressed ones are decoded whole and their first `count` bytes copied.
void TORBInternalDBTransactedAccessFile::ReadFile(int32_t session, void* buffer, int32_t count,
                                                  bool synchronize_allowed) {
  CheckOpened("ReadFile");
  const TORBInternalFileHeader h = ReadHeader(session, synchronize_allowed, nullptr);
  if (count < 0 || h.UncompressedSize < count) {
    RaiseORB(30387, "Cannot read internal file. FileSize=%d. ReadSize=%d", {h.UncompressedSize, count});
  }
  if (count == 0) return;
  if (h.Algorithm == acaNone) {
    const int64_t read = CopyChain(session, static_cast<uint8_t*>(buffer), count, true, synchronize_allowed);
    if (read < count) {
      RaiseORB(30388, "Cannot read internal file. Chain ends early. StoredSize=%d. BytesRead=%d. ReadSize=%d",
               {h.StoredSize, static_cast<int32_t>(read), count});
    }
    return;
  }
  // Only the prefix is wanted, but decoding needs all the stored bytes.
  std::vector<uint8_t> contents;
  ReadAll(session, contents, synchronize_allowed);
  std::memcpy(buffer, contents.data(), static_cast<size_t>(count));
}

void TORBInternalDBTransactedAccessFile::ReadAll(int32_t session, std::vector<uint8_t>& out,
                                                 bool synchronize_allowed) {
  CheckOpened("ReadFile");
  const TORBInternalFileHeader h = ReadHeader(session, synchronize_allowed, nullptr);
  // The stored bytes are gathered page by page: a damaged stored size costs
  // no more memory than the chain really holds.
  std::vector<uint8_t> stored;
  const int32_t data_size = LPageManager->GetPageDataSize();
  int32_t offset = kHeaderSize;
  ChainGuard guard;
  int32_t page_no = FStartPageNo;
  // Also stops at the chain's end or a loop; the check below turns a short chain into 30388.
  while (static_cast<int64_t>(stored.size()) < h.StoredSize && page_no != -1 && guard.Enter(page_no)) {
    TORBPageGuard page = LPageManager->GetPageGuard(session, page_no, FPageTypeID, synchronize_allowed);
    const int64_t piece = std::min<int64_t>(data_size - offset, h.StoredSize - static_cast<int64_t>(stored.size()));
    const uint8_t* data = page->GetPageData() + offset;
    stored.insert(stored.end(), data, data + piece);
    offset = 0;
    page_no = page->GetNextPageNo();
  }
  if (static_cast<int64_t>(stored.size()) < h.StoredSize) {
    RaiseORB(30388, "Cannot read internal file. Chain ends early. StoredSize=%d. BytesRead=%d. ReadSize=%d",
             {h.StoredSize, static_cast<int32_t>(stored.size()), h.UncompressedSize});
  }
  // A compressed header with no stored bytes has a decoded size of 0 by ReadHeader's checks, so
  // the empty result is correct.
  if (h.Algorithm == acaNone || h.StoredSize == 0) {
    out = std::move(stored);
    return;
  }
  // Keyed by the stored bytes themselves, so a changed file can never return an old decode.
  if (const std::vector<uint8_t>* kept = DecodedFiles().Find(h.Algorithm, h.UncompressedSize, stored)) {
    out = *kept;
    return;
  }
  // Passed in as the expected size and set to the size actually decoded.
  int64_t decoded_size = h.UncompressedSize;
  std::vector<uint8_t> decoded;
  if (!ORBInternalDecompressBuffer(static_cast<TORBCompressionAlgorithm>(h.Algorithm), stored.data(),
                                   static_cast<int64_t>(stored.size()), decoded, decoded_size)) {
    RaiseORB(20189, "Table file decompression error. Possible table corruption (%s)",
             {ORBCompressionGetLastError()});
  }
  // A decoder that succeeds with a different length is treated as table corruption too.
  if (decoded_size != h.UncompressedSize) {
    RaiseORB(20189, "Table file decompression error. Possible table corruption (%s)",
             {std::string("decoded size differs from the stored size")});
  }
  decoded.resize(static_cast<size_t>(decoded_size));
  // Kept only after the size check passed, so the cache never holds a bad decode.
  DecodedFiles().Keep(h.Algorithm, h.UncompressedSize, stored, decoded);
  out = std::move(decoded);
}

// Compresses the contents when asked (`mode` goes to the compressor), sizes the chain to the
// stored length, then writes the stored bytes after the header.
void TORBInternalDBTransactedAccessFile::WriteFile(int32_t session, const void* buffer, int32_t count,
                                                   TORBCompressionAlgorithm algorithm, uint8_t mode) {
  CheckOpened("WriteFile");
  if (count < 0) {
    TORBInternalFileHeader h;
    h.UncompressedSize = count;
    h.Algorithm = algorithm;
    RaiseDamagedHeader(FStartPageNo, h);
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  int64_t stored_count = count;
  std::vector<uint8_t> compressed;
  // Empty contents have nothing to compress and are stored plain.
  if (algorithm != acaNone && count == 0) algorithm = acaNone;
  if (algorithm != acaNone) {
    // The cap keeps the stored size plus the header within int32, the type of the header's size
    // fields and of the page counts.
    if (!ORBInternalCompressBuffer(algorithm, mode, buffer, count, compressed) ||
        compressed.size() > static_cast<size_t>(INT32_MAX - kHeaderSize)) {
      RaiseORB(20187, "Table file compression error");
    }
    bytes = compressed.data();
    stored_count = static_cast<int64_t>(compressed.size());
  }
  // The chain must reach its new length before CopyChain writes, as CopyChain raises 20300 when it
  // runs out of pages.
  SetFileSize(session, static_cast<int32_t>(stored_count), count, algorithm);
  // In write mode CopyChain only reads from `bytes`, so the const_cast does not let the buffer
  // change.
  CopyChain(session, const_cast<uint8_t*>(bytes), stored_count, false, true);
}

// Rewrites the first page's header and an empty internal file header; CRC errors are ignored for
// this access so that a damaged page can still be fetched and reset.
void TORBInternalDBTransactedAccessFile::InitFileHeader(int32_t session) {
  if (FStartPageNo == -1) RaiseORB(20301, "Invalid page number");
  IgnoreCRCErrorsScope ignore(LPageManager);
  TORBPageGuard page = LPageManager->GetPageGuard(session, FStartPageNo, FPageTypeID);
  // The stamp is kept, so that the rewrite moves it on like any write.
  const int32_t state = page->GetState();
  // InitHeader resets the whole page header, so the state and the page type are set again after
  // it.
  page->InitHeader();
  page->SetState(state);
  page->SetPageType(FPageTypeID);
  TORBInternalFileHeader().SaveTo(page->GetPageData());
  page.MarkDirty();
}

// ---------------------------------------------------------------------------
// Direct access

TORBInternalDBDirectAccessFile::TORBInternalDBDirectAccessFile(TORBDiskPageManager* page_manager,
                                                               uint16_t page_type)
    : LPageManager(page_manager), FPageTypeID(page_type) {}

void TORBInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  if (FStartPageNo == -1) {
    RaiseORB(20156, "Cannot perform this operation (%s) on closed internal file", {operation});
  }
}

// Allocates every page up front under the system session, links them in order and stores `size` as
// the header's StoredSize; direct files keep their fixed size there and never grow.
void TORBInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (FStartPageNo != -1) {
    RaiseORB(20157, "Cannot create internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  }
  if (size < 0) size = 0;
  const int32_t count = InternalFilePageCount(size, LPageManager->GetPageDataSize());
  std::vector<int32_t> pages;
  TORBPageGuard previous;
  for (int32_t i = 0; i < count; ++i) {
    TORBPageGuard page = LPageManager->AddPageGuard(TORBPageManager::kSystemSession, FPageTypeID);
    // Pages stay unencrypted: all later access to them goes through ReadPageRegion and
    // WritePageRegion by byte offset.
    page->FEncryptionEnabled = false;
    page.MarkDirty();
    if (!previous) {
      TORBInternalFileHeader h;
      h.StoredSize = size;
      h.SaveTo(page->GetPageData());
    } else {
      previous->SetNextPageNo(page.PageNo());
    }
    pages.push_back(page.PageNo());
    // Puts the previous page back.
    previous = std::move(page);
  }
  // The last page has no successor to link, so its guard is released here.
  previous.Release();
  FStartPageNo = pages.front();
  FFilePages = std::move(pages);
  FFileSize = size;
}

// Any failure while listing the pages leaves the object closed, with no partial page list.
void TORBInternalDBDirectAccessFile::OpenFile(int32_t first_page) {
  FStartPageNo = first_page;
  if (first_page == -1) return;
  try {
    ReadPageList();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TORBInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.clear();
}

// Zeroes the buffer first, so with `skip_first_byte` byte 0 reads as 0 rather than the file's
// byte; the page type must then match, else 20155.
void TORBInternalDBDirectAccessFile::ReadPageHeader(int32_t page_no, uint8_t* header, bool skip_first_byte) {
  const int32_t skip = skip_first_byte ? 1 : 0;
  std::memset(header, 0, kPageHeaderSize);
  LPageManager->ReadPageRegion(header + skip, page_no, skip, kPageHeaderSize - skip);
  const uint16_t found = ReadPageHeaderType(header);
  if (found != FPageTypeID) {
    RaiseORB(20155, "Invalid PageType found: %d but expecting: %d", {found, FPageTypeID});
  }
}

int32_t TORBInternalDBDirectAccessFile::ReadNextPageNo(int32_t page_no, bool skip_first_byte) {
  uint8_t header[TORBDiskPageHeader::kSize];
  ReadPageHeader(page_no, header, skip_first_byte);
  return ReadPageHeaderNextPageNo(header);
}

// Reads the size from the first page, then lists the pages that size needs by following next-page
// links.
void TORBInternalDBDirectAccessFile::ReadPageList() {
  CheckOpened("ReadPageList");
  FFilePages.clear();
  FFileSize = GetSize();
  const int32_t data_size = LPageManager->GetPageDataSize();
  const int32_t count = InternalFilePageCount(FFileSize, data_size);
  ChainGuard guard;
  int32_t page_no = FStartPageNo;
  guard.Enter(page_no);
  int32_t next_no = ReadNextPageNo(page_no, true);
  FFilePages.push_back(page_no);
  // With a data size of 100 and a 10-byte header, a lone first page gives a file size of 90
  // whatever the header recorded.
  if (next_no == -1) {
    // A lone first page is usable whole.
    FFileSize = data_size - kHeaderSize;
    return;
  }
  for (int32_t i = 1; i < count; ++i) {
    // The object is closed before raising, so it is not left open with a partial list; the size is
    // saved first because CloseFile clears it.
    if (next_no == -1 || !guard.Enter(next_no)) {
      const int32_t size = FFileSize;
      CloseFile();
      RaiseORB(kErrInternalFileChain,
               "Error getting %d-th internal file page. Probably database is corrupted and needs repair. "
               "FileSize=%d",
               {i, size});
    }
    page_no = next_no;
    next_no = ReadNextPageNo(page_no, false);
    FFilePages.push_back(page_no);
  }
}

// Like the transacted DeleteFile it collects the chain first, reading each page header straight
// from the file.
void TORBInternalDBDirectAccessFile::DeleteFile(int32_t first_page) {
  if (first_page == -1) {
    CheckOpened("DeleteFile");
    first_page = FStartPageNo;
  }
  std::vector<int32_t> pages;
  ChainGuard guard;
  for (int32_t page_no = first_page; page_no != -1 && guard.Enter(page_no);) {
    pages.push_back(page_no);
    // Only the first page's header is read from byte 1 on; LockFile locks byte 0 of that page.
    page_no = ReadNextPageNo(page_no, page_no == first_page);
  }
  for (int32_t page_no : pages) LPageManager->RemovePage(TORBPageManager::kSystemSession, page_no);
  // Closes the object only when the chain removed is its own.
  if (first_page == FStartPageNo) CloseFile();
}

// Reads just the internal header from the first page, right after the page header, and returns its
// StoredSize, the direct file's fixed size.
int32_t TORBInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  uint8_t bytes[kHeaderSize];
  LPageManager->ReadPageRegion(bytes, FStartPageNo, kPageHeaderSize, kHeaderSize);
  const int32_t size = TORBInternalFileHeader::LoadFrom(bytes).StoredSize;
  if (size < 0) {
    RaiseORB(kErrInternalFileChain,
             "Error getting %d-th internal file page. Probably database is corrupted and needs repair. "
             "FileSize=%d",
             {0, size});
  }
  return size;
}

// With 100 data bytes, a 10-byte header and a 40-byte page header, position 95 lies on listed page
// 1 at offset 5 + 40 = 45. The position equal to the file size is accepted while its page is
// listed.
void TORBInternalDBDirectAccessFile::InternalSeek(int32_t position, int32_t& page_no, int32_t& page_offset) const {
  const int64_t data_size = LPageManager->GetPageDataSize();
  const int64_t index = (static_cast<int64_t>(position) + kHeaderSize) / data_size;
  if (position < 0 || position > FFileSize || index >= static_cast<int64_t>(FFilePages.size())) {
    RaiseORB(20159, "Seek position bigger than file size. FileSize=%d. Position=%d", {FFileSize, position});
  }
  page_no = FFilePages[static_cast<size_t>(index)];
  page_offset = static_cast<int32_t>((static_cast<int64_t>(position) + kHeaderSize) % data_size) + kPageHeaderSize;
}

// Splits a byte range at page ends: each piece runs from its offset to the end of its page or of
// the range. With 4096-byte pages, a piece starting at page offset 4000 is at most 96 bytes long.
template <typename Piece>
void TORBInternalDBDirectAccessFile::ForEachPiece(int32_t position, int32_t count, Piece&& piece) const {
  int32_t done = 0;
  while (done < count) {
    int32_t page_no = 0;
    int32_t page_offset = 0;
    InternalSeek(position + done, page_no, page_offset);
    const int32_t length = std::min<int32_t>(LPageManager->GetPageSize() - page_offset, count - done);
    piece(page_no, page_offset, done, length);
    done += length;
  }
}

// The whole range must lie within the file; a count of 0 or less reads nothing.
void TORBInternalDBDirectAccessFile::ReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectReadBuffer");
  if (count <= 0) return;
  if (static_cast<int64_t>(position) + count > FFileSize) {
    RaiseORB(20159, "Seek position bigger than file size. FileSize=%d. Position=%d", {FFileSize, position + count});
  }
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  ForEachPiece(position, count, [&](int32_t page_no, int32_t page_offset, int32_t done, int32_t length) {
    LPageManager->ReadPageRegion(bytes + done, page_no, page_offset, length);
  });
}

// Writes never grow the file: the range must end within the size fixed by CreateFile.
void TORBInternalDBDirectAccessFile::WriteBuffer(const void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectWriteBuffer");
  if (position < 0 || count < 0 || static_cast<int64_t>(position) + count > FFileSize) {
    RaiseORB(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d", {FFileSize, position, count});
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  ForEachPiece(position, count, [&](int32_t page_no, int32_t page_offset, int32_t done, int32_t length) {
    LPageManager->WritePageRegion(bytes + done, page_no, page_offset, length);
  });
}

// The lock on byte 0 of the first page stands for the whole file.
bool TORBInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TORBInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// The byte locked is the position's own byte in the file, page header offset included, so locks on
// different positions never overlap.
bool TORBInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpened("LockByte");
  int32_t page_no = 0;
  int32_t page_offset = 0;
  InternalSeek(position, page_no, page_offset);
  return LPageManager->LockPageByte(page_no, page_offset);
}

bool TORBInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpened("UnlockByte");
  int32_t page_no = 0;
  int32_t page_offset = 0;
  InternalSeek(position, page_no, page_offset);
  return LPageManager->UnlockPageByte(page_no, page_offset);
}

bool TORBInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpened("IsByteLocked");
  int32_t page_no = 0;
  int32_t page_offset = 0;
  InternalSeek(position, page_no, page_offset);
  return LPageManager->IsPageByteLocked(page_no, page_offset);
}

// Once a locked piece is found the remaining pieces are skipped without asking the page manager.
bool TORBInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpened("IsRegionLocked");
  if (count <= 0) return false;
  bool locked = false;
  ForEachPiece(position, count, [&](int32_t page_no, int32_t page_offset, int32_t, int32_t length) {
    if (!locked) locked = LPageManager->IsPageRegionLocked(page_no, page_offset, length);
  });
  return locked;
}

// `held` is a file position whose lock is disregarded; only the piece holding it passes it on,
// turned into an offset within that page.
bool TORBInternalDBDirectAccessFile::IsRegionLockedExcept(int32_t position, int32_t count, int32_t held) {
  CheckOpened("IsRegionLocked");
  if (count <= 0) return false;
  bool locked = false;
  ForEachPiece(position, count, [&](int32_t page_no, int32_t page_offset, int32_t done, int32_t length) {
    if (locked) return;
    const int32_t start = position + done;
    if (held >= start && held < start + length)
      locked = LPageManager->IsPageRegionLockedExcept(page_no, page_offset, length, page_offset + (held - start));
    else
      locked = LPageManager->IsPageRegionLocked(page_no, page_offset, length);
  });
  return locked;
}

}  // namespace orb
