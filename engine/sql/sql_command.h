#pragma once

// The base of every SQL statement: it walks the tokens of its command in
// the processor's lexer, parses them (Parse) and then carries them out
// against the session it is given (ExecSQL), counting the rows it changed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/table_locks.h"
#include "engine/expr/lexer.h"

namespace orb {

class TORBBaseSession;
class TORBLocalCursor;
class TORBLocalSession;

// How joins find partners: chosen by the planner, or one method for every
// join that can use it (to compare the methods' results).
enum TORBJoinMethod : uint8_t { jmAuto, jmHash, jmNestedLoop, jmIndexNestedLoop };

// A statement's table held open between its runs (a kept plan's), which
// the context gives back when idle cursors go (ReleaseHeld).
class TORBSQLHeldTable {
 public:
  virtual ~TORBSQLHeldTable() = default;
  // Closes the table; the holder is no longer registered afterwards.
  virtual void ReleaseHeld() = 0;
};

// What a statement runs against.
class TORBSQLContext {
 public:
  explicit TORBSQLContext(TORBBaseSession* session);
  ~TORBSQLContext();

  // The session whose database holds a table named with MEMORY
  // (`in_memory`) or not: a session of the in-memory database, connected
  // on first use, or FSession.
  TORBBaseSession* SessionFor(bool in_memory);
  // `session` kept alive by the caller too, when it is the in-memory
  // session this context connected (which would otherwise go with the
  // context); null for any other session, which the caller owns.
  std::shared_ptr<TORBBaseSession> ShareSession(TORBBaseSession* session) const;

  TORBBaseSession* FSession;
  // Tables named without MEMORY are in-memory tables too.
  bool FInMemory = false;
  // Outside a transaction UPDATE and DELETE take the table's write lock
  // for their whole row loop: so many attempts, so far apart, before
  // "Table is locked".
  TORBLockRetry FTableLockWait{1125, 80};
  // A SELECT that is a plain view of one table hands back the table
  // itself, editable, instead of a copy of its rows (sql_live_result.h).
  bool FRequestLive = false;
  TORBJoinMethod FJoinMethod = jmAuto;
  // Statements that can run again keep what they made for it (a query its
  // plan): set while a prepared script runs (sql_prepared.h).
  bool FKeepPlans = false;

  // --- Idle table cursors
  //
  // Inside a transaction, when no other session of this process uses the
  // database, INSERT leaves its target table open for the next INSERT of
  // the same table: opening a table loads its definitions and maps its
  // files, which costs more than the row. An idle cursor holds its table
  // open, and with it the table's open lock, so no other process can
  // restructure, rename or drop the table meanwhile (its definitions stay
  // those the cursor read). In this process it is closed before anything
  // that could change or drop a table (every command but INSERT, SELECT,
  // UPDATE and DELETE), on a failing command, when the transaction ends
  // and with the context.

  // An open cursor on `table_name` of `session`, or null.
  std::unique_ptr<TORBLocalCursor> TakeIdleCursor(TORBBaseSession* session, const std::u16string& table_name);
  // Keeps the open `cursor` when the rules above allow, else closes it.
  void KeepOrClose(std::unique_ptr<TORBLocalCursor> cursor);
  // Closes every idle cursor (and gives back every held table).
  void CloseIdleCursors();
  bool HasIdleCursors() const { return !FIdleCursors.empty() || !FHeld.empty(); }
  // Whether the open `cursor` may stay open after its statement under the
  // rules above.
  bool MayStayOpen(TORBLocalCursor& cursor) const;
  // A kept plan's table left open under the same rules; `holder` calls
  // Unhold when it goes first.
  void Hold(TORBSQLHeldTable* holder);
  void Unhold(TORBSQLHeldTable* holder);

 private:
  // Disconnected when the last holder lets it go.
  std::shared_ptr<TORBLocalSession> FMemorySession;
  std::vector<std::unique_ptr<TORBLocalCursor>> FIdleCursors;
  std::vector<TORBSQLHeldTable*> FHeld;
};

class TORBSQLCommand {
 public:
  // REQUIRES: the lexer stands on the first token of the command.
  explicit TORBSQLCommand(TORBLexer& lexer);
  virtual ~TORBSQLCommand();
  TORBSQLCommand(const TORBSQLCommand&) = delete;
  TORBSQLCommand& operator=(const TORBSQLCommand&) = delete;

  // Reads the whole command; raises a coded error naming the token where
  // it goes wrong.
  virtual void Parse() = 0;
  virtual void ExecSQL(TORBSQLContext& context) = 0;
  // For a script kept parsed between runs (sql_prepared.h): whether
  // ExecSQL may run again, reading its parameters' new values.
  virtual bool CanRunAgain() const { return false; }
  // Before a run again: false when what the statement kept no longer fits
  // (a table's structure changed since), so it must be parsed anew.
  virtual bool ReadyToRunAgain(TORBSQLContext& /*context*/) { return true; }

  int32_t FRowsAffected = 0;

 protected:
  // Whether the statement's tokens allow running it again with what it
  // kept: not when it holds a subquery (one that reads no outer field
  // keeps its first result) or ROWNUM (which counts on from the last run).
  bool TokensAllowRunAgain() const;
  // Moves to the next token of the command (tktNone past its end).
  void Next();
  bool AtEnd() const { return FToken.TokenType == tktNone; }
  bool IsWord(TReservedWord word) const { return IsReservedWord(FToken, word); }
  // A plain, quoted or bracketed name, or a keyword used as a name.
  bool IsName() const;
  // The token's text (the parameter value's text for a parameter).
  std::u16string TokenText() const;

  // "<what>, but '<token>' found at line %d, column %d" with
  // `code`; at the end of the command "Unexpected end of SQL command found
  // at line %d, column %d" with `end_code`.
  [[noreturn]] void RaiseExpected(int32_t code, std::string_view what, int32_t end_code);
  [[noreturn]] void RaiseEnd(int32_t code);
  // "Unexpected token '%s' found at line %d, column %d".
  [[noreturn]] void RaiseUnexpected(int32_t code);
  // Raises `code` unless the command is fully read.
  void ExpectEnd(int32_t code);

  TORBLexer& FLex;
  TToken FToken;
};

}  // namespace orb
