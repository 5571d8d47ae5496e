// Database components on real files and on the in-memory database:
// opening, creating, deleting and renaming, transactions, passwords and the
// repair question, and the global session lock on failing paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "components/orb_database.h"
#include "components/orb_session.h"
#include "components/orb_session_list.h"
#include "components/wait_window.h"
#include "engine/base/error_codes.h"
#include "engine/base/constraint_defs.h"
#include "engine/base/field_defs.h"
#include "engine/base/index_defs.h"
#include "engine/cursor/local_cursor.h"
#include "engine/disk/disk_database_data.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/file.h"
#include "engine/session/local_session.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_scratch.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/vector_dataset.h"

namespace orb::test {
namespace {

using orb::testing::ChildProcess;
using orb::testing::DiskScratch;
using orb::testing::ErrorCodeOf;
using orb::testing::ReadAll;
using orb::testing::TScriptedPrompts;
using orb::testing::WriteAll;

// Error code that Open raises when no password answer opened the file; the prompt, silent-mode and
// event tests all expect it.
constexpr int32_t kIncorrectPassword = 30445;

// Whether another thread can take the global session lock right now: a
// lock left held by a failed operation on this thread shows here.
bool SessionLockFreeForOthers() {
  // Written by the probe thread through the reference capture, and read only after join(), so the
  // read sees that write.
  bool taken = false;
  // The lock is tried from a separate thread so that a lock still held by the calling thread shows
  // as taken. A successful take is left at once, so the probe itself leaves nothing held.
  std::thread other([&] {
    taken = ORBSessions().SessionLock().TryEnter();
    if (taken) ORBSessions().SessionLock().Leave();
  });
  other.join();
  return taken;
}

// Each test gets its own scratch directory in FDir. Database files are named through FDir.File, so
// tests never share a file.
class DatabaseTest : public ::testing::Test {
 protected:
  // A closed database component named `name` on `file`.
  std::unique_ptr<TORBDatabase> Component(const std::string& file, const std::string& name = "Db") {
    // Live components must have different database names, and the check ignores case (see
    // MisuseIsReportedAsDatabaseErrors). A second component that lives alongside one named "Db"
    // must therefore be given its own name.
    auto db = std::make_unique<TORBDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(file);
    return db;
  }
  // Writes a new database file through a component.
  void CreateFile(const std::string& file, const std::string& password = "", int32_t max_connections = 8) {
    // The name "Creator" lets this run while a component named "Db" is alive.
    // DeleteAndRenameWorkOnAClosedDatabaseAndFailLoudly relies on that when it recreates the old
    // file.
    auto db = Component(file, "Creator");
    db->SetPassword(password);
    db->SetMaxConnections(max_connections);
    db->CreateDatabase();
    // CreateDatabase writes the file but leaves the component disconnected. The creator is
    // destroyed on return, so the caller finds the file closed.
    EXPECT_FALSE(db->Connected());
  }

  DiskScratch FDir;
};

TEST_F(DatabaseTest, CreatesOpensAndClosesADiskDatabase) {
  const std::string file = FDir.File("a.orb");
  auto db = Component(file);
  EXPECT_FALSE(db->Exists());
  // Opening a missing file fails with a message naming the file. It does not create the file as a
  // side effect.
  EXPECT_EQ(DbError([&] { db->Open(); }), "Database file '" + file + "' does not exist");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(db->Connected());

  db->SetMaxConnections(8);
  db->CreateDatabase();
  EXPECT_TRUE(db->Exists());
  EXPECT_FALSE(db->Connected());

  // The file's own settings replace the component's on open.
  db->SetMaxConnections(20);
  db->SetPageSize(8192);
  db->Open();
  EXPECT_TRUE(db->Connected());
  // Both values come from the file: 8 was given at creation, and the 4096 page size wins over the
  // 8192 set just before Open.
  EXPECT_EQ(db->MaxConnections(), 8);
  EXPECT_EQ(db->PageSize(), 4096);
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_EQ(db->Handle()->GetSessionID(), 0);
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 8);
  // While connected, both creating a file and renaming the component are refused with the same
  // message.
  EXPECT_EQ(DbError([&] { db->CreateDatabase(); }), std::string(kSDatabaseOpen));
  EXPECT_EQ(DbError([&] { db->SetDatabaseName("Other"); }), std::string(kSDatabaseOpen));

  // Another component cannot write a new file over the open database.
  auto again = Component(file, "Again");
  // Engine code 20092 is expected. The failed create must also leave the global session lock free.
  EXPECT_EQ(ErrorCodeOf([&] { again->CreateDatabase(); }), 20092);
  EXPECT_TRUE(SessionLockFreeForOthers());

  db->Close();
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->Handle(), nullptr);
  db->Open();  // the file is opened again
  EXPECT_TRUE(db->Connected());
}

TEST_F(DatabaseTest, MisuseIsReportedAsDatabaseErrors) {
  TORBDatabase db;
  // With no name set, Open and CreateDatabase fail on the name check before anything else is
  // tried.
  EXPECT_EQ(DbError([&] { db.Open(); }), std::string(kSDatabaseNameMissing));
  EXPECT_EQ(DbError([&] { db.CreateDatabase(); }), std::string(kSDatabaseNameMissing));
  db.SetDatabaseName("Unnamed");
  // Once a name is set, transaction calls and FlushBuffers on a closed component report that the
  // database is closed.
  EXPECT_EQ(DbError([&] { db.StartTransaction(); }), std::string(kSDatabaseClosed));
  EXPECT_EQ(DbError([&] { db.Commit(); }), std::string(kSDatabaseClosed));
  EXPECT_EQ(DbError([&] { db.FlushBuffers(); }), std::string(kSDatabaseClosed));
  db.SetSessionName("NoSuchSession");
  // A session name with no matching session makes Open fail with code 20002, and the component
  // stays disconnected.
  EXPECT_EQ(ErrorCodeOf([&] { db.Open(); }), 20002);
  EXPECT_FALSE(db.Connected());

  TORBDatabase first;
  first.SetDatabaseName("Twin");
  TORBDatabase second;
  // "TWIN" clashes with the live "Twin", which shows the uniqueness check ignores case.
  EXPECT_EQ(DbError([&] { second.SetDatabaseName("TWIN"); }), "Duplicate database name 'TWIN'");
}

TEST_F(DatabaseTest, TransactionsOnDiskAndInMemory) {
  const std::string file = FDir.File("t.orb");
  CreateFile(file);
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "MEMORY" : "disk");
    // The name "MEMORY" with no file name gives the in-memory database. Each pass runs the same
    // transaction rules on both kinds.
    auto db = in_memory ? Component("", "MEMORY") : Component(file);
    db->Open();
    EXPECT_FALSE(db->InTransaction());
    // Commit and Rollback outside a transaction raise 20229. A nested StartTransaction raises the
    // in-transaction message instead.
    EXPECT_EQ(ErrorCodeOf([&] { db->Commit(); }), 20229);
    EXPECT_EQ(ErrorCodeOf([&] { db->Rollback(); }), 20229);
    db->StartTransaction();
    EXPECT_TRUE(db->InTransaction());
    EXPECT_EQ(DbError([&] { db->StartTransaction(); }), std::string(kSInTransaction));
    db->Commit(true);
    EXPECT_FALSE(db->InTransaction());
    db->StartTransaction();
    db->Rollback();
    EXPECT_FALSE(db->InTransaction());
    db->StartTransaction();
    db->Close();  // an open transaction ends with the connection
    EXPECT_FALSE(db->InTransaction());
    db->Open();
    EXPECT_FALSE(db->InTransaction());
    db->FlushBuffers();
  }
}

TEST_F(DatabaseTest, TablesListAndTableExists) {
  const std::string file = FDir.File("tables.orb");
  CreateFile(file);
  auto db = Component(file);
  std::vector<std::string> tables{"stale"};
  // The list is replaced, not appended to: the "stale" entry must be gone.
  db->GetTablesList(tables);  // opens for the purpose and closes again
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(db->Connected());

  EXPECT_FALSE(db->TableExists("Notes"));  // opens and stays open
  ASSERT_TRUE(db->Connected());
  // The table is added straight through the disk data, bypassing any cursor, so that TableExists
  // and GetTablesList are tested against the file's own table list.
  TORBDiskDatabaseData* data = dynamic_cast<TORBLocalSession*>(db->Handle())->DiskDatabaseData();
  data->AddTable(data->GetNewObjectId(), u"Notes", 3, 3, 3);
  // The lookup ignores case: "NOTES" finds "Notes". The list still returns the stored spelling.
  EXPECT_TRUE(db->TableExists("NOTES"));
  db->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"Notes"});

  // A database that cannot be opened gives an empty list and no error.
  auto missing = Component(FDir.File("missing.orb"), "Missing");
  tables = {"stale"};
  missing->GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  EXPECT_TRUE(SessionLockFreeForOthers());
}

TEST_F(DatabaseTest, DeleteAndRenameWorkOnAClosedDatabaseAndFailLoudly) {
  const std::string file = FDir.File("old.orb");
  const std::string renamed = FDir.File("new.orb");
  CreateFile(file);
  auto db = Component(file);

  // A closed component can rename its file. It then points at the new path, and the old path no
  // longer exists.
  db->RenameDatabase(renamed);
  EXPECT_EQ(db->DatabaseFileName(), renamed);
  EXPECT_FALSE(std::filesystem::exists(file));
  db->Open();  // the renamed file is a working database
  // Delete and rename are both refused while this component holds the file open.
  EXPECT_EQ(DbError([&] { db->DeleteDatabase(); }), std::string(kSDatabaseOpen));
  EXPECT_EQ(DbError([&] { db->RenameDatabase(file); }), std::string(kSDatabaseOpen));
  db->Close();

  // A rename never replaces a file, and a missing file is reported.
  CreateFile(file);
  // The target path now exists again, so the rename fails. The component keeps the renamed path
  // and that file stays in place.
  EXPECT_EQ(ErrorCodeOf([&] { db->RenameDatabase(file); }), kErrRenameDatabaseFile);
  EXPECT_EQ(db->DatabaseFileName(), renamed);
  EXPECT_TRUE(std::filesystem::exists(renamed));

  db->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(renamed));
  // The second delete fails because the file is already gone. A rename of a missing file fails the
  // same way.
  EXPECT_EQ(ErrorCodeOf([&] { db->DeleteDatabase(); }), kErrDeleteDatabaseFile);
  EXPECT_EQ(ErrorCodeOf([&] { db->RenameDatabase(FDir.File("x.orb")); }), kErrRenameDatabaseFile);
}

TEST_F(DatabaseTest, DeleteAndRenameAreRefusedWhileTheDatabaseIsOpenElsewhere) {
  const std::string file = FDir.File("held.orb");
  const std::string renamed = FDir.File("moved.orb");
  CreateFile(file);
  // Snapshot of the file, used later to check that the refused operations left its size unchanged.
  const std::vector<uint8_t> bytes = ReadAll(file);

  // Another component of this process.
  {
    auto holder = Component(file, "Holder");
    holder->Open();
    auto db = Component(file);
    // A holder in this same process is enough to block delete and rename. The component's file
    // name is left untouched.
    EXPECT_EQ(ErrorCodeOf([&] { db->DeleteDatabase(); }), kErrDeleteDatabaseFile);
    EXPECT_EQ(ErrorCodeOf([&] { db->RenameDatabase(renamed); }), kErrRenameDatabaseFile);
    EXPECT_EQ(db->DatabaseFileName(), file);
  }

  // Another process, in each of its modes.
  for (const char* mode : {"single", "multi", "exclusive"}) {
    SCOPED_TRACE(mode);
    ChildProcess child("orb_session_child", {file, mode});
    const std::vector<std::string> lines = child.ReadUntilReady();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a prefix test. The child's first line must begin with "connected"
    // before its hold can be relied on.
    ASSERT_EQ(lines[0].rfind("connected", 0), 0u) << lines[0];
    auto db = Component(file);
    // Only an exclusive child keeps this process from opening the file. The failed open must still
    // leave the session lock free.
    if (std::string(mode) == "exclusive") {
      EXPECT_NE(ErrorCodeOf([&] { db->Open(); }), 0);
      EXPECT_FALSE(db->Connected());
      EXPECT_TRUE(SessionLockFreeForOthers());
    }
    EXPECT_EQ(ErrorCodeOf([&] { db->DeleteDatabase(); }), kErrDeleteDatabaseFile);
    EXPECT_EQ(ErrorCodeOf([&] { db->RenameDatabase(renamed); }), kErrRenameDatabaseFile);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(renamed));
    // The child must end with code 0 before the next mode is tried.
    EXPECT_EQ(child.Release(), 0);
  }
  EXPECT_EQ(ReadAll(file).size(), bytes.size());

  // Once the other process has let go, both work.
  auto db = Component(file);
  db->RenameDatabase(renamed);
  db->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(renamed));
}

TEST_F(DatabaseTest, MultiUserExclusiveAndReadOnlySettings) {
  const std::string file = FDir.File("modes.orb");
  CreateFile(file);

  // Multi-user: each session name is a connection with a slot of its own.
  TORBSession first;
  first.SetSessionName("First");
  TORBSession second;
  second.SetSessionName("Second");
  // Each component is bound to a session of its own, which is what gives each a separate
  // connection slot.
  TORBDatabase a(&first);
  TORBDatabase b(&second);
  for (TORBDatabase* db : {&a, &b}) {
    db->SetDatabaseName("Db");
    db->SetDatabaseFileName(file);
    db->SetMultiUser(true);
    db->Open();
  }
  EXPECT_NE(a.Handle()->GetSessionID(), b.Handle()->GetSessionID());
  // With two sessions open, the connection count reads 2 and the session IDs differ.
  EXPECT_EQ(a.GetDBFileConnectionsCount(), 2);
  a.Close();
  b.Close();

  // Exclusive: another process cannot connect while it is open.
  auto exclusive = Component(file);
  exclusive->SetExclusive(true);
  exclusive->Open();
  {
    ChildProcess child("orb_session_child", {file, "single"});
    const std::vector<std::string> lines = child.ReadUntilReady();
    ASSERT_FALSE(lines.empty());
    // The child's first line must start with "error" because it cannot connect while the exclusive
    // component is open. The child still exits with 0.
    EXPECT_EQ(lines[0].rfind("error", 0), 0u) << lines[0];
    EXPECT_EQ(child.Release(), 0);
  }
  exclusive->Close();

  auto read_only = Component(file, "ReadOnly");
  read_only->SetReadOnly(true);
  read_only->Open();
  // ReadOnly follows the setting at each Open, so clearing the setting and reopening gives a
  // writable connection.
  EXPECT_TRUE(read_only->ReadOnly());
  read_only->Close();
  read_only->SetReadOnly(false);
  read_only->Open();
  EXPECT_FALSE(read_only->ReadOnly());
}

TEST_F(DatabaseTest, PasswordPromptAnswersDecideAndAreBounded) {
  const std::string file = FDir.File("secret.orb");
  CreateFile(file, "right");

  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;
    bool opens;
  };
  // Answers are fed to the password prompt in order; nullopt stands for cancelling the prompt.
  // Only the first two cases end with the file open.
  const Case cases[] = {
      {"right at once", {"right"}, true},
      {"right after a wrong one", {"wrong", "right"}, true},
      {"cancelled", {std::nullopt}, false},
      {"wrong every time", {"a", "b", "c"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPrompts prompts;
    TORBPromptsScope scope(prompts);
    for (const auto& answer : c.answers) prompts.QueuePassword(answer);
    auto db = Component(file);
    // The component's own password is wrong, so the prompt is always reached at least once.
    db->SetPassword("nothing like it");
    if (c.opens) {
      db->Open();
      EXPECT_TRUE(db->Connected());
      // After a successful prompt, Password() holds the answer that opened the file, not the value
      // set before Open.
      EXPECT_EQ(db->Password(), "right");
    } else {
      EXPECT_EQ(ErrorCodeOf([&] { db->Open(); }), kIncorrectPassword);
      EXPECT_FALSE(db->Connected());
    }
    // Each queued answer is asked for exactly once, and no further prompt follows.
    EXPECT_EQ(prompts.Asked().size(), c.answers.size());
    EXPECT_TRUE(SessionLockFreeForOthers());
  }
}

TEST_F(DatabaseTest, PasswordEventAndSilentMode) {
  const std::string file = FDir.File("secret.orb");
  CreateFile(file, "right");
  TScriptedPrompts prompts;  // nothing may be asked here
  TORBPromptsScope scope(prompts);

  auto silent = Component(file);
  silent->SetSilentMode(true);
  // In silent mode a wrong password fails at once, and the empty script shows no prompt was shown.
  EXPECT_EQ(ErrorCodeOf([&] { silent->Open(); }), kIncorrectPassword);

  // An event that keeps answering a wrong password is asked a bounded
  // number of times.
  auto stubborn = Component(file, "Stubborn");
  int asked = 0;
  stubborn->OnPassword = [&](TORBDatabase& db, bool& try_again) {
    ++asked;
    db.SetPassword("wrong");
    try_again = asked < 100;  // keeps a missing bound from hanging the test
  };
  EXPECT_EQ(ErrorCodeOf([&] { stubborn->Open(); }), kIncorrectPassword);
  // The event keeps setting try_again for up to 100 calls, but Open stops after
  // kMaxPasswordPrompts calls and raises the password error.
  EXPECT_EQ(asked, TORBDatabase::kMaxPasswordPrompts);

  auto helpful = Component(file, "Helpful");
  // An event that supplies the right password on its first call opens the file without any prompt.
  helpful->OnPassword = [](TORBDatabase& db, bool& try_again) {
    db.SetPassword("right");
    try_again = true;
  };
  helpful->Open();
  EXPECT_TRUE(helpful->Connected());
  EXPECT_TRUE(SessionLockFreeForOthers());
}

TEST_F(DatabaseTest, FileNotClosedProperlyOffersRepair) {
  const std::string file = FDir.File("crashed.orb");
  CreateFile(file);
  std::vector<uint8_t> bytes = ReadAll(file);
  bytes[42] = 1;  // WriteChangesState: a commit was interrupted
  WriteAll(file, bytes);

  TScriptedPrompts prompts;
  TORBPromptsScope scope(prompts);
  auto db = Component(file);

  // Answering no opens the file as it is. The mark stays, so the next Open asks again; hence two
  // identical confirms are expected below.
  prompts.QueueConfirm(TPromptAnswer::kNo);
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();

  // Yes repairs the file and opens the repaired one, no longer marked.
  prompts.QueueConfirm(TPromptAnswer::kYes);
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();
  EXPECT_TRUE(SessionLockFreeForOthers());
  EXPECT_EQ(prompts.Asked(), (std::vector<std::string>{"confirm: " + std::string(kSNeedRepair),
                                                        "confirm: " + std::string(kSNeedRepair)}));
  // After the yes answer, byte 42 reads 2, and the next Open asks nothing.
  EXPECT_EQ(ReadAll(file)[42], 2);
  prompts.ClearAsked();
  db->Open();
  EXPECT_TRUE(prompts.Asked().empty());
  db->Close();
  // The marked bytes are restored so that the event and silent-mode cases below each meet a file
  // that asks for repair.
  WriteAll(file, bytes);

  bool asked = false;
  // When OnNeedRepair is set, it answers the question and no confirm prompt is used.
  db->OnNeedRepair = [&](TORBDatabase&, bool& repair) {
    asked = true;
    repair = false;
  };
  db->Open();
  EXPECT_TRUE(asked);
  db->Close();

  // Silent mode opens without asking.
  db->OnNeedRepair = nullptr;
  db->SetSilentMode(true);
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();

  // A file of an older format is announced for conversion, not asked about.
  bytes[42] = 2;
  StoreF64LE(&bytes[18], 2.5);  // Version
  WriteAll(file, bytes);
  db->SetSilentMode(false);
  prompts.ClearAsked();
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->Close();
  // An older format gives only an information message. The file is rewritten (its bytes differ)
  // yet stays unmarked at 2.
  EXPECT_EQ(prompts.Asked(), std::vector<std::string>{"information: " + std::string(kSOldFormat)});
  EXPECT_EQ(ReadAll(file)[42], 2);
  EXPECT_NE(ReadAll(file), bytes);
}

TEST_F(DatabaseTest, FailedOpenReleasesTheSessionLockForOtherThreads) {
  auto missing = Component(FDir.File("none.orb"));
  EXPECT_FALSE(DbError([&] { missing->Open(); }).empty());
  ASSERT_TRUE(SessionLockFreeForOthers());

  const std::string garbage = FDir.File("garbage.orb");
  // A file of 4096 identical bytes is not a readable database. Open must fail without leaving the
  // component connected or the lock held.
  WriteAll(garbage, std::vector<uint8_t>(4096, 0x5A));
  auto bad = Component(garbage, "Bad");
  EXPECT_NE(ErrorCodeOf([&] { bad->Open(); }), 0);
  EXPECT_FALSE(bad->Connected());
  ASSERT_TRUE(SessionLockFreeForOthers());

  TORBSession unnamed;  // cannot become active
  EXPECT_EQ(DbError([&] { unnamed.LockSession(); }), "Session name missing");
  ASSERT_TRUE(SessionLockFreeForOthers());

  // Another thread works with the session list and its own session.
  bool opened = false;
  std::thread other([&] {
    TORBSession session;
    session.SetSessionName("Worker");
    TORBDatabase db(&session);
    db.SetDatabaseName("MEMORY");
    db.Open();
    opened = db.Connected();
  });
  other.join();
  EXPECT_TRUE(opened);
  // The worker's session ends with its thread's scope, after which the session list no longer
  // finds it by name.
  EXPECT_EQ(ORBSessions().FindSession("Worker"), nullptr);
}

TEST_F(DatabaseTest, ThreadsWithSessionsOfTheirOwnShareOneFile) {
  const std::string file = FDir.File("threads.orb");
  CreateFile(file);
  constexpr int kThreads = 2;
  constexpr int kRounds = 25;
  int failures = 0;
  // Guards the shared failure counter, which both worker threads may increase.
  std::mutex failures_lock;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own named session and repeats open, empty transaction, commit and close
    // 25 times on the same file. Any exception counts as a failure.
    threads.emplace_back([&, t] {
      TORBSession session;
      session.SetSessionName("Thread" + std::to_string(t));
      TORBDatabase db(&session);
      db.SetDatabaseName("Db");
      db.SetDatabaseFileName(file);
      for (int round = 0; round < kRounds; ++round) {
        try {
          db.Open();
          db.StartTransaction();
          db.Commit();
          db.Close();
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> guard(failures_lock);
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(SessionLockFreeForOthers());
}

TEST_F(DatabaseTest, DatabaseLeftOpenAtExitIsClosedCleanly) {
  const std::string file = FDir.File("exit.orb");
  CreateFile(file);
  // The threadsafe style runs the death-test statement in a newly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* db = new TORBDatabase(ORBDefaultSession());  // the session destroys it at exit
        db->SetDatabaseName("Left");
        db->SetDatabaseFileName(file);
        db->Open();
        db->StartTransaction();
        std::exit(db->Connected() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The child exited with an open transaction on a connected database. The file must still read 2
  // at byte 42, and reopening it asks nothing.
  EXPECT_EQ(ReadAll(file)[42], 2);  // consistent: no repair offered
  TScriptedPrompts prompts;
  TORBPromptsScope scope(prompts);
  auto db = Component(file);
  db->Open();
  EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(DatabaseTest, StoredAndDesignTimeConnections) {
  // Connected as read from a stored form takes effect when loading ends.
  TComponent form;
  // The form owns the component created here with new.
  auto* db = new TORBDatabase(&form);
  db->SetDatabaseName("MEMORY");
  form.BeginLoading();
  db->SetConnected(true);
  // While the form is loading, setting Connected is held back. It takes effect in EndLoading.
  EXPECT_FALSE(db->Connected());
  form.EndLoading();
  EXPECT_TRUE(db->Connected());

  // In a design environment a failed open is shown, not raised.
  TScriptedPrompts prompts;
  TORBPromptsScope scope(prompts);
  const std::string file = FDir.File("absent.orb");
  auto designed = Component(file, "Designed");
  designed->SetDesigning(true);
  // In design mode a failed open does not throw. Its message goes to the error prompt, and the
  // component stays disconnected.
  designed->Open();
  EXPECT_FALSE(designed->Connected());
  EXPECT_EQ(prompts.Asked(), std::vector<std::string>{"error: Database file '" + file + "' does not exist"});
}

// Tables A, B and C (N integer) with `rows` rows each.
void FillTables(TORBDatabase& db, int rows) {
  db.Open();
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    TORBFieldDefs fields;
    TORBFieldDef* f = fields.AddCreated();
    f->SetName(std::u16string_view(u"N"));
    f->SetFieldDefDataType(aftInteger, 0);
    TORBLocalCursor cursor;
    cursor.FSession = db.Handle();
    cursor.FTableName = name;
    cursor.CreateTable(fields, TORBIndexDefs(), TORBConstraintDefs());
    cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
    // One record buffer is reused for every row. It is reset by InternalInitRecord before each
    // post and freed before the table is closed.
    uint8_t* buffer = cursor.AllocateRecordBuffer();
    cursor.FCurrentRecordBuffer = buffer;
    for (int i = 0; i < rows; ++i) {
      cursor.InternalInitRecord(buffer, true);
      TORBVariant v;
      v.SetAsInteger(i);
      cursor.SetFieldValue(v, 0, false);
      cursor.InternalPost(true);
      EXPECT_EQ(cursor.FErrorCode, 0);
    }
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
  }
  db.Close();
}

// Opens the component, counts the table's rows and closes it again, so the component ends up
// closed.
int64_t RowCount(TORBDatabase& db, const char16_t* table) {
  db.Open();
  TORBLocalCursor cursor;
  cursor.FSession = db.Handle();
  cursor.FTableName = table;
  cursor.OpenTableByFieldDefs(TORBFieldDefs(), TORBIndexDefs(), TORBConstraintDefs());
  const int64_t count = cursor.GetRecordCount();
  cursor.CloseTable();
  db.Close();
  return count;
}

TEST_F(DatabaseTest, CompactReportsEachTablesRangeAndACancelIsAFailureThatChangesNothing) {
  const std::string file = FDir.File("m.orb");
  CreateFile(file);
  auto db = Component(file);
  FillTables(*db, 3000);
  db->Open();
  // Compacting needs a closed component: while it is open the call is refused.
  EXPECT_EQ(DbError([&] { db->CompactDatabase(); }), std::string(kSDatabaseOpen));
  db->Close();

  std::vector<double> seen;
  int before = 0, after = 0;
  db->BeforeCompact = [&](TORBDatabase&) { ++before; };
  db->AfterCompact = [&](TORBDatabase&) { ++after; };
  db->OnCompactProgress = [&](TORBDatabase&, double percent, bool&) { seen.push_back(percent); };
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  // With three tables, each table's end is reported as a whole percent: 33, 66 and 100. Values
  // seen overall must never go down.
  for (double boundary : {33.0, 66.0, 100.0}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), boundary), seen.end()) << boundary;
  }
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  // A successful compact leaves no ".tmp" file next to the database.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  const std::vector<uint8_t> bytes = ReadAll(file);
  db->OnCompactProgress = [&](TORBDatabase&, double percent, bool& cancel) { cancel = percent > 40; };
  // Cancelling past 40 percent raises 30456. The file stays byte for byte as it was, no temp file
  // remains, the component is closed, and AfterCompact still runs (after becomes 2).
  EXPECT_EQ(ErrorCodeOf([&] { db->CompactDatabase(); }), 30456);
  EXPECT_EQ(ReadAll(file), bytes);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(after, 2);

  // Into another file: the database file stays as it is.
  db->OnCompactProgress = nullptr;
  // Compacting into another path leaves the source file unchanged. The copy holds all 3000 rows of
  // table C.
  EXPECT_TRUE(db->CompactDatabase(FDir.File("copy.orb")));
  EXPECT_EQ(ReadAll(file), bytes);
  auto copy = Component(FDir.File("copy.orb"), "Copy");
  EXPECT_EQ(RowCount(*copy, u"C"), 3000);
}

// Records what a copy shows in its wait window; aborts at `abort_at`
// percent and above.
class TRecordingWaitWindow final : public TORBWaitWindow {
 public:
  // Keeps a reference to the caller's vector, which must outlive the window.
  TRecordingWaitWindow(std::vector<std::string>& calls, double abort_at) : FCalls(calls), FAbortAt(abort_at) {}
  void Start(const std::string& message) override { FCalls.push_back("start " + message); }
  // Repeated Progress calls are folded into one "progress" entry, so the log does not depend on
  // how many steps a copy reports. Start must have added an entry first, since back() on an empty
  // vector is undefined. Returning false, once percent reaches FAbortAt, aborts the copy.
  bool Progress(double percent) override {
    if (FCalls.back() != "progress") FCalls.push_back("progress");
    return percent < FAbortAt;
  }
  void Finish() override { FCalls.push_back("finish"); }

 private:
  std::vector<std::string>& FCalls;
  double FAbortAt;
};

TEST_F(DatabaseTest, CopiesWithoutAProgressEventShowTheWaitWindowUnlessSilent) {
  const std::string file = FDir.File("w.orb");
  CreateFile(file);
  auto db = Component(file);
  FillTables(*db, 10);
  std::vector<std::string> calls;
  double abort_at = 1000;
  // The factory captures abort_at by reference, so a later change to abort_at applies to every
  // window made after it.
  SetWaitWindowFactory([&] { return std::make_unique<TRecordingWaitWindow>(calls, abort_at); });
  EXPECT_TRUE(db->CompactDatabase());
  EXPECT_EQ(db->RepairDatabase(), "");
  EXPECT_EQ(db->ChangePassword("pw"), "");
  std::string log;
  EXPECT_TRUE(db->ChangeDatabaseSettings(log, false, "", craRijndael_128, 4096, 8, 5));
  // Each of the four copies, none with a progress event, shows start, progress and finish once, in
  // call order.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "start Compacting Database...", "progress", "finish", "start Repairing Database...",
                       "progress", "finish", "start Changing Database Password...", "progress", "finish",
                       "start Changing Database Settings...", "progress", "finish"}));

  // Abort in the window: the copy fails and the file stays.
  const std::vector<uint8_t> bytes = ReadAll(file);
  abort_at = 50;
  EXPECT_EQ(ErrorCodeOf([&] { db->CompactDatabase(); }), 30456);
  // An aborted password change is reported in the returned log, not raised, and the password stays
  // empty.
  EXPECT_NE(db->ChangePassword("other").find("Terminated by User."), std::string::npos);
  EXPECT_EQ(db->Password(), "");
  EXPECT_EQ(ReadAll(file), bytes);

  calls.clear();
  db->SetSilentMode(true);
  EXPECT_TRUE(db->CompactDatabase());
  // In silent mode no wait window is created at all.
  EXPECT_TRUE(calls.empty());
  // The factory is reset because its lambda refers to this test's locals.
  SetWaitWindowFactory(nullptr);
}

TEST_F(DatabaseTest, PasswordSettingsTruncateAndExecutableDatabase) {
  const std::string file = FDir.File("s.orb");
  CreateFile(file);
  auto db = Component(file);
  FillTables(*db, 100);
  std::string log;
  // With 0 as the last argument the call raises 20274, while the calls below with 5 and 9 succeed.
  EXPECT_EQ(ErrorCodeOf([&] { db->ChangeDatabaseSettings(log, false, "", craRijndael_128, 4096, 8, 0); }), 20274);

  // A successful settings change returns true with an empty log. The component takes the new
  // password and page size.
  EXPECT_TRUE(db->ChangeDatabaseSettings(log, false, "pw", craBlowfish, 8192, 16, 9));
  EXPECT_EQ(log, "");
  EXPECT_EQ(db->Password(), "pw");
  EXPECT_EQ(db->PageSize(), 8192);
  auto other = Component(file, "Other");
  other->SetSilentMode(true);
  // Without the new password another component fails to open, and with it all 100 rows of B are
  // read.
  EXPECT_EQ(ErrorCodeOf([&] { other->Open(); }), 30445);
  other->SetPassword("pw");
  EXPECT_EQ(RowCount(*other, u"B"), 100);

  EXPECT_EQ(db->ChangePassword(""), "");
  EXPECT_EQ(db->Password(), "");
  db->TruncateDatabase();
  EXPECT_EQ(RowCount(*db, u"A"), 100);

  const std::string stub = FDir.File("stub");
  WriteAll(stub, std::vector<uint8_t>(10000, 0x7F));
  const std::string exe = FDir.File("app.exe");
  db->MakeExecutableDatabase(stub, exe);
  // The executable is the 10000-byte stub followed by the whole database file. It opens as a
  // database, as RowCount on C shows.
  EXPECT_EQ(ReadAll(exe).size(), 10000 + ReadAll(file).size());
  auto packed = Component(exe, "Packed");
  EXPECT_EQ(RowCount(*packed, u"C"), 100);
  // Writing the executable over the database's own file fails, and the database still holds its
  // rows.
  EXPECT_NE(ErrorCodeOf([&] { db->MakeExecutableDatabase(stub, file); }), 0);
  EXPECT_EQ(RowCount(*db, u"C"), 100);
}

TEST_F(DatabaseTest, CloseClosesAttachedDatasetsQueriesFirst) {
  class TSqlDataSet : public TVectorDataSet {
   public:
    using TVectorDataSet::TVectorDataSet;
    // Reporting SQL-based is what marks this dataset as a query for Close.
    bool PSIsSQLBased() const override { return true; }
  };
  std::vector<std::string> order;
  TVectorDataSet table1({{"N", ftInteger}});
  TSqlDataSet query({{"N", ftInteger}});
  TVectorDataSet table2({{"N", ftInteger}});
  table1.AfterClose = [&](TDataSet&) { order.push_back("table1"); };
  query.AfterClose = [&](TDataSet&) { order.push_back("query"); };
  table2.AfterClose = [&](TDataSet&) { order.push_back("table2"); };

  auto db = Component("", "MEMORY");
  db->Open();
  for (TDataSet* d : std::vector<TDataSet*>{&table1, &query, &table2}) {
    d->Open();
    db->AttachDataSet(d);
  }
  EXPECT_EQ(db->DataSetCount(), 3);
  db->Close();
  // Close shuts the query first, then the other datasets in reverse attach order (table2 before
  // table1), and detaches all of them.
  EXPECT_EQ(order, (std::vector<std::string>{"query", "table2", "table1"}));
  EXPECT_EQ(db->DataSetCount(), 0);
}

}  // namespace
}  // namespace orb::test
