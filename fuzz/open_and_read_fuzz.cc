// A database file from the fuzzer: checked, then opened for reading
// without a password and with the seeds' password, and every table read
// through a cursor, every BLOB through its stream. Each step ends with its
// answer or an engine error.
//
// With ORB_FUZZ_WRITE_SEEDS set, writes small databases of every cipher
// (tables, indexes, memos, BLOBs) into that folder and exits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/field_defs.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/local_blob_stream.h"
#include "engine/cursor/local_cursor.h"
#include "engine/disk/encryption.h"
#include "engine/disk/integrity_tables.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_processor.h"
#include "fuzz/fuzz_support.h"

namespace {

// Used both for the encrypted seeds and as the second password tried on each input, so inputs
// derived from an encrypted seed can be opened.
constexpr const char* kPassword = "secret";
// Bounds on what one input reads, so a file claiming millions of rows or
// huge BLOBs still runs quickly.
constexpr int64_t kMaxRows = 2000;
// The budget holds per table: ReadTable starts each table with this many BLOB bytes, and every
// BLOB read lowers it.
constexpr int64_t kMaxBlobBytes = 1 << 20;

// The seed data covers an AUTOINC key, a NOT NULL column, a NOCASE index, a unique descending
// two-column index, NULLs in most kinds, a memo long enough for more than one piece, and a deleted
// row in pairs.
constexpr const char* kSeedScript =
    "CREATE TABLE people (id AUTOINC PRIMARY KEY, name VARCHAR(30) NOT NULL, born DATE, score DOUBLE, "
    "note MEMO, photo BLOB, wide WIDEMEMO, flag BOOLEAN, money NUMERIC(12,2), raw BYTES(6));"
    "CREATE INDEX people_name ON people (name NOCASE);"
    "CREATE UNIQUE INDEX people_born ON people (born DESC, id);"
    "INSERT INTO people (name, born, score, note, wide, flag, money) VALUES"
    " ('Ann', '1980-05-01', 1.5, 'a short memo', 'wide text', TRUE, 10.5),"
    " ('Bob', NULL, -2, NULL, NULL, FALSE, NULL),"
    " ('Cy', '2001-01-01', 3e100, 'a memo long enough to need more than one small piece of BLOB space: "
    "0123456789012345678901234567890123456789012345678901234567890123456789', NULL, NULL, 0);"
    "CREATE TABLE pairs (k INTEGER, v VARCHAR(8), at TIMESTAMP, PRIMARY KEY (k));"
    "INSERT INTO pairs VALUES (1, 'one', '2020-02-02 02:02:02'), (2, 'two', NULL), (3, NULL, NULL);"
    "DELETE FROM pairs WHERE k = 2";

// Memos of every codec, filled by kPackedRows.
void CreatePackedTable(orb::TORBLocalSession& session) {
  // Built from field definitions so that each memo column carries its own codec; a compressed
  // column uses mode 6, the uncompressed ID column 0.
  orb::TORBFieldDefs fields;
  const struct {
    const char16_t* name;
    orb::TORBAdvancedFieldType type;
    orb::TORBCompressionAlgorithm algorithm;
  } columns[] = {{u"ID", orb::aftInteger, orb::acaNone},
                 {u"Z", orb::aftMemo, orb::acaZLIB},
                 {u"BZ", orb::aftMemo, orb::acaBZIP},
                 {u"P", orb::aftWideMemo, orb::acaPPM}};
  for (const auto& c : columns) {
    orb::TORBFieldDef* def = fields.AddCreated();
    def->SetName(std::u16string_view(c.name));
    def->SetFieldDefDataType(c.type, 0);
    def->FBLOBCompressionAlgorithm = c.algorithm;
    def->FBLOBCompressionMode = c.algorithm == orb::acaNone ? 0 : 6;
  }
  orb::TORBLocalCursor cursor;
  cursor.FSession = &session;
  cursor.FTableName = u"packed";
  cursor.CreateTable(fields, orb::TORBIndexDefs(), orb::TORBConstraintDefs());
}

// Row 2 gives each codec a null, an empty and a one-character value.
constexpr const char* kPackedRows =
    "INSERT INTO packed VALUES (1, 'zlib zlib zlib zlib zlib', 'bzip2 bzip2 bzip2 bzip2', 'ppm ppm ppm ppm ppm'),"
    " (2, NULL, '', 'x')";

void WriteSeeds(const std::string& dir) {
  std::filesystem::create_directories(dir);
  // Pass -1 writes the unencrypted file, numbered 0; each later pass uses one cipher, numbered
  // cipher + 1.
  for (int cipher = -1; cipher < orb::kCryptoAlgorithmCount; ++cipher) {
    // The database is built in the scratch folder and only copied out once disconnected, so the
    // seed folder receives finished files.
    const std::string path = orb::fuzz::ScratchFile("seed" + std::to_string(cipher + 1) + ".orb");
    orb::TORBLocalSession session;
    session.FDatabaseFileName = orb::Utf8ToWide(path);
    session.FPageSize = 1024;
    if (cipher >= 0) {
      session.FPassword.Password = kPassword;
      session.FPassword.CryptoAlgorithm = static_cast<orb::TORBCryptoAlgorithm>(cipher);
    }
    session.CreateDatabase();
    session.SetConnected(true);
    CreatePackedTable(session);
    {
      orb::TORBSQLProcessor processor(session);
      processor.ExecuteScript(std::string_view(kSeedScript));
      processor.ExecuteScript(std::string_view(kPackedRows));
    }
    session.SetConnected(false);
    std::filesystem::copy_file(path, dir + "/db_" + std::to_string(cipher + 1) + ".orb",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// A null stream means there is nothing to read. At most the remaining budget is read, and a
// negative size reads nothing. For example, with a 1048576-byte budget, a 1000000-byte BLOB is
// read whole, leaving 48576, and a following 100000-byte BLOB reads only 48576. The stream is
// closed on both the normal and the failing path.
void ReadBlob(orb::TORBLocalCursor& cursor, int32_t field_no, int64_t& budget) {
  orb::TORBLocalBLOBStream* stream = cursor.InternalCreateBlobStream(false, false, field_no, orb::bomRead, true);
  if (stream == nullptr) return;
  try {
    const int64_t size = std::min(stream->GetSize(), budget);
    std::vector<char> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    budget -= static_cast<int64_t>(bytes.size());
  } catch (...) {
    cursor.InternalCloseBLOB(stream);
    throw;
  }
  cursor.InternalCloseBLOB(stream);
}

// The table is opened with empty definitions; the field count is taken from FFieldDefs after the
// open. The record buffer is freed, and the cursor's pointer to it cleared, on both paths;
// CloseTable runs only on success.
void ReadTable(orb::TORBLocalSession& session, const std::u16string& name) {
  orb::TORBLocalCursor cursor;
  cursor.FSession = &session;
  cursor.FTableName = name;
  cursor.OpenTableByFieldDefs(orb::TORBFieldDefs(), orb::TORBIndexDefs(), orb::TORBConstraintDefs());
  uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.FCurrentRecordBuffer = buffer;
  try {
    (void)cursor.GetRecordCount();
    const int32_t fields = cursor.FFieldDefs.GetCount();
    int64_t blob_budget = kMaxBlobBytes;
    orb::TORBVariant value;
    cursor.InternalFirst();
    // Rows are read from the first with grmNext until the cursor stops answering grrOK, and at
    // most kMaxRows of them, whatever count the file claims.
    for (int64_t row = 0; row < kMaxRows && cursor.GetRecordBuffer(orb::grmNext) == orb::grrOK; ++row) {
      for (int32_t i = 0; i < fields; ++i) {
        cursor.GetFieldValue(value, i, true);
        if (!value.IsNull() && orb::IsBLOBFieldType(cursor.FFieldDefs.GetDef(i)->FBaseFieldType)) {
          ReadBlob(cursor, i, blob_budget);
        }
      }
    }
  } catch (...) {
    cursor.FreeRecordBuffer(buffer);
    cursor.FCurrentRecordBuffer = nullptr;
    throw;
  }
  cursor.FreeRecordBuffer(buffer);
  cursor.FCurrentRecordBuffer = nullptr;
  cursor.CloseTable();
}

// The file is opened read-only and multi-user. A failed connect ends this pass. Errors in one
// table are caught on their own, so the remaining tables are still read; the outer catch covers
// listing the tables, and errors while disconnecting are dropped.
void OpenAndRead(const std::string& path, const std::string& password) {
  orb::TORBLocalSession session;
  session.FDatabaseFileName = orb::Utf8ToWide(path);
  session.FPassword.Password = password;
  session.FReadOnly = true;
  session.FMultiUser = true;
  try {
    session.SetConnected(true);
  } catch (const orb::Exception&) {
    return;
  }
  try {
    std::vector<std::u16string> tables;
    session.GetTablesList(tables);
    for (const std::u16string& name : tables) {
      try {
        ReadTable(session, name);
      } catch (const orb::Exception&) {
      }
    }
  } catch (const orb::Exception&) {
  }
  try {
    session.SetConnected(false);
  } catch (const orb::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string seeds = orb::fuzz::SeedOutputDir();
  if (!seeds.empty()) {
    WriteSeeds(seeds);
    std::exit(0);
  }
  return 0;
}

// Each input overwrites the same scratch file. It is checked and then opened, once with no
// password and once with kPassword. The check's report is ignored and LockTries is 1, so a lock
// conflict fails fast; only a fault that escapes stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = orb::fuzz::ScratchFile("input.orb");
  orb::fuzz::WriteFile(path, data, size);
  for (const char* password : {"", kPassword}) {
    orb::TORBIntegrityCheckOptions options;
    options.Password.Password = password;
    options.LockTries = 1;
    try {
      (void)orb::CheckDatabaseWithTables(orb::Utf8ToWide(path), options);
    } catch (const orb::Exception&) {
    }
    OpenAndRead(path, password);
  }
  return 0;
}
