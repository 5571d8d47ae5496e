// The embedding API over the SQL processor: a connection is one local
// session with one processor; a statement is a prepared script of the
// engine (lexed once, its statements and plans kept between runs) over
// its own parameter list, whose values Bind sets in place.

#include "include/orbelle/orbelle.h"

#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "engine/base/date_time_convert.h"
#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/disk/database_creator.h"
#include "engine/expr/lexer.h"
#include "engine/expr/sql_names.h"
#include "engine/expr/sql_params.h"
#include "engine/platform/codepage.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_prepared.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_result.h"

namespace orbelle {

using orb::kErrApiColumnIndex;
using orb::kErrApiHandleClosed;
using orb::kErrApiInvalidDateTime;
using orb::kErrApiNoRow;
using orb::kErrApiParameterName;
using orb::kErrApiParameterPosition;
using orb::kErrApiTransactionEnded;
using orb::RaiseORB;

// The engine's code for a parameter without a value.
constexpr int32_t kErrParameterNotFound = 30358;

struct Connection {
  std::unique_ptr<orb::TORBLocalSession> FSession;
  std::unique_ptr<orb::TORBSQLProcessor> FProcessor;

  bool IsOpen() const { return FSession != nullptr && FSession->GetConnected(); }

  // Rolls back an open transaction and disconnects; the connection is
  // closed afterwards even when the engine raises.
  void Close() {
    // Taking the session out first leaves FSession null, so IsOpen reports false from here on even
    // if the rollback or disconnect below raises. The processor, built over this session, is
    // destroyed before the session itself.
    std::unique_ptr<orb::TORBLocalSession> session = std::move(FSession);
    FProcessor.reset();
    // A session that never connected has nothing to roll back or disconnect.
    if (session == nullptr || !session->GetConnected()) return;
    if (session->GetInTransaction()) session->Rollback();
    session->SetConnected(false);
  }

  ~Connection() {
    try {
      Close();
    } catch (...) {
      // A destructor cannot report; the session's own destructor retries.
    }
  }
};

namespace {

// Runs `body`, turning the engine's exceptions into Error.
template <class F>
auto Guard(F&& body) -> decltype(body()) {
  // Only these three engine exception kinds become Error; anything else passes through unchanged.
  // The generic kind carries code 0.
  try {
    return body();
  } catch (const orb::EORBException& e) {
    throw Error(e.NativeError(), e.Message());
  } catch (const orb::EORBEngineError& e) {
    throw Error(e.ErrorCode(), e.Message());
  } catch (const orb::Exception& e) {
    throw Error(0, e.Message());
  }
}

// Rejects both a null pointer, as left in a moved-from Database or Transaction, and a connection
// that has been closed. `handle` names the kind of handle in the message.
Connection& Live(const std::shared_ptr<Connection>& connection, const char* handle) {
  if (connection == nullptr || !connection->IsOpen())
    RaiseORB(kErrApiHandleClosed, "%s handle is closed or was moved from", orb::FormatArgs{std::string(handle)});
  return *connection;
}

// The processor registers the engine's default-value parser in a
// process-wide slot; connections made on several threads do so one at a
// time.
std::mutex& ProcessorMutex() {
  // The function-local static is built on first use, and the language makes that first
  // construction thread-safe.
  static std::mutex mutex;
  return mutex;
}

// The session is stored in the connection before the processor is built. If building the processor
// raises, destroying the half-made connection runs Close, which disconnects the session again.
std::shared_ptr<Connection> Connect(std::unique_ptr<orb::TORBLocalSession> session) {
  auto connection = std::make_shared<Connection>();
  session->SetConnected(true);
  connection->FSession = std::move(session);
  // The lock is held only while the processor is constructed, not while the session connects.
  std::lock_guard<std::mutex> lock(ProcessorMutex());
  connection->FProcessor = std::make_unique<orb::TORBSQLProcessor>(*connection->FSession);
  return connection;
}

// Copies the options into a fresh session without connecting it. The password goes from UTF-8 to
// the ANSI code page, Cipher is cast straight to the engine's enum, and multi-user mode is the
// inverse of Exclusive.
std::unique_ptr<orb::TORBLocalSession> FileSession(const std::string& path, const OpenOptions& options) {
  auto session = std::make_unique<orb::TORBLocalSession>();
  session->FDatabaseFileName = orb::PathToWide(path);
  session->FPassword.Password = orb::Utf8ToAnsi(options.Password);
  session->FPassword.CryptoAlgorithm = static_cast<orb::TORBCryptoAlgorithm>(options.Cipher);
  session->FPageSize = options.PageSize;
  session->FExclusive = options.Exclusive;
  session->FMultiUser = !options.Exclusive;
  session->FReadOnly = options.ReadOnly;
  return session;
}

// Folds the engine's many field types into the API's few. Auto-increment kinds count as Integer,
// Currency as Float, GUID as Text and Graphic as Bytes; any type not listed maps to Unknown.
ColumnType TypeOf(orb::TORBAdvancedFieldType type) {
  switch (type) {
    case orb::aftShortint: case orb::aftSmallint: case orb::aftInteger: case orb::aftLargeint:
    case orb::aftByte: case orb::aftWord: case orb::aftCardinal: case orb::aftAutoInc:
    case orb::aftAutoIncShortint: case orb::aftAutoIncSmallint: case orb::aftAutoIncInteger:
    case orb::aftAutoIncLargeint: case orb::aftAutoIncByte: case orb::aftAutoIncWord: case orb::aftAutoIncCardinal:
      return ColumnType::Integer;
    case orb::aftSingle: case orb::aftDouble: case orb::aftExtended: case orb::aftCurrency:
      return ColumnType::Float;
    case orb::aftBoolean:
      return ColumnType::Boolean;
    case orb::aftChar: case orb::aftString: case orb::aftWideChar: case orb::aftWideString: case orb::aftMemo:
    case orb::aftFormattedMemo: case orb::aftWideMemo: case orb::aftGuid:
      return ColumnType::Text;
    case orb::aftBytes: case orb::aftVarBytes: case orb::aftBlob: case orb::aftGraphic:
      return ColumnType::Bytes;
    case orb::aftDate:
      return ColumnType::Date;
    case orb::aftTime:
      return ColumnType::Time;
    case orb::aftDateTime: case orb::aftTimeStamp:
      return ColumnType::DateTime;
    default:
      return ColumnType::Unknown;
  }
}

// Returns the engine's day number. An impossible date raises with the fields joined without
// padding, so Date{2023, 2, 30} reports "2023-2-30".
int32_t EncodeDate(const Date& d) {
  int32_t day = 0;
  if (!orb::TryEncodeORBDate(d.Year, d.Month, d.Day, day))
    RaiseORB(kErrApiInvalidDateTime, "Invalid date or time: %s",
             orb::FormatArgs{std::to_string(d.Year) + "-" + std::to_string(d.Month) + "-" + std::to_string(d.Day)});
  return day;
}

// Returns milliseconds since midnight. An impossible time raises; for example 25:00:00.000 reports
// "25:0:0.0".
int32_t EncodeTime(const Time& t) {
  int32_t ms = 0;
  if (!orb::TryEncodeORBTime(t.Hour, t.Minute, t.Second, t.Millisecond, ms))
    RaiseORB(kErrApiInvalidDateTime, "Invalid date or time: %s",
             orb::FormatArgs{std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second) +
                             "." + std::to_string(t.Millisecond)});
  return ms;
}

// A day number outside the engine's range raises rather than yielding a garbage date.
Date DecodeDate(int32_t day) {
  int y = 0, m = 0, d = 0;
  if (!orb::TryDecodeORBDate(day, y, m, d))
    RaiseORB(kErrApiInvalidDateTime, "Invalid date or time: %s", orb::FormatArgs{"day " + std::to_string(day)});
  return Date{y, m, d};
}

// Unlike DecodeDate, no validity check is made on the millisecond count.
Time DecodeTime(int32_t ms) {
  int h = 0, mi = 0, s = 0, msec = 0;
  orb::DecodeORBTime(ms, h, mi, s, msec);
  return Time{h, mi, s, msec};
}

// Used where no exception may escape: the Database destructor and move assignment.
void CloseQuietly(const std::shared_ptr<Connection>& connection) noexcept {
  if (connection == nullptr) return;
  try {
    connection->Close();
  } catch (...) {
    // A destructor cannot report; the connection is closed all the same.
  }
}

}  // namespace

// --- Database ---

Database::Database(std::shared_ptr<Connection> connection) : FConnection(std::move(connection)) {}
// The moved-from Database is left with a null connection, so its destructor closes nothing.
Database::Database(Database&&) noexcept = default;
// The connection this Database held is closed before it takes the other's. Self-assignment changes
// nothing.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    CloseQuietly(FConnection);
    FConnection = std::move(other.FConnection);
  }
  return *this;
}
// Statements and transactions may still hold the connection: it is closed
// here, not when the last of them goes.
Database::~Database() { CloseQuietly(FConnection); }

Database Database::Open(const std::string& path, const OpenOptions& options) {
  return Guard([&] { return Database(Connect(FileSession(path, options))); });
}

Database Database::Create(const std::string& path, const OpenOptions& options) {
  return Guard([&] {
    // The engine replaces an existing file; a program asking to create one
    // must not lose another's data.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link at `path` also counts as an
    // existing file.
    if (::lstat(path.c_str(), &st) == 0) RaiseORB(orb::kErrFileExists, "File %s already exists", orb::FormatArgs{path});
    orb::TORBDiskDatabaseOptions create;
    create.PageSize = static_cast<uint16_t>(options.PageSize);
    create.Password.Password = orb::Utf8ToAnsi(options.Password);
    create.Password.CryptoAlgorithm = static_cast<orb::TORBCryptoAlgorithm>(options.Cipher);
    // The file is written with the options' page size, password and cipher, then opened with the
    // same options, so both steps agree on the password.
    orb::CreateDiskDatabase(orb::PathToWide(path), create);
    return Database(Connect(FileSession(path, options)));
  });
}

// Names the engine's in-memory database instead of setting a file name; no OpenOptions apply.
Database Database::OpenMemory() {
  return Guard([] {
    auto session = std::make_unique<orb::TORBLocalSession>();
    session->FDatabaseName = u"MEMORY";
    return Database(Connect(std::move(session)));
  });
}

// Moving the pointer out first leaves this handle closed even if closing raises. Unlike the
// destructor, it reports the engine's error. Statements and transactions still share the
// Connection, but Live will now find it closed.
void Database::Close() {
  std::shared_ptr<Connection> connection = std::move(FConnection);
  if (connection != nullptr) Guard([&] { connection->Close(); });
}

bool Database::IsOpen() const noexcept { return FConnection != nullptr && FConnection->IsOpen(); }

// Runs every statement of the script. Any result set is taken and dropped, so a SELECT leaves
// nothing held in the processor. Returns the row count reported by ExecuteScript.
int64_t Database::Execute(std::string_view sql) {
  return Guard([&] {
    Connection& c = Live(FConnection, "Database");
    const int64_t rows = c.FProcessor->ExecuteScript(sql);
    c.FProcessor->TakeResult();
    return rows;
  });
}

bool Database::InTransaction() const {
  return Guard([&] { return Live(FConnection, "Database").FSession->GetInTransaction(); });
}

// Only one transaction at a time: a second Begin raises while the first is still open. The
// returned Transaction shares the connection.
Transaction Database::Begin() {
  return Guard([&] {
    Connection& c = Live(FConnection, "Database");
    if (c.FSession->GetInTransaction())
      RaiseORB(orb::kErrSQLTransactionActive, "Database is already within a transaction");
    c.FSession->StartTransaction();
    return Transaction(FConnection);
  });
}

// --- Transaction ---

Transaction::Transaction(std::shared_ptr<Connection> connection) : FConnection(std::move(connection)), FActive(true) {}
// std::exchange marks the source inactive, so its destructor does not roll back the transaction it
// handed over.
Transaction::Transaction(Transaction&& other) noexcept
    : FConnection(std::move(other.FConnection)), FActive(std::exchange(other.FActive, false)) {}
// A still-active transaction held here is rolled back before being replaced; any error from that
// is dropped.
Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    if (FActive) {
      try {
        Rollback();
      } catch (...) {
      }
    }
    FConnection = std::move(other.FConnection);
    FActive = std::exchange(other.FActive, false);
  }
  return *this;
}

Transaction::~Transaction() {
  if (!FActive) return;
  try {
    Rollback();
  } catch (...) {
    // Nothing was committed; the session rolls back when it disconnects.
  }
}

// The first check exists so that a moved-from handle, whose FActive is also false, reports a
// closed handle rather than "already committed". FActive stays true if Commit raises. `flush` is
// passed to the session's Commit.
void Transaction::Commit(bool flush) {
  Guard([&] {
    if (FConnection == nullptr) Live(FConnection, "Transaction");  // moved from
    if (!FActive) RaiseORB(kErrApiTransactionEnded, "Transaction is already committed or rolled back");
    Connection& c = Live(FConnection, "Transaction");
    // A failed commit leaves the transaction to be rolled back by the guard.
    // The tables INSERT left open for the transaction close with it.
    c.FProcessor->FContext.CloseIdleCursors();
    c.FSession->Commit(flush);
    FActive = false;
  });
}

// FActive is cleared before anything that can raise, so a rollback that fails is not retried by
// the destructor. The session's Rollback is called only when the engine still reports an open
// transaction.
void Transaction::Rollback() {
  Guard([&] {
    if (FConnection == nullptr) Live(FConnection, "Transaction");  // moved from
    if (!FActive) RaiseORB(kErrApiTransactionEnded, "Transaction is already committed or rolled back");
    FActive = false;
    Connection& c = Live(FConnection, "Transaction");
    c.FProcessor->FContext.CloseIdleCursors();
    if (c.FSession->GetInTransaction()) c.FSession->Rollback();
  });
}

// Becomes false after a successful Commit, after any Rollback attempt, and in a moved-from handle.
bool Transaction::IsActive() const noexcept { return FActive; }

// --- Statement ---

struct Statement::Impl {
  // Shared with the Database, so a Statement keeps the Connection object alive; it works only
  // while that connection is open.
  std::shared_ptr<Connection> FConnection;
  std::u16string FSql;
  // Counts every `?` mark separately; positional marks are never merged.
  int32_t FPositional = 0;
  // Distinct names of the named parameters, first spelling.
  std::vector<std::u16string> FNames;
  // The `?` values first (items 0 .. FPositional - 1, unnamed), then the
  // named ones, so the lexer's positional numbering finds its own.
  orb::TORBSQLParams FParams;
  // One flag per item of FParams, in the same order. Run refuses to execute while any flag is
  // false.
  std::vector<bool> FBound;
  // The text lexed once and its statements kept parsed between runs,
  // reading FParams' values in place.
  std::unique_ptr<orb::TORBSQLPreparedScript> FScript;
  // Result of the last run. It is null before a run, after Reset, and when the statement produced
  // no result set.
  std::unique_ptr<orb::TORBSQLResult> FResult;
  // Tells Step whether the current bindings have already been executed; Execute sets it too, so a
  // Step after Execute reads that run's rows.
  bool FRan = false;
  // Column values may be read only while this is true.
  bool FOnRow = false;
  int64_t FRowsAffected = 0;

  Connection& Live() const { return orbelle::Live(FConnection, "Statement"); }

  // Positions are 1-based and map to item position - 1. For example, with two `?` marks, position
  // 1 is item 0 and position 3 raises. The flag is set before the caller stores the value.
  orb::TORBSQLParam& Slot(int32_t position) {
    Live();
    if (position < 1 || position > FPositional)
      RaiseORB(kErrApiParameterPosition, "Parameter %d is out of range: the statement has %d positional parameters",
               orb::FormatArgs{position, FPositional});
    FBound[static_cast<size_t>(position - 1)] = true;
    return *FParams.Item(position - 1);
  }

  // The leading colon is optional, so ":id" and "id" find the same slot. A statement with no named
  // parameters skips the lookup and raises for any name. The marking loop scans only the named
  // items, from FPositional on.
  orb::TORBSQLParam& Slot(std::string_view name) {
    Live();
    std::u16string wide = orb::Utf8ToWide(name);
    if (!wide.empty() && wide[0] == u':') wide.erase(0, 1);
    orb::TORBSQLParam* param = FNames.empty() ? nullptr : FParams.GetParamByName(wide);
    if (param == nullptr)
      RaiseORB(kErrApiParameterName, "Parameter ':%s' is not in the statement", orb::FormatArgs{std::string(name)});
    for (int32_t i = FPositional; i < FParams.Count(); ++i)
      if (FParams.Item(i) == param) FBound[static_cast<size_t>(i)] = true;
    return *param;
  }

  // Checks, in order, that the connection is open, that a row is current and that the column
  // exists.
  const orb::TORBVariant& Value(int32_t column) const {
    Live();
    if (FResult == nullptr || !FOnRow)
      RaiseORB(kErrApiNoRow, "No current row: Step() has not returned true");
    CheckColumn(column);
    return FResult->Value(column);
  }

  // Columns are 0-based, unlike parameter positions. With no result the count is 0, so every
  // column raises.
  void CheckColumn(int32_t column) const {
    const int32_t count = FResult == nullptr ? 0 : FResult->ColumnCount();
    if (column < 0 || column >= count)
      RaiseORB(kErrApiColumnIndex, "Column %d is out of range: the result has %d columns",
               orb::FormatArgs{column, count});
  }

  // Before running, reports the first unbound parameter in list order. Positional parameters
  // appear as "?N" (1-based), named ones as ":name". For example, with `? ? :id` and only position
  // 1 bound, the message names "?2".
  void Run() {
    Connection& c = Live();
    for (size_t i = 0; i < FBound.size(); ++i) {
      if (FBound[i]) continue;
      const std::string name = static_cast<int32_t>(i) < FPositional
                                   ? "?" + std::to_string(i + 1)
                                   : ":" + orb::WideToUtf8(FParams.Item(static_cast<int32_t>(i))->Name);
      RaiseORB(kErrParameterNotFound, "Value for parameter '%s' not found", orb::FormatArgs{name});
    }
    FResult.reset();
    FOnRow = false;
    // FRan is set before executing. After a run that raises, Step returns false, with no result,
    // until Reset.
    FRan = true;
    FRowsAffected = 0;
    c.FProcessor->ExecutePrepared(*FScript);
    // The count is read from the processor after the run, so it belongs to this statement's last
    // execution.
    FRowsAffected = c.FProcessor->FRowsAffected;
    FResult = c.FProcessor->TakeResult();
  }
};

Statement::Statement(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
// A moved-from Statement has a null FImpl, which LiveImpl rejects.
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

// Copies the connection before checking it is live. The statement keeps its own reference either
// way.
Statement Database::Prepare(std::string_view sql) {
  return Guard([&] {
    auto impl = std::make_unique<Statement::Impl>();
    impl->FConnection = FConnection;
    Live(FConnection, "Database");
    impl->FSql = orb::Utf8ToWide(sql);
    // Read the text once without values: this checks its tokens and finds
    // the parameter marks as the lexer will bind them.
    orb::TORBLexer lexer(std::u16string_view(impl->FSql), nullptr, true);
    // A text with no commands, such as one of only spaces, is refused at prepare time rather than
    // at run time.
    if (lexer.NumCommands() == 0) RaiseORB(orb::kErrBlankScript, "Blank SQL command");
    std::vector<std::u16string> names;
    // Each `?` token adds one positional parameter. Named marks are kept once per name, compared
    // with SameSqlName and keeping the first spelling. For example, "SELECT ?, :a, ?, :a" gives
    // FPositional 2 and names {a}, so FParams holds 3 items.
    for (int32_t c = 0; c < lexer.NumCommands(); ++c) {
      for (const orb::TToken& t : lexer.Command(c).Tokens) {
        // Parameter marks come out of the lexer as string-type tokens whose text begins with the
        // mark. Other tokens, and empty ones, are skipped.
        if (t.TokenType != orb::tktString || t.Text.empty()) continue;
        if (t.Text[0] == u'?') {
          ++impl->FPositional;
        } else if (t.Text[0] == u':') {
          std::u16string name = t.Text.substr(1);
          bool seen = false;
          for (const std::u16string& n : names) seen = seen || orb::SameSqlName(n, name);
          if (!seen) names.push_back(std::move(name));
        }
      }
    }
    for (int32_t i = 0; i < impl->FPositional; ++i) impl->FParams.AddCreated();
    for (const std::u16string& n : names) impl->FParams.AddCreated()->Name = n;
    impl->FNames = std::move(names);
    // Every parameter starts unbound, so Run raises until each one has a value.
    impl->FBound.assign(static_cast<size_t>(impl->FParams.Count()), false);
    // The script is built over FParams itself, so values set later by Bind are what each run
    // reads.
    impl->FScript = std::make_unique<orb::TORBSQLPreparedScript>(impl->FSql, &impl->FParams);
    return Statement(std::move(impl));
  });
}

namespace {

// The null setter clears to the same kind that the null Bind overload compares against.
void SetNull(orb::TORBVariant& v) { v.Clear(orb::bftUnknown); }
void SetText(orb::TORBVariant& v, std::string_view utf8) { v.SetAsWideString(orb::Utf8ToWide(utf8)); }
void SetBytes(orb::TORBVariant& v, std::span<const std::byte> bytes) {
  v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), orb::bftBlob, true);
}
void SetDateTime(orb::TORBVariant& v, const DateTime& dt) {
  v.SetAsORBDateTime(orb::TORBDateTime{EncodeDate(dt.Date), EncodeTime(dt.Time)});
}

}  // namespace

// FImpl is null only in a moved-from Statement.
Statement::Impl& Statement::LiveImpl(const std::unique_ptr<Impl>& impl) {
  if (impl == nullptr) RaiseORB(kErrApiHandleClosed, "%s handle is closed or was moved from", orb::FormatArgs{"Statement"});
  return *impl;
}

// Counts every `?` mark, including repeated ones.
int32_t Statement::PositionalCount() const {
  return Guard([&] { return LiveImpl(FImpl).FPositional; });
}

// Names come back in order of first appearance, without the colon and in UTF-8.
std::vector<std::string> Statement::ParameterNames() const {
  return Guard([&] {
    std::vector<std::string> out;
    for (const std::u16string& n : LiveImpl(FImpl).FNames) out.push_back(orb::WideToUtf8(n));
    return out;
  });
}

// Each Bind overload: find the slot (by position or name) and set it. A
// slot that holds a value of another kind is emptied first: a typed value
// would convert the new one into its own kind (an integer bound after a
// text would become text, a float after an integer would lose its
// fraction).
#define ORBELLE_BIND(KEY_TYPE, VALUE_TYPE, KIND, SETTER)            \
  Statement& Statement::Bind(KEY_TYPE key, VALUE_TYPE value) {      \
    Guard([&] {                                                     \
      orb::TORBVariant& v = LiveImpl(FImpl).Slot(key);              \
      if (v.DataType() != (KIND)) v.Clear(orb::bftUnknown);         \
      SETTER;                                                       \
    });                                                             \
    return *this;                                                   \
  }
// Expands one setter into two overloads: an int32_t key binds by 1-based position, a string_view
// key by name.
#define ORBELLE_BIND_BOTH(VALUE_TYPE, KIND, SETTER)        \
  ORBELLE_BIND(int32_t, VALUE_TYPE, KIND, SETTER)          \
  ORBELLE_BIND(std::string_view, VALUE_TYPE, KIND, SETTER)

// Each line below yields a positional and a named Bind for one value type. `(void)value` keeps the
// unused nullptr argument quiet.
ORBELLE_BIND_BOTH(std::nullptr_t, orb::bftUnknown, (void)value; SetNull(v))
ORBELLE_BIND_BOTH(int64_t, orb::bftSignedInt64, v.SetAsInt64(value))
ORBELLE_BIND_BOTH(double, orb::bftDouble, v.SetAsDouble(value))
ORBELLE_BIND_BOTH(bool, orb::bftLogical, v.SetAsBoolean(value))
ORBELLE_BIND_BOTH(std::string_view, orb::bftWideVarchar, SetText(v, value))
ORBELLE_BIND_BOTH(std::span<const std::byte>, orb::bftBlob, SetBytes(v, value))
ORBELLE_BIND_BOTH(const Date&, orb::bftDate, v.SetAsORBDate(EncodeDate(value)))
ORBELLE_BIND_BOTH(const Time&, orb::bftTime, v.SetAsORBTime(EncodeTime(value)))
ORBELLE_BIND_BOTH(const DateTime&, orb::bftDateTime, SetDateTime(v, value))

#undef ORBELLE_BIND_BOTH
#undef ORBELLE_BIND

void Statement::ClearBindings() {
  // Every value is nulled and every flag cleared, so each parameter must be bound again before the
  // next run.
  Guard([&] {
    Impl& impl = LiveImpl(FImpl);
    for (int32_t i = 0; i < impl.FParams.Count(); ++i) SetNull(*impl.FParams.Item(i));
    impl.FBound.assign(impl.FBound.size(), false);
  });
}

// Runs again on every call with the current bindings and drops any result not yet read. Execute
// does not set a current row; Step then walks the new result.
int64_t Statement::Execute() {
  return Guard([&] {
    Impl& impl = LiveImpl(FImpl);
    impl.Run();
    return impl.FRowsAffected;
  });
}

// Checks the connection even when the statement has already run. The statement runs only on the
// first Step after Prepare or Reset. A statement without a result set returns false.
bool Statement::Step() {
  return Guard([&] {
    Impl& impl = LiveImpl(FImpl);
    impl.Live();
    if (!impl.FRan) impl.Run();
    impl.FOnRow = impl.FResult != nullptr && impl.FResult->Next();
    return impl.FOnRow;
  });
}

// Bindings and RowsAffected are kept; only the result is dropped, so the next Step runs the
// statement again.
void Statement::Reset() {
  Guard([&] {
    Impl& impl = LiveImpl(FImpl);
    impl.FResult.reset();
    impl.FOnRow = false;
    impl.FRan = false;
  });
}

// Reads 0 before any run and after a run that raised.
int64_t Statement::RowsAffected() const {
  return Guard([&] { return LiveImpl(FImpl).FRowsAffected; });
}

// Needs a result but not a current row, so the shape can be read right after Execute. It reads 0
// before a run and after Reset.
int32_t Statement::ColumnCount() const {
  return Guard([&] {
    const Impl& impl = LiveImpl(FImpl);
    impl.Live();
    return impl.FResult == nullptr ? 0 : impl.FResult->ColumnCount();
  });
}

// Like ColumnType, this needs only a result, not a current row.
std::string Statement::ColumnName(int32_t column) const {
  return Guard([&] {
    const Impl& impl = LiveImpl(FImpl);
    impl.Live();
    impl.CheckColumn(column);
    return orb::WideToUtf8(impl.FResult->Column(column).FName);
  });
}

ColumnType Statement::ColumnType(int32_t column) const {
  return Guard([&] {
    const Impl& impl = LiveImpl(FImpl);
    impl.Live();
    impl.CheckColumn(column);
    return TypeOf(impl.FResult->Column(column).FType);
  });
}

bool Statement::IsNull(int32_t column) const {
  return Guard([&] { return LiveImpl(FImpl).Value(column).IsNull(); });
}

int64_t Statement::GetInt64(int32_t column) const {
  return Guard([&] { return LiveImpl(FImpl).Value(column).AsInt64(); });
}

double Statement::GetDouble(int32_t column) const {
  return Guard([&] { return LiveImpl(FImpl).Value(column).AsDouble(); });
}

bool Statement::GetBool(int32_t column) const {
  return Guard([&] { return LiveImpl(FImpl).Value(column).AsBoolean(); });
}

// Null reads as an empty string; use IsNull to tell the two apart.
std::string Statement::GetText(int32_t column) const {
  return Guard([&] {
    const orb::TORBVariant& v = LiveImpl(FImpl).Value(column);
    return v.IsNull() ? std::string() : orb::WideToUtf8(v.AsWideString());
  });
}

// Blob and byte values are copied raw. Any other kind is turned into its text and returned as the
// UTF-8 bytes of that text.
Bytes Statement::GetBytes(int32_t column) const {
  return Guard([&] {
    const orb::TORBVariant& v = LiveImpl(FImpl).Value(column);
    if (v.IsNull()) return Bytes();
    const orb::TORBBaseFieldType type = v.DataType();
    if (v.IsBlobDataType() || type == orb::bftBytes || type == orb::bftVarBytes) {
      const auto* data = static_cast<const std::byte*>(v.Data());
      return Bytes(data, data + v.DataSize());
    }
    const std::string text = orb::WideToUtf8(v.AsWideString());
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(data, data + text.size());
  });
}

// A date-time value yields its date part; every other kind goes through the engine's date
// conversion.
Date Statement::GetDate(int32_t column) const {
  return Guard([&] {
    const orb::TORBVariant& v = LiveImpl(FImpl).Value(column);
    return DecodeDate(v.DataType() == orb::bftDateTime ? v.AsORBDateTime().Date : v.AsORBDate());
  });
}

// A date-time value yields its time part; the millisecond count is decoded without a range check.
Time Statement::GetTime(int32_t column) const {
  return Guard([&] {
    const orb::TORBVariant& v = LiveImpl(FImpl).Value(column);
    return DecodeTime(v.DataType() == orb::bftDateTime ? v.AsORBDateTime().Time : v.AsORBTime());
  });
}

// Every kind goes through the engine's date-time conversion, and the date part is range-checked as
// in GetDate.
DateTime Statement::GetDateTime(int32_t column) const {
  return Guard([&] {
    const orb::TORBDateTime dt = LiveImpl(FImpl).Value(column).AsORBDateTime();
    return DateTime{DecodeDate(dt.Date), DecodeTime(dt.Time)};
  });
}

}  // namespace orbelle
