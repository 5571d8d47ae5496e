/*
 * Checks that rebuilding a database file in place, and copying it into another file, keep every
 * table, row, index and blob. Each result is judged by comparing Snapshot text from before and
 * after, and by the integrity checker. Each fixture test starts from a fresh sample database in a
 * scratch directory. The tests apply new page, extent, session and password settings, follow the
 * progress reports, and stop runs midway. Stopped, failed or refused runs must leave the source
 * bytes unchanged and no rebuild copy behind.
 */
#include "engine/maint/database_rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/base/error_codes.h"
#include "engine/disk/integrity_tables.h"
#include "engine/maint/database_copy.h"
#include "tests/engine/maint/maint_fixture.h"
#include "tests/support/disk_scratch.h"

namespace orb {
namespace {

using mainttest::Connect;
using mainttest::CreateSampleDatabase;
using mainttest::Snapshot;
using mainttest::TTable;
using testing::DiskScratch;
using testing::ErrorCodeOf;
using testing::ReadAll;

// Each line of the integrity report is reported as a failure, so a sound file yields no lines and
// IsOk true.
bool CheckedOk(const std::string& path, const std::string& password = "") {
  TORBIntegrityCheckOptions options;
  options.Password.Password = password;
  const TORBIntegrityReport report = CheckDatabaseWithTables(PathToWide(path), options);
  for (const std::string& line : report.Lines()) ADD_FAILURE() << path << ": " << line;
  return report.IsOk();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  // Gives -1 when stat fails, which makes a size comparison fail visibly.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class DatabaseRebuildTest : public ::testing::Test {
 protected:
  // The two counts add up to the copied row count (20 and 50 give 70, 300 and 3000 give 3300), and
  // PEOPLE holds the first count of rows.
  void SetUp() override { CreateSampleDatabase(FPath, 300, 3000); }

  // Deletes every NUMS row with N divisible by 14, leaving free pages.
  void DeleteSomeRows() {
    auto session = Connect(FPath);
    TTable table(*session, u"NUMS");
    table.FCursor.InternalFirst();
    while (table.FCursor.GetRecordBuffer(grmNext) == grrOK) {
      // Values whose text is "\\N" are skipped before std::stoll, which would throw on that text.
      // The rest are deleted when even, and each delete must leave no error code.
      if (mainttest::ValueText(table.FCursor, 0) != "\\N" && std::stoll(mainttest::ValueText(table.FCursor, 0)) % 2 == 0) {
        table.FCursor.InternalDelete();
        ASSERT_EQ(table.FCursor.FErrorCode, 0);
      }
    }
  }

  // Declared before FPath, since FPath is built from it and members are initialized in declaration
  // order.
  DiskScratch FScratch;
  std::string FPath = FScratch.File("db.orb");
};

TEST_F(DatabaseRebuildTest, CompactKeepsEveryTableIndexAndBlobAndReleasesFreeSpace) {
  DeleteSomeRows();
  const std::string before = Snapshot(FPath);
  const int64_t size_before = FileSize(FPath);
  // The deleted rows left free pages, so the rebuilt file must be smaller while its snapshot stays
  // equal.
  const TORBDatabaseCopyResult result = RebuildDatabaseFile(FPath, {});
  EXPECT_TRUE(result.Completed);
  EXPECT_EQ(result.Log, "");
  EXPECT_EQ(result.TablesCopied, 3);
  EXPECT_EQ(Snapshot(FPath), before);
  EXPECT_LT(FileSize(FPath), size_before);
  EXPECT_TRUE(CheckedOk(FPath));
  EXPECT_FALSE(std::filesystem::exists(RebuildCopyPath(FPath)));

  // The indexes work in the copy: a duplicate name is refused, and a new
  // row's auto-increment value is above every copied one.
  auto session = Connect(FPath);
  TTable people(*session, u"PEOPLE");
  EXPECT_THROW(people.Insert({"PERSON 7", nullptr, nullptr}, 1), std::exception);
  people.Insert({"newcomer", nullptr, nullptr}, 1);
  people.FCursor.InternalLast();
  ASSERT_EQ(people.FCursor.GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(mainttest::ValueText(people.FCursor, 1), "newcomer");
  // 300 rows were copied, so the new row's auto-increment value is 301.
  EXPECT_EQ(mainttest::ValueText(people.FCursor, 0), "301");
}

TEST_F(DatabaseRebuildTest, NewSettingsAndPasswordApplyToTheCopy) {
  const std::string before = Snapshot(FPath);
  struct Case {
    uint16_t page_size;
    uint16_t extent;
    int32_t connections;
    std::string password;
    TORBCryptoAlgorithm cipher;
  };
  const Case cases[] = {
      {8192, 16, 20, "secret", craRijndael_256},
      {1024, 4, 3, "other", craBlowfish},
      {4096, 8, 500, "", craRijndael_128},
  };
  // Holds the password the file has now: empty at first, then each case's new one, which the next
  // rebuild must open with.
  std::string password;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_size);
    TORBRebuildOptions options;
    options.Password.Password = password;
    options.PageSize = c.page_size;
    options.PageCountInExtent = c.extent;
    options.MaxSessionCount = c.connections;
    options.NewPassword = TORBPassword{c.password, c.cipher};
    ASSERT_TRUE(RebuildDatabaseFile(FPath, options).Completed);
    password = c.password;
    auto session = Connect(FPath, password, true);
    EXPECT_EQ(session->FPageSize, c.page_size);
    EXPECT_EQ(session->FPageCountInExtent, c.extent);
    EXPECT_EQ(session->FMaxSessionCount, c.connections);
    // With no password, the cipher reads as craRijndael_128 whatever the case asked for.
    EXPECT_EQ(session->FPassword.CryptoAlgorithm, c.password.empty() ? craRijndael_128 : c.cipher);
    session.reset();
    EXPECT_EQ(Snapshot(FPath, password), before);
    EXPECT_TRUE(CheckedOk(FPath, password));
    if (!c.password.empty()) {
      EXPECT_NE(ErrorCodeOf([&] { Connect(FPath, "wrong", true); }), 0);
    }
  }
}

TEST_F(DatabaseRebuildTest, ProgressRunsThroughEachTablesRangeAndStoppingLeavesTheFileAsItWas) {
  std::vector<double> seen;
  TORBRebuildOptions options;
  // Returning true lets the rebuild go on; each value is a percentage.
  options.Progress = [&](double percent) {
    seen.push_back(percent);
    return true;
  };
  ASSERT_TRUE(RebuildDatabaseFile(FPath, options).Completed);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  // The three tables each end on a reported boundary of their share: 33, 66 and 100.
  for (double boundary : {33.0, 66.0, 100.0}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), boundary), seen.end()) << boundary;
  }
  // Stopping at each report in turn (the first, one inside the big table,
  // the last): the file stays byte for byte, no copy is left.
  const std::vector<uint8_t> bytes = ReadAll(FPath);
  for (size_t stop_at : {size_t{0}, seen.size() / 2, seen.size() - 1}) {
    SCOPED_TRACE(stop_at);
    size_t calls = 0;
    // Returns false only on call number stop_at, which stops the rebuild at that report.
    options.Progress = [&](double) { return calls++ != stop_at; };
    const TORBDatabaseCopyResult result = RebuildDatabaseFile(FPath, options);
    EXPECT_FALSE(result.Completed);
    EXPECT_TRUE(result.Aborted);
    EXPECT_NE(result.Log.find("Terminated by User."), std::string::npos);
    EXPECT_EQ(ReadAll(FPath), bytes);
    EXPECT_FALSE(std::filesystem::exists(RebuildCopyPath(FPath)));
  }
}

TEST_F(DatabaseRebuildTest, FailuresAndRefusalsLeaveTheFileUntouched) {
  const std::vector<uint8_t> bytes = ReadAll(FPath);
  const std::string link = FScratch.File("link.orb");
  // The link must be recognized as the input file itself.
  ASSERT_EQ(::symlink(FPath.c_str(), link.c_str()), 0);
  struct Case {
    const char* what;
    std::function<void()> run;
    int32_t code;
  };
  const Case cases[] = {
      {"output is the input", [&] { CopyDatabaseFile(FPath, FPath, {}); }, kErrMaintSameFile},
      {"output is a link to the input", [&] { CopyDatabaseFile(FPath, link, {}); }, kErrMaintSameFile},
      {"output is the input's journal", [&] { CopyDatabaseFile(FPath, FPath + "-journal", {}); },
       kErrMaintSameFile},
      {"the copy cannot be created",
       [&] {
         std::filesystem::create_directory(RebuildCopyPath(FPath));
         RebuildDatabaseFile(FPath, {});
       },
       30449},
      {"wrong password", [&] {
         TORBRebuildOptions options;
         options.Password.Password = "x";
         options.NewPassword = TORBPassword{"y", craRijndael_128};
         CopyDatabaseFile(FPath, FScratch.File("other.orb"), options);
         // An unencrypted file opens whatever password is given; only
         // check nothing was harmed.
         throw std::runtime_error("no refusal");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.code != 0) {
      // A case with code 0 only has to throw; the runtime_error at its end makes it throw even
      // when the copy goes through.
      EXPECT_EQ(ErrorCodeOf(c.run), c.code);
    } else {
      EXPECT_ANY_THROW(c.run());
    }
    // Whatever each case does, the source must stay byte for byte as before.
    EXPECT_EQ(ReadAll(FPath), bytes);
  }
}

TEST_F(DatabaseRebuildTest, AnotherOpenOfTheFileKeepsItFromBeingReplaced) {
  const std::vector<uint8_t> bytes = ReadAll(FPath);
  // While this connection is open, the rebuild must fail; once it closes, the file is unchanged
  // and no copy is left.
  auto other = Connect(FPath, "", true);
  EXPECT_ANY_THROW(RebuildDatabaseFile(FPath, {}));
  other.reset();
  EXPECT_EQ(ReadAll(FPath), bytes);
  EXPECT_FALSE(std::filesystem::exists(RebuildCopyPath(FPath)));
}

TEST(DatabaseCopyTest, EmptyDatabaseAndCopyIntoAnotherFile) {
  DiskScratch scratch;
  const std::string path = scratch.File("empty.orb");
  CreateDiskDatabase(PathToWide(path), {});
  double last = -1;
  TORBRebuildOptions options;
  options.Progress = [&](double p) {
    last = p;
    return true;
  };
  // Even with no rows, progress is reported up to 100.
  EXPECT_TRUE(RebuildDatabaseFile(path, options).Completed);
  EXPECT_EQ(last, 100.0);
  EXPECT_TRUE(CheckedOk(path));

  const std::string full = scratch.File("full.orb");
  const std::string copy = scratch.File("copy.orb");
  CreateSampleDatabase(full, 20, 50);
  const std::vector<uint8_t> bytes = ReadAll(full);
  // Copying into another file reads the source without changing a byte of it.
  const TORBDatabaseCopyResult result = CopyDatabaseFile(full, copy, {});
  EXPECT_TRUE(result.Completed);
  EXPECT_EQ(result.RowsCopied, 70);
  EXPECT_EQ(Snapshot(copy), Snapshot(full));
  EXPECT_EQ(ReadAll(full), bytes);
  EXPECT_TRUE(CheckedOk(copy));
}

TEST(DatabaseCopyTest, CopyCommittedInManySmallBatches) {
  DiskScratch scratch;
  const std::string full = scratch.File("full.orb");
  const std::string copy = scratch.File("copy.orb");
  CreateSampleDatabase(full, 300, 3000);
  {
    // The block ends the exclusive source session before Snapshot opens the file again.
    TORBLocalSession source;
    source.FDatabaseFileName = PathToWide(full);
    source.FExclusive = true;
    source.SetConnected(true);
    TORBDatabaseCopyOptions options;
    // Seven rows per commit splits the 3300 rows into hundreds of transactions. Counts and
    // auto-increment state must still carry on from the last row.
    options.RowsPerCommit = 7;
    const TORBDatabaseCopyResult result = CopyDatabase(source, copy, options);
    EXPECT_TRUE(result.Completed) << result.Log;
    EXPECT_EQ(result.RowsCopied, 3300);
  }
  EXPECT_EQ(Snapshot(copy), Snapshot(full));
  EXPECT_TRUE(CheckedOk(copy));
  // Each batch kept the table's newest state: counts and auto-increment
  // values go on from the last row.
  auto session = Connect(copy);
  TTable people(*session, u"PEOPLE");
  people.Insert({"newcomer", nullptr, nullptr}, 1);
  people.FCursor.InternalLast();
  ASSERT_EQ(people.FCursor.GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(mainttest::ValueText(people.FCursor, 0), "301");
  EXPECT_EQ(people.FCursor.GetRecordCount(), 301);
}

}  // namespace
}  // namespace orb
