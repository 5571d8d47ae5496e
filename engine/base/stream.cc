/*
 * Checked read, write and seek helpers turn a short transfer or a missed seek into a RaiseORB
 * error that carries the position, the stream size and the counts involved. TORBStream builds its
 * whole-content copying on them. Save and load first check the block size, then copy in
 * BlockSize() pieces through CopyStream and report progress to the stream's callback. LoadFromFile
 * and SaveToFile open a file stream and delegate.
 */
#include "engine/base/stream.h"

#include <algorithm>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/base/stream_file.h"

namespace orb {

// Seeking to the end yields the size; the position is read first and restored after, so callers
// see no movement.
int64_t TStream::GetSize() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// A size of zero or below writes nothing and counts as success, since the expected count is
// max(size, 0); the position is taken before the write so the error reports where it started.
void SaveDataToStream(const void* buffer, int64_t size, TStream& stream, int32_t error_code) {
  const int64_t position = stream.GetPosition();
  const int64_t written = size > 0 ? stream.Write(buffer, size) : 0;
  if (written != std::max<int64_t>(size, 0)) {
    RaiseORB(error_code, kMsgCannotWriteToStream, {position, stream.GetSize(), size, written});
  }
}

void LoadDataFromStream(void* buffer, int64_t size, TStream& stream, int32_t error_code) {
  const int64_t position = stream.GetPosition();
  const int64_t read = size > 0 ? stream.Read(buffer, size) : 0;
  if (read != std::max<int64_t>(size, 0)) {
    RaiseORB(error_code, kMsgCannotReadFromStream, {position, stream.GetSize(), size, read});
  }
}

// A negative target is rejected without seeking; otherwise success means the seek returned exactly
// the requested position.
void SetStreamPosition(TStream& stream, int64_t position, int32_t error_code) {
  const int64_t previous = stream.GetPosition();
  if (position < 0 || stream.Seek(position, soBeginning) != position) {
    RaiseORB(error_code, kMsgCannotSetStreamPosition, {position, previous, stream.GetSize()});
  }
}

void CopyStreamData(TStream& source, int64_t position, int64_t size, TStream& dest, int32_t error_code) {
  // The buffer holds min(size, 64 KB) bytes and is empty for a size of 0 or below, in which case
  // the loop never runs; 150000 bytes are copied as 65536, 65536, then 18928.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(size, 0, int64_t{64} << 10)));
  int64_t done = 0;
  while (done < size) {
    const int64_t part = std::min<int64_t>(size - done, static_cast<int64_t>(buffer.size()));
    // The source is sought again before each piece instead of relying on where the previous read
    // left it.
    SetStreamPosition(source, position + done, error_code);
    LoadDataFromStream(buffer.data(), part, source, error_code);
    SaveDataToStream(buffer.data(), part, dest, error_code);
    done += part;
  }
}

namespace {

// Copies [from, from + size) of `source` to the current position of
// `target` in pieces of `block_size`.
void CopyStream(TStream& source, int64_t from, int64_t size, TStream& target, int32_t block_size,
                int32_t read_code, int32_t write_code, const std::function<void(double)>& progress) {
  progress(0);
  // At least one byte is allocated even for an empty copy; with size 0 the loop is skipped, so
  // progress goes 0 then 100 with no division.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(block_size, std::max<int64_t>(size, 1))));
  source.Seek(from, soBeginning);
  int64_t done = 0;
  while (done < size) {
    const int64_t n = std::min<int64_t>(size - done, static_cast<int64_t>(piece.size()));
    LoadDataFromStream(piece.data(), n, source, read_code);
    SaveDataToStream(piece.data(), n, target, write_code);
    done += n;
    progress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
  }
  progress(100);
}

}  // namespace

void TORBStream::SaveToStream(TStream& stream) {
  if (FBlockSize <= 0) RaiseORB(10418, kMsgStreamBlockSizeZero);
  const int64_t own_position = GetPosition();
  const int64_t their_position = stream.GetPosition();
  // Copies from offset 0 whatever the current position is, then puts both streams back where they
  // were.
  CopyStream(*this, 0, GetSize(), stream, FBlockSize, 10146, 10147, [this](double p) { Progress(p); });
  Seek(own_position, soBeginning);
  stream.Seek(their_position, soBeginning);
}

void TORBStream::LoadFromStream(TStream& stream) { LoadFromStreamWithPosition(stream, 0, stream.GetSize()); }

void TORBStream::LoadFromStreamWithPosition(TStream& stream, int64_t position, int64_t size) {
  if (FBlockSize <= 0) RaiseORB(10419, kMsgStreamBlockSizeZero);
  const int64_t available = stream.GetSize() - position;
  // The range is checked before SetSize(0), so a bad range raises 10148 and leaves the current
  // content untouched.
  if (position < 0 || size < 0 || size > available) {
    RaiseORB(10148, kMsgCannotReadFromStream, {position, stream.GetSize(), size, int64_t{0}});
  }
  SetSize(0);
  Seek(0, soBeginning);
  CopyStream(stream, position, size, *this, FBlockSize, 10148, 10149, [this](double p) { Progress(p); });
  Seek(0, soBeginning);
}

void TORBStream::LoadFromFile(const std::string& file_name) {
  TORBFileStream file(file_name, fmOpenRead | fmShareDenyWrite, false);
  LoadFromStream(file);
}

void TORBStream::SaveToFile(const std::string& file_name) {
  TORBFileStream file(file_name, fmCreate, false);
  SaveToStream(file);
}

}  // namespace orb
