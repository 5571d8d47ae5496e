#pragma once

// Records of comma-separated values as RFC 4180 describes them: fields
// separated by commas, records by CRLF (a bare LF is taken too), a field
// in double quotes may hold commas, line breaks and quotes (doubled). The
// reader tells an unquoted empty field (null) from a quoted one ("").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbdb {

// One field: nothing for an empty field without quotes.
using CsvField = std::optional<std::string>;

class TCsvReader {
 public:
  // `read` fills a buffer and answers the bytes read, 0 at the end.
  using ReadFunction = std::function<size_t(char* buffer, size_t size)>;
  explicit TCsvReader(ReadFunction read);

  // The next record into `fields`; false at the end of the input. Raises
  // CopyFormatError for a quote inside an unquoted field, text after a
  // closing quote, or a quoted field the input ends in.
  bool Next(std::vector<CsvField>& fields);
  // The line the last record read started on (1-based).
  int64_t Line() const { return FRecordLine; }
  int64_t BytesRead() const { return FBytesRead; }

 private:
  // The next byte, or -1 at the end.
  int Get();
  int Peek();

  ReadFunction FRead;
  std::string FBuffer;
  size_t FPos = 0;
  bool FEnd = false;
  int64_t FLine = 1;
  int64_t FRecordLine = 0;
  int64_t FBytesRead = 0;
};

}  // namespace orbdb
