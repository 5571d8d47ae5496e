#pragma once

// One loaded or changed BLOB value of a disk table, owned by the table's
// BLOB manager: its block count and size, and its stored bytes (the
// compressed stream's stored form). Values up to kInMemoryStoredSize
// stored bytes, and values set directly, keep their bytes in memory;
// larger ones loaded from the table or written through a BLOB stream keep
// them in a temporary stream, in an anonymous temporary file beyond its
// memory limit, so that a value of any size costs bounded memory.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/stream_temporary.h"

namespace orb {

struct TORBDiskBLOBCache {
  // Loaded values with more stored bytes than this go to a stream.
  static constexpr int64_t kInMemoryStoredSize = DefaultTemporaryLimit;

  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  // Set through the record buffer and not yet stored.
  bool Modified = false;
  // The stored bytes when held in memory; their length is the stored size.
  std::vector<uint8_t> BlobData;
  // When set: the stored bytes are the first BlobStreamSize bytes of this
  // stream instead. Copies of the cache share it; nothing writes to it
  // once it is here (a stream over it copies it before its first change).
  std::shared_ptr<TORBTemporaryStream> BlobStream;
  int64_t BlobStreamSize = 0;

  int64_t StoredSize() const { return BlobStream ? BlobStreamSize : static_cast<int64_t>(BlobData.size()); }
  // Copies stored bytes [position, position + count) to `out`; 20162 when
  // the stream cannot give them.
  // REQUIRES: the range lies inside the stored bytes.
  void ReadStored(int64_t position, uint8_t* out, int64_t count) const;
  // The stored bytes as a stream from offset 0: the cache's own stream
  // (shared), or a new one holding a copy of BlobData.
  std::shared_ptr<TORBTemporaryStream> StoredStream(bool disable_temp_files) const;
  // The stored bytes in one piece in memory (a streamed value is loaded
  // into BlobData first: for callers that need the whole value at once).
  // Null when there are none.
  const uint8_t* StoredData();
};

}  // namespace orb
