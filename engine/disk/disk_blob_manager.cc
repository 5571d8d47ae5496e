/*
 * Keeps the BLOB values of one disk table: it loads them into caches tied to memory record
 * buffers, writes changed caches back to pages, and frees stored values. Each cache is owned by
 * FBlobCacheList, and a record buffer refers to one only by the 8-byte reference after the field's
 * location. A value is loaded into a local cache first and only then moved into a new list entry
 * and attached. Storing picks a small or a large layout by IsSmall. Loading and deleting go by the
 * location's item number, with 0xFF tried both ways.
 */
#include "engine/disk/disk_blob_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/field_manager.h"
#include "engine/base/orb_exception.h"
#include "engine/base/record_layout.h"
#include "engine/base/stream.h"
#include "engine/base/stream_compressed_blob.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/platform/byte_order.h"
#include "engine/table/page.h"
#include "engine/table/page_guard.h"

namespace orb {

namespace {

// Page -1 fails HasLocation, so a field left with this location reads as having no stored value
// and is never freed a second time.
constexpr TORBPageItemID kDeletedLocation{-1, kLargeBlobItemNo};
// Data offset of a large BLOB's stored bytes on its first page.
constexpr int32_t kLargeFirstDataOffset = TORBDiskBLOBHeader::kSize + TORBPageListLink::kSize;
// Offset of the cache reference behind the location in a memory record.
constexpr int32_t kCacheRefOffset = kPageItemIDSize;

// Only fields of these three base types are visited by WriteBlobs and DeleteBlobs.
bool IsBlobBaseType(TORBBaseFieldType type) { return type == bftBlob || type == bftClob || type == bftWideClob; }

// Holds a database file's header lock over the page allocations of one
// large value, so that its lock byte is taken once per value rather than
// once per page. Sound because the lock nests: each allocation still takes
// and releases it (as a count) and does its whole step under it as before
// (a shared file's maps re-read, and written back before the outermost
// release); nothing else is waited for while it is held; and it is given
// back on every path. The hold is one attempt without waiting: when the
// lock is busy each allocation waits for it as it always did.
class THeaderLockHold {
 public:
  // A page manager that is not a disk page manager gives a null pointer here, and then nothing is
  // held.
  explicit THeaderLockHold(TORBPageManager* page_manager)
      : FManager(dynamic_cast<TORBDiskPageManager*>(page_manager)) {
    try {
      // A closed file, or a lock attempt that returns false, leaves the object holding nothing, so
      // Release and the destructor do no unlock.
      if (FManager != nullptr && (!FManager->GetIsOpened() || !FManager->LockDBHeader())) FManager = nullptr;
    } catch (const EORBException&) {
      FManager = nullptr;  // each allocation meets the failure itself
    }
  }
  // Unlocks on an exception leaving StoreLarge, where Release was not reached.
  ~THeaderLockHold() {
    try {
      Release();
    } catch (...) {
      // Only on an error path: the error under way is the one reported.
    }
  }
  THeaderLockHold(const THeaderLockHold&) = delete;
  THeaderLockHold& operator=(const THeaderLockHold&) = delete;

  // The pointer is cleared before unlocking, so a throw from UnlockDBHeader does not lead the
  // destructor to unlock a second time.
  void Release() {
    TORBDiskPageManager* manager = FManager;
    FManager = nullptr;
    if (manager != nullptr) manager->UnlockDBHeader();
  }

 private:
  TORBDiskPageManager* FManager;
};

}  // namespace

// The index is built on the same page manager as the stored values; RootPageNo decides elsewhere
// whether it exists.
TORBDiskBlobManager::TORBDiskBlobManager(TORBPageManager* page_manager, TORBBaseFieldManager* field_manager,
                                         TORBDiskRecordManager* record_manager)
    : LPageManager(page_manager),
      LFieldManager(field_manager),
      LRecordManager(record_manager),
      FBlobPageIndex(page_manager) {}

// Each cache still listed is freed through its unique_ptr, and nothing is reported.
TORBDiskBlobManager::~TORBDiskBlobManager() = default;

void TORBDiskBlobManager::CheckCachesReleased() const {
  if (!FBlobCacheList.empty()) RaiseORB(20150, "Blob cache not released");
}

// Worked example: with a page data size of 4000, a stored size of 3975 gives 3999 and goes to a
// small page, while 3976 gives 4000 and goes to a large BLOB.
bool TORBDiskBlobManager::IsSmall(int64_t stored_size) const {
  return stored_size + 24 < LPageManager->GetPageDataSize();
}

// The field's 6-byte location sits at this offset, and the cache reference follows it at
// kCacheRefOffset.
int32_t TORBDiskBlobManager::FieldOffset(int32_t field_no) const {
  return LFieldManager->FieldDefs().GetDef(field_no)->FMemoryOffset;
}

// The reference is compared against the address of each listed cache. A value that matches none,
// such as one left by a cache already released, gives null and is never dereferenced. The search
// is linear in the number of caches.
TORBDiskBLOBCache* TORBDiskBlobManager::AttachedCache(const uint8_t* record_buffer, int32_t field_no) const {
  const uint64_t ref = LoadU64LE(record_buffer + FieldOffset(field_no) + kCacheRefOffset);
  if (ref == 0) return nullptr;
  for (const std::unique_ptr<TORBDiskBLOBCache>& cache : FBlobCacheList) {
    if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cache.get())) == ref) return cache.get();
  }
  return nullptr;
}

// The cache lives on the heap behind a unique_ptr, so the returned pointer stays valid when the
// vector grows, until ReleaseCache erases it.
TORBDiskBLOBCache* TORBDiskBlobManager::NewCache() {
  FBlobCacheList.push_back(std::make_unique<TORBDiskBLOBCache>());
  return FBlobCacheList.back().get();
}

// A pointer not in the list is ignored. Erasing destroys the cache, which makes any buffer
// reference to it stale.
void TORBDiskBlobManager::ReleaseCache(TORBDiskBLOBCache* cache) {
  auto it = std::find_if(FBlobCacheList.begin(), FBlobCacheList.end(),
                         [cache](const std::unique_ptr<TORBDiskBLOBCache>& c) { return c.get() == cache; });
  if (it != FBlobCacheList.end()) FBlobCacheList.erase(it);
}

// A different cache already attached to the field is released first; otherwise it would stay in
// the list with no buffer referring to it.
void TORBDiskBlobManager::Attach(uint8_t* record_buffer, int32_t field_no, TORBDiskBLOBCache* cache) {
  TORBDiskBLOBCache* old = AttachedCache(record_buffer, field_no);
  if (old != nullptr && old != cache) ReleaseCache(old);
  StoreU64LE(record_buffer + FieldOffset(field_no) + kCacheRefOffset,
             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cache)));
}

// Record buffer operations.

void TORBDiskBlobManager::ReadBlob(int32_t session_id, uint8_t* record_buffer, int32_t field_no) {
  // An attached cache, modified or not, is kept as it is; the stored value is not reloaded over
  // it.
  if (AttachedCache(record_buffer, field_no) != nullptr) return;
  const TORBPageItemID location = LoadPageItemID(record_buffer + FieldOffset(field_no));
  if (CheckNullFlag(field_no, record_buffer) || !HasLocation(location)) return;
  TORBDiskBLOBCache loaded;
  // A load that reports no value attaches nothing. Loading into a local keeps a throw from leaving
  // an empty cache in the list.
  if (!LoadValue(session_id, location, loaded)) return;
  TORBDiskBLOBCache* cache = NewCache();
  *cache = std::move(loaded);
  Attach(record_buffer, field_no, cache);
}

void TORBDiskBlobManager::WriteBlob(int32_t session_id, uint8_t* record_buffer, int32_t field_no) {
  TORBDiskBLOBCache* cache = AttachedCache(record_buffer, field_no);
  // Unmodified or absent caches store nothing, so writing a record whose BLOBs were only read
  // touches no BLOB page.
  if (cache == nullptr || !cache->Modified) return;
  uint8_t* at = record_buffer + FieldOffset(field_no);
  TORBPageItemID location = LoadPageItemID(at);
  if (HasLocation(location)) {
    DeleteValue(session_id, location);
    // The freed location is written to the buffer before the new value is stored, so if StoreValue
    // throws, the record no longer names the freed pages.
    location = kDeletedLocation;
    StorePageItemID(at, location);
  }
  // An empty value stores nothing, and the field keeps the location it has at this point: the
  // deleted marker, or the original non-location.
  if (cache->UncompressedSize > 0) location = StoreValue(session_id, *cache);
  StorePageItemID(at, location);
  cache->Modified = false;
  ReleaseCache(cache);
  // The reference is zeroed after the release so that the buffer does not keep the address of the
  // destroyed cache.
  StoreU64LE(at + kCacheRefOffset, 0);
}

void TORBDiskBlobManager::WriteBlobs(int32_t session_id, uint8_t* record_buffer) {
  const TORBFieldDefs& defs = LFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    if (IsBlobBaseType(defs.GetDef(i)->FBaseFieldType)) WriteBlob(session_id, record_buffer, i);
  }
}

void TORBDiskBlobManager::DeleteBlob(int32_t session_id, uint8_t* record_buffer, int32_t field_no) {
  uint8_t* at = record_buffer + FieldOffset(field_no);
  const TORBPageItemID location = LoadPageItemID(at);
  // Only the stored value is freed; an attached cache is left as it is.
  if (CheckNullFlag(field_no, record_buffer) || !HasLocation(location)) return;
  DeleteValue(session_id, location);
  // Marking the field as deleted keeps a second DeleteBlob on the same buffer from freeing the
  // pages again.
  StorePageItemID(at, kDeletedLocation);
}

void TORBDiskBlobManager::DeleteBlobs(int32_t session_id, uint8_t* record_buffer) {
  const TORBFieldDefs& defs = LFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    if (IsBlobBaseType(defs.GetDef(i)->FBaseFieldType)) DeleteBlob(session_id, record_buffer, i);
  }
}

void TORBDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t session_id, uint8_t* record_buffer,
                                                           int32_t field_no, TORBBLOBDescriptor& descriptor,
                                                           TStream& stream) {
  // Zeroed first, so a null field returns zeros having written nothing.
  descriptor.NumBlocks = 0;
  descriptor.UncompressedSize = 0;
  if (CheckNullFlag(field_no, record_buffer)) return;
  // The cache that ReadBlob attaches stays attached afterwards; the caller releases it, for
  // example with ClearBlobInRecordBuffer.
  ReadBlob(session_id, record_buffer, field_no);
  TORBDiskBLOBCache* cache = AttachedCache(record_buffer, field_no);
  if (cache == nullptr) RaiseORB(20162, "Cannot read BLOB field value");
  if (cache->BlobStream) {
    // A streamed value is copied from position 0 for BlobStreamSize bytes, not up to the stream's
    // end.
    CopyStreamData(*cache->BlobStream, 0, cache->BlobStreamSize, stream, kErrBlobCopyWrite);
  } else if (!cache->BlobData.empty()) {
    SaveDataToStream(cache->BlobData.data(), static_cast<int64_t>(cache->BlobData.size()), stream, kErrBlobCopyWrite);
  }
  descriptor.NumBlocks = cache->NumBlocks;
  descriptor.UncompressedSize = cache->UncompressedSize;
}

std::shared_ptr<TORBTemporaryStream> TORBDiskBlobManager::TakeStoredForm(int32_t session_id, uint8_t* record_buffer,
                                                                         int32_t field_no, TORBBLOBDescriptor& descriptor,
                                                                         bool disable_temp_files) {
  descriptor.NumBlocks = 0;
  descriptor.UncompressedSize = 0;
  // A null field gets a fresh, empty stream rather than null, so callers always receive a stream.
  if (CheckNullFlag(field_no, record_buffer)) return std::make_shared<TORBTemporaryStream>(disable_temp_files);
  TORBDiskBLOBCache* cache = AttachedCache(record_buffer, field_no);
  TORBDiskBLOBCache loaded;
  if (cache == nullptr) {
    const TORBPageItemID location = LoadPageItemID(record_buffer + FieldOffset(field_no));
    // Without a cache, the value is loaded into the local only and nothing is attached to the
    // buffer.
    if (!HasLocation(location) || !LoadValue(session_id, location, loaded))
      RaiseORB(20162, "Cannot read BLOB field value");
  } else if (cache->Modified) {
    loaded = *cache;  // a streamed value is shared, not copied
  } else {
    // An unmodified cache can be given up, because its value is still on disk and can be reloaded.
    // Its bytes move out, the cache is destroyed, and the reference is zeroed.
    loaded = std::move(*cache);
    ReleaseCache(cache);
    StoreU64LE(record_buffer + FieldOffset(field_no) + kCacheRefOffset, 0);
  }
  descriptor.NumBlocks = loaded.NumBlocks;
  descriptor.UncompressedSize = loaded.UncompressedSize;
  return loaded.StoredStream(disable_temp_files);
}

void TORBDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* record_buffer, int32_t field_no,
                                                           TORBCompressedBLOBStream& blob_stream,
                                                           TStream& stored_stream) {
  // An unmodified stream leaves the field, and any cache it has, untouched.
  if (!blob_stream.Modified()) return;
  const TORBBLOBDescriptor& descriptor = blob_stream.BLOBDescriptor();
  // The result is clamped at 0. For example, a stream of 100 bytes with StartPosition 120 gives 0
  // stored bytes, not -20.
  const int64_t stored_size = std::max<int64_t>(0, stored_stream.GetSize() - descriptor.StartPosition);
  TORBDiskBLOBCache loaded;
  loaded.NumBlocks = static_cast<int32_t>(descriptor.NumBlocks);
  loaded.UncompressedSize = blob_stream.GetSize();
  loaded.Modified = true;
  // A large value is copied a piece at a time into a stream of its own.
  if (stored_size > TORBDiskBLOBCache::kInMemoryStoredSize) {
    // Only a value above kInMemoryStoredSize gets a stream of its own; anything up to that limit
    // is read in one piece into BlobData.
    loaded.BlobStream = std::make_shared<TORBTemporaryStream>();
    CopyStreamData(stored_stream, descriptor.StartPosition, stored_size, *loaded.BlobStream, kErrBlobCopyRead);
    loaded.BlobStreamSize = stored_size;
  } else {
    loaded.BlobData.resize(static_cast<size_t>(stored_size));
    if (stored_size > 0) {
      SetStreamPosition(stored_stream, descriptor.StartPosition, kErrBlobCopyRead);
      LoadDataFromStream(loaded.BlobData.data(), stored_size, stored_stream, kErrBlobCopyRead);
    }
  }
  // Attach releases any cache the field already had, even a modified one, so this value replaces
  // unsaved changes.
  SetCachedValue(record_buffer, field_no, std::move(loaded));
}

void TORBDiskBlobManager::AdoptStoredStream(uint8_t* record_buffer, int32_t field_no, int32_t num_blocks,
                                            int64_t uncompressed_size, std::shared_ptr<TORBTemporaryStream> stored,
                                            int64_t stored_size) {
  TORBDiskBLOBCache loaded;
  loaded.NumBlocks = num_blocks;
  loaded.UncompressedSize = uncompressed_size;
  loaded.Modified = true;
  loaded.BlobStream = std::move(stored);
  loaded.BlobStreamSize = stored_size;
  SetCachedValue(record_buffer, field_no, std::move(loaded));
}

// Shared by the stream setters; the null flag follows the uncompressed size, so a value with no
// uncompressed bytes reads as null.
void TORBDiskBlobManager::SetCachedValue(uint8_t* record_buffer, int32_t field_no, TORBDiskBLOBCache value) {
  TORBDiskBLOBCache* cache = NewCache();
  *cache = std::move(value);
  Attach(record_buffer, field_no, cache);
  SetNullFlag(cache->UncompressedSize == 0, field_no, record_buffer);
}

void TORBDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* record_buffer, int32_t field_no, bool force) {
  TORBDiskBLOBCache* cache = AttachedCache(record_buffer, field_no);
  // A modified cache is kept without `force`, so unsaved changes are not dropped by a plain clear.
  if (cache == nullptr || (cache->Modified && !force)) return;
  ReleaseCache(cache);
  StoreU64LE(record_buffer + FieldOffset(field_no) + kCacheRefOffset, 0);
}

void TORBDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(int32_t session_id, uint8_t* record_buffer,
                                                            int32_t field_no,
                                                            TORBPartialTemporaryBLOBDescriptor& descriptor,
                                                            const uint8_t*& data) {
  // Reset first so that a null field returns an all-zero descriptor and a null pointer.
  descriptor = {};
  data = nullptr;
  if (CheckNullFlag(field_no, record_buffer)) return;
  // The cache stays attached after this call, and `data` comes from it; the caller must not
  // release the cache while still using `data`.
  ReadBlob(session_id, record_buffer, field_no);
  TORBDiskBLOBCache* cache = AttachedCache(record_buffer, field_no);
  if (cache == nullptr) RaiseORB(20291, "Cannot read BLOB field value");
  descriptor.NumBlocks = cache->NumBlocks;
  descriptor.UncompressedSize = cache->UncompressedSize;
  descriptor.CompressedSize = cache->StoredSize();
  data = cache->StoredData();
}

// The session id is not used, because nothing is read from pages here.
void TORBDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(int32_t, uint8_t* record_buffer, int32_t field_no,
                                                            const TORBPartialTemporaryBLOBDescriptor& descriptor,
                                                            const uint8_t* data) {
  TORBDiskBLOBCache loaded;
  loaded.NumBlocks = descriptor.NumBlocks;
  loaded.UncompressedSize = descriptor.UncompressedSize;
  loaded.Modified = true;
  // Nothing is copied when CompressedSize is 0 or less, and `data` is then never read.
  if (descriptor.CompressedSize > 0) loaded.BlobData.assign(data, data + descriptor.CompressedSize);
  TORBDiskBLOBCache* cache = NewCache();
  *cache = std::move(loaded);
  Attach(record_buffer, field_no, cache);
  // Unlike SetCachedValue, the null flag here follows the stored size, not the uncompressed size.
  SetNullFlag(descriptor.CompressedSize <= 0, field_no, record_buffer);
}

// Table operations.

void TORBDiskBlobManager::Empty(int32_t session_id) {
  // A table without BLOB fields has no stored values and no index work.
  if (!LFieldManager->BlobFieldsPresent()) return;
  if (LRecordManager != nullptr && LRecordManager->GetRecordCount() > 0) {
    // One buffer, sized as a memory record, is reused for every row that GetRecordBuffer returns.
    std::vector<uint8_t> buffer(static_cast<size_t>(LFieldManager->GetMemoryRecordBufferSize()));
    TORBNavigationInfo navigation;
    navigation.GetRecordMode = grmNext;
    navigation.FirstPosition = true;
    navigation.RecordBuffer = buffer.data();
    for (;;) {
      LRecordManager->GetRecordBuffer(session_id, navigation);
      // Any result other than grrOK ends the walk, whether at the end of the table or on another
      // outcome.
      if (navigation.GetRecordResult != grrOK) break;
      DeleteBlobs(session_id, buffer.data());
    }
  }
  // A negative root page number means no index exists, so there is nothing to empty.
  if (FBlobPageIndex.RootPageNo() >= 0) FBlobPageIndex.EmptyIndex(session_id);
}

void TORBDiskBlobManager::Delete(int32_t session_id) {
  Empty(session_id);
  // Empty runs first because freeing each value goes through the index; the index is dropped only
  // after that.
  if (FBlobPageIndex.RootPageNo() >= 0) FBlobPageIndex.DropIndex(session_id);
}

// Reads the 4-byte little-endian root page number written by SaveMetadata, at the same place in
// the stream, and opens the index from it.
void TORBDiskBlobManager::LoadMetadata(TStream& stream) {
  uint8_t bytes[4];
  LoadDataFromStream(bytes, 4, stream, kErrBlobMetadataRead);
  FBlobPageIndex.OpenIndex(LoadI32LE(bytes));
}

void TORBDiskBlobManager::SaveMetadata(TStream& stream) const {
  uint8_t bytes[4];
  StoreI32LE(bytes, FBlobPageIndex.RootPageNo());
  SaveDataToStream(bytes, 4, stream, kErrBlobMetadataWrite);
}

// Runs under the system session rather than a caller's session.
void TORBDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex.CreateIndex(TORBPageManager::kSystemSession); }

// Stored values.

TORBPageItemID TORBDiskBlobManager::StoreValue(int32_t session_id, const TORBDiskBLOBCache& cache) {
  return IsSmall(cache.StoredSize()) ? StoreSmall(session_id, cache) : StoreLarge(session_id, cache);
}

// entry_size is counted in the index, so removing the value later must subtract the same amount.
TORBPageItemID TORBDiskBlobManager::StoreSmall(int32_t session_id, const TORBDiskBLOBCache& cache) {
  const int32_t entry_size = static_cast<int32_t>(cache.StoredSize()) + TORBDiskBLOBHeader::kSize;
  int32_t page_no = 0;
  int32_t size_in_index = 0;
  TORBPageGuard page;
  // If the index names a page with room, its recorded allocated space is passed to AddBlob. A new
  // page starts with size_in_index 0.
  if (FBlobPageIndex.FindPageForNewBlob(session_id, entry_size, page_no)) {
    size_in_index = FBlobPageIndex.GetBlobPageAllocatedSpace(session_id, page_no);
    page = LPageManager->GetPageGuard(session_id, page_no, kPageTypeTableBlob);
  } else {
    page = LPageManager->AddPageGuard(session_id, kPageTypeTableBlob);
  }
  TORBSmallBlobPage blob_page(page);
  uint16_t blob_id = 0;
  blob_page.AddBlob(cache, size_in_index, blob_id);
  // The index is updated only after AddBlob succeeds, so a failed add leaves the index unchanged.
  FBlobPageIndex.AddBlob(session_id, entry_size, page.PageNo());
  return {page.PageNo(), blob_id};
}

// Worked example with a page data size of 1000 and 2000 stored bytes. The first page takes 968
// bytes from offset 32. A second page takes 1000 bytes and a third takes 32. The 12-byte page list
// then goes at offset 32 of the third page, and ItemCount is 3.
TORBPageItemID TORBDiskBlobManager::StoreLarge(int32_t session_id, const TORBDiskBLOBCache& cache) {
  const int32_t d = LPageManager->GetPageDataSize();
  const int64_t size = cache.StoredSize();
  // All page additions below happen under the one hold, which is given back by Release or by the
  // destructor.
  THeaderLockHold hold(LPageManager);
  TORBPageGuard first = LPageManager->AddPageGuard(session_id, kPageTypeTableBlob);
  TORBDiskBLOBHeader header;
  header.NumBlocks = cache.NumBlocks;
  header.CompressedSize = size;
  header.UncompressedSize = cache.UncompressedSize;
  // Only the header is written on the first page at this point. The link at offset 22 is written
  // at the end, once the place of the list is known.
  header.SaveTo(first->GetPageData());
  std::vector<int32_t> data_pages{first.PageNo()};

  int64_t done = std::min<int64_t>(size, d - kLargeFirstDataOffset);
  // The stored bytes go page by page from the cache (a streamed value
  // from its file), never all at once.
  cache.ReadStored(0, first->GetPageData() + kLargeFirstDataOffset, done);
  int32_t offset = kLargeFirstDataOffset + static_cast<int32_t>(done);
  TORBPageGuard current;  // the last data page after the first
  while (done < size) {
    current = LPageManager->AddPageGuard(session_id, kPageTypeTableBlob);
    const int64_t part = std::min<int64_t>(size - done, d);
    cache.ReadStored(done, current->GetPageData(), part);
    current.MarkDirty();
    data_pages.push_back(current.PageNo());
    done += part;
    offset = static_cast<int32_t>(part);
  }
  // The list follows the last data page written; the first page is used only when no further data
  // page was added.
  TORBPageGuard* list_page = current ? &current : &first;
  // A last data page filled exactly leaves no room, so the list starts at offset 0 of a new page.
  // With size 1968 and a page data size of 1000, this new page is the fourth.
  if (offset >= d) {
    current = LPageManager->AddPageGuard(session_id, kPageTypeTableBlob);
    list_page = &current;
    offset = 0;
  }
  TORBPageListLink link;
  link.StartPageNo = list_page->PageNo();
  link.StartOffset = static_cast<uint16_t>(offset);
  link.ItemCount = static_cast<int32_t>(data_pages.size());

  std::vector<uint8_t> list(data_pages.size() * 4);
  for (size_t i = 0; i < data_pages.size(); ++i) StoreI32LE(&list[i * 4], data_pages[i]);
  size_t written = 0;
  TORBPageGuard spill;
  while (written < list.size()) {
    // When the current list page is full, a new page is chained to it through NextPageNo, and the
    // remaining bytes continue at offset 0 of that page.
    if (offset >= d) {
      TORBPageGuard next = LPageManager->AddPageGuard(session_id, kPageTypeTableBlob);
      (*list_page)->SetNextPageNo(next.PageNo());
      list_page->MarkDirty();
      spill = std::move(next);
      list_page = &spill;
      offset = 0;
    }
    const size_t part = std::min<size_t>(list.size() - written, static_cast<size_t>(d - offset));
    std::memcpy((*list_page)->GetPageData() + offset, &list[written], part);
    list_page->MarkDirty();
    written += part;
    offset += static_cast<int32_t>(part);
  }
  link.SaveTo(first->GetPageData() + TORBDiskBLOBHeader::kSize);
  first.MarkDirty();
  // The header lock is released on the success path before returning; on a throw, the destructor
  // releases it instead.
  hold.Release();
  return {first.PageNo(), kLargeBlobItemNo};
}

// Declared noreturn, so callers can place their checks with no else branch after them.
void TORBDiskBlobManager::LargeDamaged(int32_t page_no, int64_t size, int64_t count, int32_t list_page_no) const {
  RaiseORB(kErrLargeBlobDamaged, "Large BLOB damaged. PageNo=%d, CompressedSize=%d, ItemCount=%d, ListPageNo=%d",
           {page_no, size, count, list_page_no});
}

void TORBDiskBlobManager::ReadLargeLayout(int32_t session_id, int32_t first_page_no, TORBDiskBLOBHeader& header,
                                          std::vector<int32_t>& data_pages, std::vector<int32_t>& list_pages,
                                          TORBPageGuard* first_page, TORBPageGuard* list_start_page) {
  const int64_t d = LPageManager->GetPageDataSize();
  const int32_t page_count = LPageManager->GetPageCount();
  TORBPageListLink link;
  {
    // The guard is scoped so that the first page is let go here unless the caller asked to keep
    // it.
    TORBPageGuard first = LPageManager->GetPageGuard(session_id, first_page_no, kPageTypeTableBlob);
    header = TORBDiskBLOBHeader::LoadFrom(first->GetPageData());
    link = TORBPageListLink::LoadFrom(first->GetPageData() + TORBDiskBLOBHeader::kSize);
    if (first_page != nullptr) *first_page = std::move(first);
  }
  const int64_t size = header.CompressedSize;
  // The pages the stored size needs, as the writer lays them out.
  int64_t expected = -1;
  // The size is bounded by the file's capacity before the page count is computed. Example with a
  // page data size of 1000 and size 2000: 1 + (1032 + 999) / 1000 = 3 pages, the writer's count.
  if (size >= 0 && size <= static_cast<int64_t>(page_count) * d)
    expected = 1 + (std::max<int64_t>(0, size - (d - kLargeFirstDataOffset)) + d - 1) / d;
  if (expected < 0 || link.ItemCount != expected || header.NumBlocks < 0 || header.UncompressedSize < 0 ||
      link.StartPageNo <= 0 || link.StartPageNo >= page_count || link.StartOffset >= d)
    LargeDamaged(first_page_no, size, link.ItemCount, link.StartPageNo);

  // ItemCount equals `expected` by now, so this allocation is bounded by what the file can hold.
  std::vector<uint8_t> list(static_cast<size_t>(link.ItemCount) * 4);
  int32_t page_no = link.StartPageNo;
  int64_t offset = link.StartOffset;
  size_t read = 0;
  list_pages.clear();
  while (read < list.size()) {
    // The page-count limit ends a NextPageNo chain that loops. For example, 12 list bytes with a
    // page data size of 1000 allow at most 3 list pages.
    if (page_no <= 0 || page_no >= page_count || list_pages.size() > list.size() / static_cast<size_t>(d) + 2)
      LargeDamaged(first_page_no, size, link.ItemCount, page_no);
    TORBPageGuard page = LPageManager->GetPageGuard(session_id, page_no, kPageTypeTableBlob);
    list_pages.push_back(page_no);
    const size_t part = std::min<size_t>(list.size() - read, static_cast<size_t>(d - offset));
    std::memcpy(&list[read], page->GetPageData() + offset, part);
    read += part;
    offset = 0;
    // The next page number is read before the guard is moved out below, since the moved guard no
    // longer gives access to the page.
    page_no = page->GetNextPageNo();
    if (list_start_page != nullptr && list_pages.size() == 1) *list_start_page = std::move(page);
  }
  data_pages.resize(static_cast<size_t>(link.ItemCount));
  for (size_t i = 0; i < data_pages.size(); ++i) {
    data_pages[i] = LoadI32LE(&list[i * 4]);
    // The list must begin with the first page itself, as StoreLarge writes it; any other start
    // marks the layout as damaged.
    if (data_pages[i] <= 0 || data_pages[i] >= page_count || (i == 0 && data_pages[i] != first_page_no))
      LargeDamaged(first_page_no, size, link.ItemCount, data_pages[i]);
  }
}

void TORBDiskBlobManager::LoadLarge(int32_t session_id, int32_t first_page_no, TORBDiskBLOBCache& cache) {
  const int64_t d = LPageManager->GetPageDataSize();
  TORBDiskBLOBHeader header;
  std::vector<int32_t> data_pages;
  std::vector<int32_t> list_pages;
  // The first page and the one the list begins on (as written, the last
  // data page) stay held from reading the layout: no page is got twice.
  TORBPageGuard first;
  TORBPageGuard list_start;
  // The layout is checked before any data is copied, so a damaged page raises before anything is
  // allocated for its size.
  ReadLargeLayout(session_id, first_page_no, header, data_pages, list_pages, &first, &list_start);
  // A large value goes page by page into a stream of its own (in a
  // temporary file beyond its memory limit); a smaller one into memory.
  const bool streamed = header.CompressedSize > TORBDiskBLOBCache::kInMemoryStoredSize;
  std::vector<uint8_t> bytes;
  std::shared_ptr<TORBTemporaryStream> stream;
  if (streamed) {
    stream = std::make_shared<TORBTemporaryStream>();
  } else {
    bytes.reserve(static_cast<size_t>(header.CompressedSize));
  }
  int64_t loaded = 0;
  // The loop stops once CompressedSize bytes are read. The first page contributes from offset 32,
  // and every other page from offset 0.
  for (size_t i = 0; i < data_pages.size() && loaded < header.CompressedSize; ++i) {
    const int64_t from = i == 0 ? kLargeFirstDataOffset : 0;
    const int64_t part = std::min<int64_t>(header.CompressedSize - loaded, d - from);
    TORBPageGuard other;
    TORBPageGuard* page = &first;  // data_pages[0] is the first page, checked
    // The page where the list begins is normally the last data page, so its held guard is reused
    // instead of getting that page again.
    if (i > 0 && list_start && data_pages[i] == list_start.PageNo()) {
      page = &list_start;
    } else if (i > 0) {
      other = LPageManager->GetPageGuard(session_id, data_pages[i], kPageTypeTableBlob);
      page = &other;
    }
    const uint8_t* data = (*page)->GetPageData() + from;
    if (streamed) {
      SaveDataToStream(data, part, *stream, kErrBlobCopyWrite);
    } else {
      bytes.insert(bytes.end(), data, data + part);
    }
    loaded += part;
  }
  cache.NumBlocks = header.NumBlocks;
  cache.UncompressedSize = header.UncompressedSize;
  cache.BlobData = std::move(bytes);
  cache.BlobStream = std::move(stream);
  // BlobData and BlobStream were both moved in, so exactly one of them holds the bytes and the
  // other is empty.
  cache.BlobStreamSize = streamed ? loaded : 0;
  cache.Modified = false;
}

bool TORBDiskBlobManager::LoadSmall(int32_t session_id, const TORBPageItemID& location, TORBDiskBLOBCache& cache) {
  TORBPageGuard page = LPageManager->GetPageGuard(session_id, location.PageNo, kPageTypeTableBlob);
  return TORBSmallBlobPage(page).ReadBlob(cache, location.PageItemNo);
}

// Example: ItemCount 3 with a page data size of 1000 accepts any size strictly between 1000 and
// 3000. A header read that raises counts as not large.
bool TORBDiskBlobManager::IsProbablyLargeBlob(int32_t session_id, int32_t page_no) {
  TORBDiskBLOBHeader header;
  TORBPageListLink link;
  try {
    TORBPageGuard page = LPageManager->GetPageGuard(session_id, page_no, kPageTypeTableBlob);
    header = TORBDiskBLOBHeader::LoadFrom(page->GetPageData());
    link = TORBPageListLink::LoadFrom(page->GetPageData() + TORBDiskBLOBHeader::kSize);
  } catch (const EORBException&) {
    return false;  // a header that cannot be read is no large BLOB's
  }
  const int64_t d = LPageManager->GetPageDataSize();
  const int64_t c = link.ItemCount;
  return header.CompressedSize < c * d && header.CompressedSize > (c - 2) * d;
}

bool TORBDiskBlobManager::LoadValue(int32_t session_id, const TORBPageItemID& location, TORBDiskBLOBCache& cache) {
  // Reset first so that every path that fails or returns false leaves an empty cache.
  cache = {};
  if (location.PageItemNo == kLargeBlobItemNo) {
    LoadLarge(session_id, location.PageNo, cache);
    return true;
  }
  if (location.PageItemNo != 0xFF) return LoadSmall(session_id, location, cache);
  // Either kind: the likelier first, the other when it fails.
  if (IsProbablyLargeBlob(session_id, location.PageNo)) {
    // If loading as large throws, the value is read as small; a throw there propagates.
    try {
      LoadLarge(session_id, location.PageNo, cache);
      return true;
    } catch (const EORBException&) {
      cache = {};
      return LoadSmall(session_id, location, cache);
    }
  }
  bool small_failed = false;
  try {
    if (LoadSmall(session_id, location, cache)) return true;
  } catch (const EORBException&) {
    cache = {};
    small_failed = true;
  }
  // A small page without the id: a large BLOB, or no value at all.
  if (small_failed) {
    LoadLarge(session_id, location.PageNo, cache);
    return true;
  }
  try {
    LoadLarge(session_id, location.PageNo, cache);
    return true;
  } catch (const EORBException&) {
    cache = {};
    return false;
  }
}

void TORBDiskBlobManager::DeleteSmall(int32_t session_id, const TORBPageItemID& location) {
  int32_t entry_size = 0;
  bool empty = false;
  {
    // The page guard is scoped to end before RemovePage, so an emptied page is not held while it
    // is removed.
    TORBPageGuard page = LPageManager->GetPageGuard(session_id, location.PageNo, kPageTypeTableBlob);
    TORBSmallBlobPage blob_page(page);
    blob_page.DeleteBlob(location.PageItemNo, entry_size);
    empty = blob_page.GetBlobCount() == 0;
  }
  if (empty) LPageManager->RemovePage(session_id, location.PageNo);
  // The entry size reported by DeleteBlob is subtracted from the page's space in the index, and
  // this is done even when the page was removed.
  FBlobPageIndex.DeleteBlob(session_id, entry_size, location.PageNo);
}

void TORBDiskBlobManager::DeleteLarge(int32_t session_id, int32_t first_page_no) {
  TORBDiskBLOBHeader header;
  std::vector<int32_t> data_pages;
  std::vector<int32_t> list_pages;
  // The whole layout is read and checked before the first page is removed, so a damaged layout
  // raises with nothing yet freed.
  ReadLargeLayout(session_id, first_page_no, header, data_pages, list_pages);
  for (int32_t page_no : data_pages) LPageManager->RemovePage(session_id, page_no);
  // The page where the list begins is usually also a data page and was removed above, so it is
  // skipped here rather than removed twice.
  for (int32_t page_no : list_pages) {
    if (std::find(data_pages.begin(), data_pages.end(), page_no) == data_pages.end())
      LPageManager->RemovePage(session_id, page_no);
  }
}

void TORBDiskBlobManager::DeleteValue(int32_t session_id, const TORBPageItemID& location) {
  if (location.PageItemNo == kLargeBlobItemNo) return DeleteLarge(session_id, location.PageNo);
  if (location.PageItemNo != 0xFF) return DeleteSmall(session_id, location);
  // Ambiguous 0xFF locations follow LoadValue's order. Here, though, a small delete that throws is
  // retried as large, and an error from that retry propagates.
  if (IsProbablyLargeBlob(session_id, location.PageNo)) {
    try {
      return DeleteLarge(session_id, location.PageNo);
    } catch (const EORBException&) {
      return DeleteSmall(session_id, location);
    }
  }
  try {
    return DeleteSmall(session_id, location);
  } catch (const EORBException&) {
    return DeleteLarge(session_id, location.PageNo);
  }
}

}  // namespace orb
