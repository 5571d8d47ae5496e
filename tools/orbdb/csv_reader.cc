/*
 * Parses CSV records from a pull-style read callback through a buffer of 65536 bytes. Peek refills
 * the buffer when it is used up. Get consumes a byte and counts bytes and lines. Next builds one
 * record at a time by reading a field and then the separator that follows it.
 */
#include "tools/orbdb/csv_reader.h"

#include "tools/orbdb/copy_text.h"

namespace orbdb {

TCsvReader::TCsvReader(ReadFunction read) : FRead(std::move(read)) {}

int TCsvReader::Peek() {
  // The buffer is refilled only once it is fully consumed. FEnd latches after a read of 0, so the
  // callback is not called again.
  if (FPos == FBuffer.size()) {
    if (FEnd) return -1;
    FBuffer.resize(1 << 16);
    const size_t n = FRead(FBuffer.data(), FBuffer.size());
    // Shrinking to the bytes read lets FPos == size mark the buffer as exhausted.
    FBuffer.resize(n);
    FPos = 0;
    if (n == 0) {
      FEnd = true;
      return -1;
    }
  }
  // The cast keeps bytes of 0x80 and above non-negative, so -1 means only the end of the input.
  return static_cast<unsigned char>(FBuffer[FPos]);
}

int TCsvReader::Get() {
  const int c = Peek();
  if (c >= 0) {
    ++FPos;
    ++FBytesRead;
    if (c == '\n') ++FLine;
  }
  return c;
}

bool TCsvReader::Next(std::vector<CsvField>& fields) {
  fields.clear();
  if (Peek() < 0) return false;
  FRecordLine = FLine;
  for (;;) {
    std::string text;
    bool quoted = false;
    int c = Get();
    if (c == '"') {
      quoted = true;
      for (;;) {
        c = Get();
        if (c < 0)
          throw CopyFormatError("the quoted field begun on line " + std::to_string(FRecordLine) +
                                " has no closing quote");
        if (c == '"') {
          // A doubled quote gives one quote: the second is consumed here and the first is appended
          // below. A single quote ends the field.
          if (Peek() != '"') break;
          Get();
        }
        text += static_cast<char>(c);
      }
      c = Get();
      // A CRLF after the closing quote is read as one LF.
      if (c == '\r' && Peek() == '\n') c = Get();
      if (c >= 0 && c != ',' && c != '\n')
        throw CopyFormatError("text after the closing quote of field " + std::to_string(fields.size() + 1));
    } else {
      while (c >= 0 && c != ',' && c != '\n') {
        if (c == '"') throw CopyFormatError("a quote inside unquoted field " + std::to_string(fields.size() + 1));
        // A CR is dropped only before an LF; a lone CR stays in the text.
        if (c == '\r' && Peek() == '\n') {
          c = Get();
          break;
        }
        text += static_cast<char>(c);
        c = Get();
      }
    }
    // For a,,"" this gives "a", then null for the unquoted empty field, then an empty string for
    // the quoted one.
    fields.push_back(quoted || !text.empty() ? CsvField(std::move(text)) : CsvField());
    // A newline or the end of the input ends the record. A comma starts another field, so a
    // trailing comma adds a final null field.
    if (c != ',') return true;
  }
}

}  // namespace orbdb
