/*
 * Holds a BLOB value's stored bytes either in a vector or in a shared temporary stream, and gives
 * them out by range, as a stream or as one memory block.
 */
#include "engine/disk/disk_blob_cache.h"

#include "engine/base/stream.h"

namespace orb {

namespace {
constexpr int32_t kErrReadStored = 20162;
}  // namespace

void TORBDiskBLOBCache::ReadStored(int64_t position, uint8_t* out, int64_t count) const {
  if (count <= 0) return;
  if (!BlobStream) {
    // Memory path: the REQUIRES range rule on ReadStored is what keeps this copy inside BlobData.
    std::copy_n(BlobData.data() + position, static_cast<size_t>(count), out);
    return;
  }
  SetStreamPosition(*BlobStream, position, kErrReadStored);
  LoadDataFromStream(out, count, *BlobStream, kErrReadStored);
}

std::shared_ptr<TORBTemporaryStream> TORBDiskBLOBCache::StoredStream(bool disable_temp_files) const {
  if (BlobStream) return BlobStream;
  auto stream = std::make_shared<TORBTemporaryStream>(disable_temp_files);
  if (!BlobData.empty()) SaveDataToStream(BlobData.data(), static_cast<int64_t>(BlobData.size()), *stream, kErrReadStored);
  return stream;
}

const uint8_t* TORBDiskBLOBCache::StoredData() {
  if (BlobStream) {
    // Loads the whole stream into memory and drops the stream, after which StoredSize reads from
    // BlobData.
    std::vector<uint8_t> bytes(static_cast<size_t>(BlobStreamSize));
    ReadStored(0, bytes.data(), BlobStreamSize);
    BlobData = std::move(bytes);
    BlobStream.reset();
    BlobStreamSize = 0;
  }
  return BlobData.empty() ? nullptr : BlobData.data();
}

}  // namespace orb
