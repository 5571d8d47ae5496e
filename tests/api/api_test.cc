// The embedding API through its public header only.

#include <gtest/gtest.h>
#include <orbelle/orbelle.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orbelle::Database;
using orbelle::Statement;

// A fresh folder, removed with its files.
class Scratch {
 public:
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the pattern string
  // must stay writable; throwing here stops a test from running without its folder.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "orbelle_api_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
  }
  // The error_code overload of remove_all reports failure through ec instead of throwing, so a
  // leftover file can never throw out of this destructor.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  // Only joins the name onto the folder path; nothing is created on disk until the engine opens
  // that path.
  std::string File(const std::string& name) const { return (FDir / name).string(); }

 private:
  fs::path FDir;
};

// Runs body and returns the engine code of the first orbelle::Error it throws, or 0 when it
// returns normally; any other exception passes through. A result of 0 therefore means "no error",
// which works because engine errors carry nonzero codes.
template <class F>
int32_t CodeOf(F&& body) {
  try {
    body();
  } catch (const orbelle::Error& e) {
    return e.Code();
  }
  return 0;
}

// The table name is pasted into the SQL unquoted. COUNT(*) yields exactly one row even on an empty
// table, so Step must return true.
int64_t CountRows(Database& db, const std::string& table) {
  Statement s = db.Prepare("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(s.Step());
  return s.GetInt64(0);
}

class ApiTest : public ::testing::Test {
 protected:
  // FScratch is declared before FDb, so the folder exists before Create writes api.orb into it,
  // and on teardown the database closes before the folder is removed.
  ApiTest() : FDb(Database::Create(FScratch.File("api.orb"))) {}
  Scratch FScratch;
  Database FDb;
};

TEST_F(ApiTest, EveryValueTypeRoundTripsThroughParametersAndColumns) {
  FDb.Execute(
      "CREATE TABLE v (i LARGEINT, f DOUBLE, b BOOLEAN, t VARCHAR(40), w WIDEMEMO, bl BLOB, d DATE, tm TIME, "
      "dt TIMESTAMP, n INTEGER)");
  // Zero bytes at the start and in the middle show that blobs are not cut at a terminating zero.
  const orbelle::Bytes bytes = {std::byte{0}, std::byte{0xFF}, std::byte{0x10}, std::byte{0}, std::byte{7}};
  // 2024 is a leap year, so this date is valid; the same day in 2023 is rejected when bound.
  const orbelle::Date date{2024, 2, 29};
  const orbelle::Time time{23, 59, 58, 123};
  const orbelle::DateTime stamp{{1999, 12, 31}, {12, 0, 1, 5}};
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC";               // café €
  const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";  // CJK and an emoji
  Statement insert = FDb.Prepare("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(insert.PositionalCount(), 10);
  // -9007199254740993 is -(2^53 + 1), which a double cannot hold exactly, so reading the same
  // value back shows it never passed through floating point.
  insert.Bind(1, int64_t{-9007199254740993})
      .Bind(2, 2.5e-300)
      .Bind(3, true)
      .Bind(4, text)
      .Bind(5, wide)
      .Bind(6, bytes)
      .Bind(7, date)
      .Bind(8, time)
      .Bind(9, stamp)
      .Bind(10, nullptr);
  // Execute returns the number of rows changed, the same count RowsAffected reports afterwards.
  EXPECT_EQ(insert.Execute(), 1);
  EXPECT_EQ(insert.RowsAffected(), 1);

  Statement q = FDb.Prepare("SELECT i, f, b, t, w, bl, d, tm, dt, n FROM v");
  ASSERT_TRUE(q.Step());
  ASSERT_EQ(q.ColumnCount(), 10);
  // VARCHAR and WIDEMEMO both report Text, and the null column n still reports Integer, so the
  // column kind comes from the declared type rather than from the stored value.
  const std::vector<std::pair<std::string, orbelle::ColumnType>> columns = {
      {"i", orbelle::ColumnType::Integer}, {"f", orbelle::ColumnType::Float},
      {"b", orbelle::ColumnType::Boolean}, {"t", orbelle::ColumnType::Text},
      {"w", orbelle::ColumnType::Text},    {"bl", orbelle::ColumnType::Bytes},
      {"d", orbelle::ColumnType::Date},    {"tm", orbelle::ColumnType::Time},
      {"dt", orbelle::ColumnType::DateTime}, {"n", orbelle::ColumnType::Integer}};
  for (int32_t c = 0; c < 10; ++c) {
    EXPECT_EQ(q.ColumnName(c), columns[c].first);
    EXPECT_EQ(q.ColumnType(c), columns[c].second) << c;
  }
  EXPECT_EQ(q.GetInt64(0), -9007199254740993);
  EXPECT_EQ(q.GetDouble(1), 2.5e-300);
  EXPECT_TRUE(q.GetBool(2));
  EXPECT_EQ(q.GetText(3), text);
  EXPECT_EQ(q.GetText(4), wide);
  EXPECT_EQ(q.GetBytes(5), bytes);
  EXPECT_EQ(q.GetDate(6), date);
  EXPECT_EQ(q.GetTime(7), time);
  EXPECT_EQ(q.GetDateTime(8), stamp);
  EXPECT_TRUE(q.IsNull(9));
  EXPECT_FALSE(q.IsNull(0));
  EXPECT_EQ(CodeOf([&] { q.GetInt64(9); }), 30016);  // null read as a number
  // Unlike the numeric getters, GetText on a null gives an empty string instead of raising.
  EXPECT_EQ(q.GetText(9), "");
  EXPECT_FALSE(q.Step());

  // An empty byte string binds as null.
  FDb.Execute("DELETE FROM v");
  // Bind returns the statement so Execute can follow it; the other nine parameters keep their
  // values from the first insert, and only parameter 6 changes.
  insert.Bind(6, orbelle::Bytes{}).Execute();
  Statement blob = FDb.Prepare("SELECT bl FROM v");
  ASSERT_TRUE(blob.Step());
  EXPECT_TRUE(blob.IsNull(0));
  EXPECT_TRUE(blob.GetBytes(0).empty());
}

TEST_F(ApiTest, ParametersBindByPositionAndNameAndMix) {
  FDb.Execute("CREATE TABLE p (a INTEGER, b VARCHAR(10)); INSERT INTO p VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  // :low and :LOW count as one named parameter, the quoted :"skip" is named skip, and only the ?
  // counts as positional.
  Statement s = FDb.Prepare("SELECT b FROM p WHERE a >= :low AND a <= ? AND b <> :\"skip\" AND a <> :LOW + 100");
  EXPECT_EQ(s.PositionalCount(), 1);
  EXPECT_EQ(s.ParameterNames(), (std::vector<std::string>{"low", "skip"}));
  // A name binds with or without its leading colon. With low = 2, ? = 3 and skip = three, only a =
  // 2 passes (2 <> 102), giving "two".
  s.Bind("low", 2).Bind(1, 3).Bind(":skip", "three");
  std::vector<std::string> got;
  while (s.Step()) got.push_back(s.GetText(0));
  EXPECT_EQ(got, std::vector<std::string>{"two"});

  // Fresh values on the same statement: bindings stay until replaced.
  s.Reset();
  // Reset rewinds without clearing bindings, so only skip changes; now rows 2 and 3 both pass.
  s.Bind("skip", "none");
  got.clear();
  while (s.Step()) got.push_back(s.GetText(0));
  EXPECT_EQ(got, (std::vector<std::string>{"two", "three"}));

  // A text parameter compared with a number converts as the engine does.
  Statement conv = FDb.Prepare("SELECT COUNT(*) FROM p WHERE a = ?");
  // The text "2" compares equal to the integer 2, so exactly one row counts.
  conv.Bind(1, "2");
  ASSERT_TRUE(conv.Step());
  EXPECT_EQ(conv.GetInt64(0), 1);

  // A parameter bound again with another kind takes the new value as it
  // is, not converted to the kind it held before.
  Statement kinds = FDb.Prepare("SELECT ? AS x, b FROM p WHERE a = 1");
  const auto first = [&] {
    kinds.Reset();
    EXPECT_TRUE(kinds.Step());
    return kinds.GetText(0);
  };
  kinds.Bind(1, 7);
  EXPECT_EQ(first(), "7");
  kinds.Bind(1, 2.5);
  first();
  EXPECT_DOUBLE_EQ(kinds.GetDouble(0), 2.5);
  EXPECT_EQ((kinds.Bind(1, "seven"), first()), "seven");
  EXPECT_EQ((kinds.Bind(1, 8), first()), "8");
  // A null parameter reads back as an empty string through GetText.
  EXPECT_EQ((kinds.Bind(1, nullptr), first()), "");

  // Positions run from 1 to PositionalCount, so 0 and 2 are both out of range for s; an unknown
  // name and an impossible date each have their own code.
  EXPECT_EQ(CodeOf([&] { s.Bind(2, 1); }), 31301);
  EXPECT_EQ(CodeOf([&] { s.Bind(0, 1); }), 31301);
  EXPECT_EQ(CodeOf([&] { s.Bind("nope", 1); }), 31302);
  EXPECT_EQ(CodeOf([&] { s.Bind(1, orbelle::Date{2023, 2, 29}); }), 31306);
}

TEST_F(ApiTest, MissingParameterRaisesBeforeAnythingRuns) {
  FDb.Execute("CREATE TABLE m (a INTEGER)");
  // The first statement of the script would insert if anything ran.
  Statement s = FDb.Prepare("INSERT INTO m VALUES (1); INSERT INTO m VALUES (:x)");
  // The unbound :x fails the whole script, so even the first INSERT never runs.
  EXPECT_EQ(CodeOf([&] { s.Execute(); }), 30358);
  Statement p = FDb.Prepare("INSERT INTO m VALUES (?); INSERT INTO m VALUES (?)");
  p.Bind(1, 5);
  // Binding only the first of two positional parameters is not enough.
  EXPECT_EQ(CodeOf([&] { p.Execute(); }), 30358);
  p.Bind(2, 6);
  // ClearBindings removes both values, so the script is short of parameters again.
  p.ClearBindings();
  EXPECT_EQ(CodeOf([&] { p.Execute(); }), 30358);
  EXPECT_EQ(CountRows(FDb, "m"), 0);
}

TEST_F(ApiTest, ErrorsCarryTheEngineCodeAndLeaveTheConnectionUsable) {
  FDb.Execute("CREATE TABLE e (a INTEGER PRIMARY KEY)");
  FDb.Execute("INSERT INTO e VALUES (1)");
  struct Case {
    const char* sql;
    int32_t code;
  };
  // A code of 0 here means any nonzero engine code is accepted.
  const Case cases[] = {
      {"SELEC 1", 30154},                          // not a statement
      {"SELECT * FROM nowhere", 0},                // missing table: some engine code
      {"INSERT INTO e VALUES (1)", 0},             // duplicate key: some engine code
      {"INSERT INTO e VALUES ('x'", 30059},        // missing ')'
  };
  for (const Case& c : cases) {
    try {
      FDb.Execute(c.sql);
      ADD_FAILURE() << c.sql << " ran";
    } catch (const orbelle::Error& e) {
      if (c.code != 0) {
        EXPECT_EQ(e.Code(), c.code) << c.sql << ": " << e.what();
      }
      EXPECT_NE(e.Code(), 0) << c.sql << ": " << e.what();
      EXPECT_NE(std::string(e.what()), "") << c.sql;
    }
    // The connection works after every failure.
    FDb.Execute("INSERT INTO e VALUES (" + std::to_string(10 + (&c - cases)) + ")");
  }
  // One row from the start plus one insert after each of the four failures (10 to 13) gives 5.
  EXPECT_EQ(CountRows(FDb, "e"), 5);
  Statement s = FDb.Prepare("SELECT a FROM e");
  EXPECT_EQ(CodeOf([&] { s.GetInt64(0); }), 31304);  // before the first Step
  ASSERT_TRUE(s.Step());
  // The result has one column, so index 1 is out of range, which has a different code from reading
  // before the first Step.
  EXPECT_EQ(CodeOf([&] { s.GetInt64(1); }), 31303);
  EXPECT_NE(CodeOf([] { Database::Open("/nonexistent/dir/x.orb"); }), 0);
  EXPECT_EQ(CodeOf([&] { FDb.Prepare("SELECT 'x FROM e"); }), 30061);  // unclosed quote, found by Prepare
}

TEST_F(ApiTest, TransactionGuardRollsBackOnExceptionAndCommitsWhenAsked) {
  FDb.Execute("CREATE TABLE t (a INTEGER)");
  try {
    // Leaving this scope through the exception destroys the guard without a commit, which rolls
    // back the insert.
    orbelle::Transaction tx = FDb.Begin();
    FDb.Execute("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(FDb.InTransaction());
    // A second Begin while a transaction is open raises instead of nesting.
    EXPECT_EQ(CodeOf([&] { FDb.Begin(); }), 31100);
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(FDb.InTransaction());
  EXPECT_EQ(CountRows(FDb, "t"), 0);

  {
    orbelle::Transaction tx = FDb.Begin();
    FDb.Execute("INSERT INTO t VALUES (2)");
    // Moving hands the open transaction to moved; tx is left inactive, and its later Rollback
    // raises.
    orbelle::Transaction moved = std::move(tx);
    EXPECT_FALSE(tx.IsActive());
    moved.Commit();
    // Once committed, the guard has nothing left to finish, so a second Commit raises.
    EXPECT_EQ(CodeOf([&] { moved.Commit(); }), 31305);
    EXPECT_EQ(CodeOf([&] { tx.Rollback(); }), 31300);  // moved from
  }
  EXPECT_EQ(CountRows(FDb, "t"), 1);
}

TEST_F(ApiTest, DestroyingTheDatabaseRollsBackItsOpenTransaction) {
  const std::string path = FScratch.File("rb.orb");
  {
    Database db = Database::Create(path);
    db.Execute("CREATE TABLE t (a INTEGER)");
    db.Execute("INSERT INTO t VALUES (1)");
    // Prepared before Begin, yet the Execute below runs inside the transaction.
    Statement kept = db.Prepare("INSERT INTO t VALUES (2)");
    orbelle::Transaction tx = db.Begin();
    kept.Execute();
    // The database goes first, while a statement and the guard still
    // hold its connection.
    { Database gone = std::move(db); }
    // After the database is destroyed, the statement and the moved-from handle both raise instead
    // of touching a closed connection.
    EXPECT_EQ(CodeOf([&] { kept.Execute(); }), 31300);
    EXPECT_EQ(CodeOf([&] { db.Execute("SELECT 1"); }), 31300);
  }
  Database db = Database::Open(path);
  // Row 1 was inserted before Begin and stays; row 2 was inside the transaction, which was rolled
  // back when the database was destroyed.
  EXPECT_EQ(CountRows(db, "t"), 1);
  db.Close();
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(CodeOf([&] { db.Prepare("SELECT 1"); }), 31300);
  Statement moved_from = Database::Open(path).Prepare("SELECT a FROM t");
  Statement target = std::move(moved_from);
  // A moved-from statement raises on use.
  EXPECT_EQ(CodeOf([&] { moved_from.Step(); }), 31300);
}

TEST_F(ApiTest, PreparedStatementRunsTenThousandTimesWithFreshParameters) {
  FDb.Execute("CREATE TABLE r (k INTEGER PRIMARY KEY, v VARCHAR(20))");
  Statement insert = FDb.Prepare("INSERT INTO r VALUES (:k, :v)");
  {
    // One transaction wraps all 10000 inserts and commits once at the end.
    orbelle::Transaction tx = FDb.Begin();
    for (int32_t k = 0; k < 10000; ++k) {
      // The same prepared insert is rebound on each pass; row k stores "v" followed by k*7, e.g. k
      // = 3 stores "v21".
      insert.Bind("k", k).Bind("v", "v" + std::to_string(k * 7));
      ASSERT_EQ(insert.Execute(), 1);
    }
    tx.Commit();
  }
  Statement get = FDb.Prepare("SELECT v FROM r WHERE k = ?");
  // Samples keys 0, 97, ..., 9991, which is 104 lookups.
  for (int32_t k = 0; k < 10000; k += 97) {
    // Reset rewinds the previous run before the key is rebound.
    get.Reset();
    get.Bind(1, k);
    ASSERT_TRUE(get.Step()) << k;
    EXPECT_EQ(get.GetText(0), "v" + std::to_string(k * 7));
    // k is the primary key, so a second Step finds no further row.
    EXPECT_FALSE(get.Step());
  }
  EXPECT_EQ(CountRows(FDb, "r"), 10000);
}

// A prepared SELECT keeps its plan between runs, but not its table: another
// connection may change the table meanwhile, and the next run reads the
// new structure; inside a transaction the table is given back at commit.
TEST_F(ApiTest, PreparedQuerySeesTablesChangedByAnotherConnection) {
  FDb.Execute("CREATE TABLE s (k INTEGER, v VARCHAR(10)); CREATE INDEX s_k ON s (k); INSERT INTO s VALUES (1, 'a'), "
              "(2, 'b')");
  Statement get = FDb.Prepare("SELECT * FROM s WHERE k = ?");
  // Rewinds, binds k and turns the first row into "name=value" strings, giving an empty vector
  // when no row matches.
  const auto run = [&](int32_t k) {
    get.Reset();
    get.Bind(1, k);
    std::vector<std::string> row;
    if (get.Step())
      for (int32_t i = 0; i < get.ColumnCount(); ++i) row.push_back(get.ColumnName(i) + "=" + get.GetText(i));
    return row;
  };
  EXPECT_EQ(run(1), (std::vector<std::string>{"k=1", "v=a"}));
  {
    orbelle::Transaction tx = FDb.Begin();
    EXPECT_EQ(run(2), (std::vector<std::string>{"k=2", "v=b"}));
    EXPECT_EQ(run(1), (std::vector<std::string>{"k=1", "v=a"}));
    tx.Commit();
  }
  // A second connection to the same file changes the table behind the prepared query.
  Database other = Database::Open(FScratch.File("api.orb"));
  other.Execute("ALTER TABLE s ADD (w INTEGER DEFAULT 9)");
  // SELECT * now returns the added column, and the existing row shows its default of 9.
  EXPECT_EQ(run(2), (std::vector<std::string>{"k=2", "v=b", "w=9"}));
  other.Execute("DROP TABLE s");
  // With the table dropped, the run fails with some nonzero code.
  EXPECT_NE(CodeOf([&] { run(1); }), 0);
  other.Execute("CREATE TABLE s (k INTEGER); INSERT INTO s VALUES (1)");
  // The recreated one-column table is picked up on the next run.
  EXPECT_EQ(run(1), (std::vector<std::string>{"k=1"}));
}

// A prepared INSERT keeps its table open for the transaction; after
// commit, rollback or the guard's own rollback the table's structure can
// change, the next INSERT writes the new structure, and the table can be
// dropped.
TEST_F(ApiTest, TablesInsertedIntoAreFreeOnceTheTransactionEnds) {
  // ending 0 commits, 1 rolls back explicitly, and 2 leaves the rollback to the guard's
  // destructor.
  for (int ending = 0; ending < 3; ++ending) {
    SCOPED_TRACE(ending);
    const std::string table = "t" + std::to_string(ending);
    FDb.Execute("CREATE TABLE " + table + " (a INTEGER)");
    {
      Statement insert = FDb.Prepare("INSERT INTO " + table + " VALUES (?)");
      orbelle::Transaction tx = FDb.Begin();
      for (int32_t a = 0; a < 3; ++a) insert.Bind(1, a).Execute();
      if (ending == 0) tx.Commit();
      if (ending == 1) tx.Rollback();
    }
    // Only the committed case keeps its three rows.
    EXPECT_EQ(CountRows(FDb, table), ending == 0 ? 3 : 0);
    // This ALTER succeeds only if the ended transaction has released the table.
    FDb.Execute("ALTER TABLE " + table + " ADD (b VARCHAR(5))");
    {
      Statement insert = FDb.Prepare("INSERT INTO " + table + " VALUES (?, ?)");
      orbelle::Transaction tx = FDb.Begin();
      insert.Bind(1, 9).Bind(2, "x").Execute();
      tx.Commit();
    }
    Statement get = FDb.Prepare("SELECT b FROM " + table + " WHERE a = 9");
    ASSERT_TRUE(get.Step());
    EXPECT_EQ(get.GetText(0), "x");
    get.Reset();
    FDb.Execute("DROP TABLE " + table);
    // After the drop, counting the table raises.
    EXPECT_NE(CodeOf([&] { CountRows(FDb, table); }), 0);
  }
}

TEST(ApiOpenTest, OptionsPasswordReadOnlyExclusiveAndMemory) {
  Scratch scratch;
  const std::string path = scratch.File("secret.orb");
  orbelle::OpenOptions options;
  options.Password = "s3cret";
  options.Cipher = orbelle::Cipher::Blowfish;
  options.PageSize = 8192;
  {
    // The file is created with a password, the Blowfish cipher and 8192-byte pages; the later
    // opens reuse these options.
    Database db = Database::Create(path, options);
    db.Execute("CREATE TABLE s (a VARCHAR(20)); INSERT INTO s VALUES ('hidden words')");
  }
  EXPECT_NE(CodeOf([&] { Database::Create(path); }), 0);  // never replaces a file
  EXPECT_NE(CodeOf([&] { Database::Open(path); }), 0);    // no password
  orbelle::OpenOptions wrong;
  wrong.Password = "other";
  EXPECT_NE(CodeOf([&] { Database::Open(path, wrong); }), 0);

  // Copying options keeps the password and cipher, so only the read-only flag differs.
  orbelle::OpenOptions read_only = options;
  read_only.ReadOnly = true;
  Database ro = Database::Open(path, read_only);
  EXPECT_EQ(CountRows(ro, "s"), 1);
  EXPECT_NE(CodeOf([&] { ro.Execute("INSERT INTO s VALUES ('x')"); }), 0);
  ro.Close();

  orbelle::OpenOptions exclusive = options;
  exclusive.Exclusive = true;
  Database alone = Database::Open(path, exclusive);
  // While the exclusive handle is open, a normal open of the same file fails.
  EXPECT_NE(CodeOf([&] { Database::Open(path, options); }), 0);
  alone.Close();

  Database m1 = Database::OpenMemory();
  m1.Execute("CREATE TABLE mem_api (a INTEGER); INSERT INTO mem_api VALUES (4)");
  Database m2 = Database::OpenMemory();
  // m2 sees the table made through m1, so separate OpenMemory handles share one in-memory
  // database.
  EXPECT_EQ(CountRows(m2, "mem_api"), 1);
  m1.Execute("DROP TABLE mem_api");
}

// One connection per thread on one shared file: each thread inserts its own
// rows in its own transactions, and all of them are there afterwards.
TEST(ApiThreadTest, ThreadsWithTheirOwnConnectionsShareOneFile) {
  Scratch scratch;
  const std::string path = scratch.File("threads.orb");
  {
    Database db = Database::Create(path);
    db.Execute("CREATE TABLE th (worker INTEGER, n INTEGER)");
  }
  constexpr int kThreads = 4;
  constexpr int kRows = 200;
  // Each thread writes only its own slot, so no lock is needed; an empty string means the thread
  // finished without error.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    // w is captured by value because the loop variable moves on; everything else is captured by
    // reference.
    threads.emplace_back([&, w] {
      try {
        Database db = Database::Open(path);
        Statement insert = db.Prepare("INSERT INTO th VALUES (?, ?)");
        for (int n = 0; n < kRows; ++n) {
          // Each row is retried up to 201 times, yielding between attempts while another writer
          // holds the table.
          for (int attempt = 0;; ++attempt) {
            try {
              insert.Bind(1, w).Bind(2, n).Execute();
              break;
            } catch (const orbelle::Error&) {
              if (attempt == 200) throw;  // the table stayed locked by another writer
              std::this_thread::yield();
            }
          }
        }
      } catch (const std::exception& e) {
        failures[w] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kThreads; ++w) EXPECT_EQ(failures[w], "") << w;
  Database db = Database::Open(path);
  // Expects workers 0 to 3 in order, each with all 200 rows.
  Statement per = db.Prepare("SELECT worker, COUNT(*) FROM th GROUP BY worker ORDER BY worker");
  int w = 0;
  while (per.Step()) {
    EXPECT_EQ(per.GetInt64(0), w);
    EXPECT_EQ(per.GetInt64(1), kRows);
    ++w;
  }
  EXPECT_EQ(w, kThreads);
}

// One connection shared by threads that serialise every call on it.
TEST(ApiThreadTest, OneConnectionSerialisedByTheCaller) {
  Scratch scratch;
  Database db = Database::Create(scratch.File("serial.orb"));
  db.Execute("CREATE TABLE s (worker INTEGER, n INTEGER)");
  Statement insert = db.Prepare("INSERT INTO s VALUES (?, ?)");
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < 100; ++n) {
        // The lock covers Bind and Execute together, so another thread cannot rebind the shared
        // statement between them.
        std::lock_guard<std::mutex> lock(mutex);
        insert.Bind(1, w).Bind(2, n).Execute();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Three threads with 100 rows each give 300.
  EXPECT_EQ(CountRows(db, "s"), 300);
}

}  // namespace
