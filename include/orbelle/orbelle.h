#pragma once

// Orbelle's embedding API: the one header a program includes to keep its
// data in an Orbelle database and work on it with SQL.
//
//   orbelle::Database db = orbelle::Database::Create("notes.orb");
//   db.Execute("CREATE TABLE notes (id INTEGER, body VARCHAR(80))");
//   orbelle::Statement insert = db.Prepare("INSERT INTO notes VALUES (?, ?)");
//   insert.Bind(1, 1).Bind(2, "first");
//   insert.Execute();
//   orbelle::Statement query = db.Prepare("SELECT body FROM notes WHERE id = :id");
//   query.Bind("id", 1);
//   while (query.Step()) std::cout << query.GetText(0) << "\n";
//
// Handles. Database, Statement and Transaction are movable and not
// copyable. A handle that was moved from, or a Database after Close(),
// raises Error (code 31300) on every use but IsOpen(), Close() and
// destruction. A Statement or Transaction keeps its connection's state
// alive, so it may outlive its Database; once that Database is closed it
// raises the same error.
//
// Threads. A connection (a Database and the statements and transactions
// made from it) is used by one thread at a time: give each thread its own
// Database, or serialise every call on a shared one yourself (a mutex
// around each use). Several Database handles, in one thread or in many, may
// open the same file at once in shared mode (the default); the engine locks
// the tables between them. Statements are not shared between connections.
//
// Errors. Every failure raises orbelle::Error: Code() is the engine's error
// code (a negative one is a cursor status, e.g. -8 for a duplicate key) and
// what() its message. A statement that fails leaves the
// connection usable. Outside a transaction each statement's changes are
// kept as it makes them, so a statement that fails part way keeps what it
// had changed before the failure; inside a Transaction those changes stay
// until the transaction is rolled back (which the guard does unless
// Commit() was called), so a program that wants all or nothing runs its
// statements in a Transaction.
//
// Prepared statements. Prepare() reads the SQL text once: it splits it into
// tokens (raising for an unclosed quote or bracket) and finds the
// parameters. The first run parses the statements (a statement's other
// syntax errors are raised then) and each later run reuses them with the
// values bound since: INSERT ... VALUES and a SELECT over one table (with
// its plan: the index and the range it reads) are not parsed again. A
// statement is parsed again when a bound value changes its kind (an
// integer, a float, a text, bytes, a date or time, a boolean, null), when
// a parameter that stands for a table name, an alias, a TOP or LIMIT
// count, an ORDER BY item, a LIKE pattern or a select-list value changes
// its value, and when the table a kept plan reads was altered, dropped or
// re-created since its last run (by this connection, another one or
// another process). Other statements are parsed again on every run.
//
// Parameters: `?` marks are numbered from 1 in the order they appear;
// `:name` (or `:"name"`) marks are bound by name, case-insensitively, and a
// name used twice is one parameter. The two kinds may be mixed: positions
// count only the `?` marks. Every parameter must be bound before
// Execute(), which otherwise raises 30358 before anything runs. Bindings
// stay until they are bound again or ClearBindings() is called. A value of
// another type than its column's converts as the engine converts values,
// or raises the conversion's code.
//
// Text is UTF-8 both ways. An empty byte string binds as null.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbelle {

// The engine's error: its code and message.
class Error : public std::runtime_error {
 public:
  Error(int32_t code, const std::string& message) : std::runtime_error(message), FCode(code) {}
  int32_t Code() const noexcept { return FCode; }

 private:
  int32_t FCode;
};

// A calendar date (year 1 to 9999).
struct Date {
  int32_t Year = 1;
  int32_t Month = 1;
  int32_t Day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

// A time of day to the millisecond.
struct Time {
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Millisecond = 0;
  friend bool operator==(const Time&, const Time&) = default;
};

struct DateTime {
  orbelle::Date Date;
  orbelle::Time Time;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

using Bytes = std::vector<std::byte>;

// The kind of a result column.
enum class ColumnType { Unknown, Integer, Float, Boolean, Text, Bytes, Date, Time, DateTime };

// The ciphers of an encrypted database.
enum class Cipher { Rijndael128, Rijndael256, DesSingle, DesTriple, Blowfish, Twofish128, Twofish256, Square };

struct OpenOptions {
  // Empty: not encrypted. Creating with a password encrypts the file with
  // `cipher`; opening an encrypted file needs its password.
  std::string Password;
  orbelle::Cipher Cipher = orbelle::Cipher::Rijndael128;
  // Bytes per page of a new file (64 to 65535); ignored when opening.
  int32_t PageSize = 4096;
  // Exclusive: no other connection, in this or another process, may open
  // the file while this one has it. Shared (the default) lets them.
  bool Exclusive = false;
  // Refuses every change.
  bool ReadOnly = false;
};

class Statement;
class Transaction;
struct Connection;

// One connection to one database.
class Database {
 public:
  // Opens an existing database file.
  static Database Open(const std::string& path, const OpenOptions& options = {});
  // Creates a new database file and opens it; raises 30630 when the file
  // exists.
  static Database Create(const std::string& path, const OpenOptions& options = {});
  // The process's in-memory database: every connection to it in this
  // process sees the same tables; it is gone when the last one closes.
  static Database OpenMemory();

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Closes the connection; an open transaction is rolled back.
  ~Database();

  // Rolls back an open transaction and disconnects. Raises when the
  // engine fails to release the file (the handle is closed all the same).
  void Close();
  bool IsOpen() const noexcept;

  // Runs a script of one or more statements separated by ';' (no
  // parameters). Returns the rows they changed.
  int64_t Execute(std::string_view sql);
  Statement Prepare(std::string_view sql);
  // Starts a transaction; raises 31100 when one is open already.
  Transaction Begin();
  bool InTransaction() const;

 private:
  explicit Database(std::shared_ptr<Connection> connection);
  std::shared_ptr<Connection> FConnection;
};

// Rolls back on destruction unless Commit() or Rollback() was called.
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Makes the changes lasting; `flush` also writes them through to the
  // disk. Raises 31305 when the transaction has ended.
  void Commit(bool flush = false);
  void Rollback();
  // True until Commit() or Rollback().
  bool IsActive() const noexcept;

 private:
  friend class Database;
  explicit Transaction(std::shared_ptr<Connection> connection);
  std::shared_ptr<Connection> FConnection;
  bool FActive = false;
};

// A statement prepared from SQL text (one or more statements separated by
// ';'), run any number of times with fresh parameter values.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // --- Parameters (positions from 1; names without the colon) ---

  // `?` marks, and the distinct names of `:name` marks in order of
  // appearance.
  int32_t PositionalCount() const;
  std::vector<std::string> ParameterNames() const;

  Statement& Bind(int32_t position, std::nullptr_t);
  Statement& Bind(int32_t position, int64_t value);
  Statement& Bind(int32_t position, int32_t value) { return Bind(position, static_cast<int64_t>(value)); }
  Statement& Bind(int32_t position, double value);
  Statement& Bind(int32_t position, bool value);
  Statement& Bind(int32_t position, std::string_view utf8);
  Statement& Bind(int32_t position, const char* utf8) { return Bind(position, std::string_view(utf8)); }
  Statement& Bind(int32_t position, const std::string& utf8) { return Bind(position, std::string_view(utf8)); }
  Statement& Bind(int32_t position, std::span<const std::byte> bytes);
  Statement& Bind(int32_t position, const Bytes& bytes) { return Bind(position, std::span<const std::byte>(bytes)); }
  Statement& Bind(int32_t position, const Date& value);
  Statement& Bind(int32_t position, const Time& value);
  Statement& Bind(int32_t position, const DateTime& value);

  Statement& Bind(std::string_view name, std::nullptr_t);
  Statement& Bind(std::string_view name, int64_t value);
  Statement& Bind(std::string_view name, int32_t value) { return Bind(name, static_cast<int64_t>(value)); }
  Statement& Bind(std::string_view name, double value);
  Statement& Bind(std::string_view name, bool value);
  Statement& Bind(std::string_view name, std::string_view utf8);
  Statement& Bind(std::string_view name, const char* utf8) { return Bind(name, std::string_view(utf8)); }
  Statement& Bind(std::string_view name, const std::string& utf8) { return Bind(name, std::string_view(utf8)); }
  Statement& Bind(std::string_view name, std::span<const std::byte> bytes);
  Statement& Bind(std::string_view name, const Bytes& bytes) { return Bind(name, std::span<const std::byte>(bytes)); }
  Statement& Bind(std::string_view name, const Date& value);
  Statement& Bind(std::string_view name, const Time& value);
  Statement& Bind(std::string_view name, const DateTime& value);

  void ClearBindings();

  // --- Running ---

  // Runs the statement with the values bound now and returns the rows it
  // changed. A query's rows are then read with Step(), from before the
  // first.
  int64_t Execute();
  // Moves to the next row; false past the last. Runs the statement first
  // when it has not run since it was prepared or Reset().
  bool Step();
  // Drops the rows; the next Step() runs the statement again.
  void Reset();
  // Rows the last run changed.
  int64_t RowsAffected() const;

  // --- The current row (columns from 0) ---

  // Columns of the last run's rows (0 when it was not a query).
  int32_t ColumnCount() const;
  std::string ColumnName(int32_t column) const;
  orbelle::ColumnType ColumnType(int32_t column) const;

  // The readers convert the value as the engine converts values (a number
  // read as text, a text holding a number read as one, ...) or raise the
  // conversion's code; reading a null raises 30016 except through
  // IsNull() and GetText() (empty) and GetBytes() (empty).
  bool IsNull(int32_t column) const;
  int64_t GetInt64(int32_t column) const;
  double GetDouble(int32_t column) const;
  bool GetBool(int32_t column) const;
  std::string GetText(int32_t column) const;
  Bytes GetBytes(int32_t column) const;
  orbelle::Date GetDate(int32_t column) const;
  orbelle::Time GetTime(int32_t column) const;
  orbelle::DateTime GetDateTime(int32_t column) const;

 private:
  friend class Database;
  struct Impl;
  explicit Statement(std::unique_ptr<Impl> impl);
  static Impl& LiveImpl(const std::unique_ptr<Impl>& impl);
  std::unique_ptr<Impl> FImpl;
};

}  // namespace orbelle
