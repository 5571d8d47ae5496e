// Child program for the repair tests: a writer of the sample database
// ARGV[1] (tables PEOPLE and NUMS) that appends rows to NUMS and commits
// every 50 rows, printing "ready" after its first commit, until killed.

#include <cstdio>
#include <exception>
#include <string>

#include "engine/base/field_defs.h"
#include "engine/base/index_defs.h"
#include "engine/base/constraint_defs.h"
#include "engine/base/variant.h"
#include "engine/cursor/field_value.h"
#include "engine/cursor/local_cursor.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    orb::TORBLocalSession session;
    session.FDatabaseFileName = orb::PathToWide(argv[1]);
    session.SetConnected(true);
    orb::TORBLocalCursor cursor;
    cursor.FSession = &session;
    cursor.FTableName = u"NUMS";
    cursor.OpenTableByFieldDefs(orb::TORBFieldDefs(), orb::TORBIndexDefs(), orb::TORBConstraintDefs());
    uint8_t* buffer = cursor.AllocateRecordBuffer();
    cursor.FCurrentRecordBuffer = buffer;
    session.StartTransaction();
    for (int64_t i = 0;; ++i) {
      cursor.InternalInitRecord(buffer, true);
      orb::TORBVariant n;
      n.SetAsInt64(1000000 + i);
      orb::SetORBVariantIntoField(n, cursor, 0, true);
      orb::TORBVariant t;
      t.SetAsAnsiString("written " + std::to_string(i));
      orb::SetORBVariantIntoField(t, cursor, 1, true);
      cursor.InternalPost(true);
      if (cursor.FErrorCode != 0) return 1;
      if (i % 50 == 49) {
        session.Commit(false);
        session.StartTransaction();
        if (i == 49) {
          std::puts("ready");
          std::fflush(stdout);
        }
      }
    }
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
}
