// The changed pages of an encrypted database stay in memory: the spill
// file would hold them in plain form.

#include <gtest/gtest.h>

#include "engine/table/page_manager.h"
#include "tests/engine/disk/disk_table_fixture.h"

namespace orb {
namespace {

using testing::DiskTable;
using testing::kSession;

TEST(PrivatePageSpillTest, OnlyPlainDatabasesSpill) {
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(*password ? "encrypted" : "plain");
    DiskTable t(4096, {{"id", aftInteger, 0}, {"name", aftString, 200}}, password);
    t.FPm.SetPrivatePageBytes(16 * 4096);
    for (int32_t key = 0; key < 2000; ++key) t.Add(key);
    const TORBSessionPageInfo* info = t.FPm.FindSessionInfo(kSession);
    ASSERT_NE(info, nullptr);
    if (*password) {
      EXPECT_EQ(TORBPageManager::SpilledPageCount(*info), 0);
      EXPECT_GT(info->DirtyPages.Count(), 32);
    } else {
      EXPECT_GT(TORBPageManager::SpilledPageCount(*info), 32);
      EXPECT_LE(info->DirtyPages.Count(), 24);
    }
    t.FPm.ApplyChanges(kSession);
    EXPECT_EQ(t.FRecords->GetRecordCount(), 2000);
  }
}

}  // namespace
}  // namespace orb
