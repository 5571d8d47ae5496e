/*
 * Holds the state a SQL run shares across statements and the token helpers of its parser. The
 * context parks open table cursors for reuse within the session's transaction and tracks table
 * holders. It also creates a separate MEMORY session when one is needed. CloseIdleCursors releases
 * the holders and cursors together. The command reads the lexer's current token on construction,
 * advances with Next, and raises errors that quote the token with its line and column.
 */
#include "engine/sql/sql_command.h"

#include <algorithm>

#include "engine/base/orb_exception.h"
#include "engine/base/variant.h"
#include "engine/cursor/local_cursor.h"
#include "engine/data/database_data.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/sql_params.h"
#include "engine/session/local_session.h"
#include "engine/sql/sql_subquery.h"

namespace orb {

TORBSQLContext::TORBSQLContext(TORBBaseSession* session) : FSession(session) {}

TORBSQLContext::~TORBSQLContext() {
  try {
    CloseIdleCursors();
  } catch (...) {
    // A destructor cannot report; the session closes what is left.
  }
}

std::unique_ptr<TORBLocalCursor> TORBSQLContext::TakeIdleCursor(TORBBaseSession* session,
                                                                 const std::u16string& table_name) {
  // Only the session's own transaction keeps cursors: once it ended
  // (committed or rolled back by anyone) they all go.
  if (FIdleCursors.empty()) return nullptr;
  if (!FSession->GetConnected() || !FSession->GetInTransaction()) {
    CloseIdleCursors();
    return nullptr;
  }
  for (auto it = FIdleCursors.begin(); it != FIdleCursors.end(); ++it) {
    if ((*it)->FSession != session || (*it)->FTableName != table_name) continue;
    std::unique_ptr<TORBLocalCursor> cursor = std::move(*it);
    FIdleCursors.erase(it);
    return cursor;
  }
  return nullptr;
}

bool TORBSQLContext::MayStayOpen(TORBLocalCursor& cursor) const {
  TORBDatabaseData* data = cursor.DatabaseData();
  // A cursor is parked only when it is open and belongs to this context's session, which must
  // still be connected and in a transaction. Its database data must also be used by exactly one
  // session, and its table must not be temporary.
  return cursor.FIsOpen && cursor.FSession == FSession && FSession->GetConnected() && FSession->GetInTransaction() &&
         data != nullptr && data->SessionCount() == 1 && !cursor.IsTemporaryTable();
}

void TORBSQLContext::Hold(TORBSQLHeldTable* holder) {
  if (std::find(FHeld.begin(), FHeld.end(), holder) == FHeld.end()) FHeld.push_back(holder);
}

void TORBSQLContext::Unhold(TORBSQLHeldTable* holder) {
  const auto it = std::find(FHeld.begin(), FHeld.end(), holder);
  if (it != FHeld.end()) FHeld.erase(it);
}

void TORBSQLContext::KeepOrClose(std::unique_ptr<TORBLocalCursor> cursor) {
  const bool keep = MayStayOpen(*cursor);
  if (!keep) {
    cursor->CloseTable();
    return;
  }
  for (auto& idle : FIdleCursors)
    if (idle->FTableName == cursor->FTableName) {
      // One per table: the newer replaces the older.
      std::swap(idle, cursor);
      cursor->CloseTable();
      return;
    }
  FIdleCursors.push_back(std::move(cursor));
}

void TORBSQLContext::CloseIdleCursors() {
  // Both lists are emptied before any release runs, so a holder or cursor that calls back into
  // Hold, Unhold or KeepOrClose does not change a vector being walked. The clear() calls make the
  // moved-from vectors definitely empty.
  std::vector<std::unique_ptr<TORBLocalCursor>> idle = std::move(FIdleCursors);
  FIdleCursors.clear();
  std::vector<TORBSQLHeldTable*> held = std::move(FHeld);
  FHeld.clear();
  // Every holder and cursor is tried even after a failure: held tables are released first, then
  // cursors closed, and only the first failure is rethrown at the end.
  std::exception_ptr failure;
  for (TORBSQLHeldTable* holder : held) {
    try {
      holder->ReleaseHeld();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  for (auto& cursor : idle) {
    try {
      cursor->CloseTable();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

TORBBaseSession* TORBSQLContext::SessionFor(bool in_memory) {
  if (!in_memory && !FInMemory) return FSession;
  // A session already on MEMORY serves in-memory work itself; otherwise one MEMORY session is
  // created on first need and reused after that.
  if (FSession->FDatabaseName == u"MEMORY") return FSession;
  if (!FMemorySession) {
    auto session = std::make_unique<TORBLocalSession>();
    session->FDatabaseName = u"MEMORY";
    session->SetConnected(true);
    // The deleter disconnects and ignores a failing disconnect before deleting, so dropping the
    // last owner never throws.
    FMemorySession = std::shared_ptr<TORBLocalSession>(session.release(), [](TORBLocalSession* s) {
      try {
        s->SetConnected(false);
      } catch (...) {
      }
      delete s;
    });
  }
  return FMemorySession.get();
}

std::shared_ptr<TORBBaseSession> TORBSQLContext::ShareSession(TORBBaseSession* session) const {
  // Only the MEMORY session this context created can be shared; FSession and any other session
  // give null.
  if (session == nullptr || session != FMemorySession.get()) return nullptr;
  return FMemorySession;
}

TORBSQLCommand::TORBSQLCommand(TORBLexer& lexer) : FLex(lexer) {
  FLex.SetSubqueryParser(&SQLSubqueryParser());
  FLex.GetCurrentToken(FToken);
}

TORBSQLCommand::~TORBSQLCommand() = default;

bool TORBSQLCommand::TokensAllowRunAgain() const {
  const TSQLCommand& command = FLex.Command(FLex.CurrentCommandNo());
  // Checks each token of the current command. Example: SELECT a FROM t gives true; SELECT a FROM t
  // WHERE b IN (SELECT c FROM u) gives false, because a SELECT appears after the first token. Any
  // ROWNUM token also gives false.
  for (int32_t i = 0; i < command.NumTokens; ++i) {
    const TToken& token = command.Tokens[static_cast<size_t>(i)];
    if (IsReservedWord(token, rwROWNUM) || (i > 0 && IsReservedWord(token, rwSELECT))) return false;
  }
  return true;
}

void TORBSQLCommand::Next() { FLex.GetNextToken(FToken); }

bool TORBSQLCommand::IsName() const {
  return FToken.TokenType == tktString || FToken.TokenType == tktQuotedString ||
         FToken.TokenType == tktBracketedString || FToken.TokenType == tktReservedWord;
}

std::u16string TORBSQLCommand::TokenText() const {
  // A parameter token with a bound value yields that value as text.
  if (FToken.TokenType == tktParameter && FToken.ParamValue) return ParamValueUsed(FToken).AsWideString();
  return FToken.Text;
}

void TORBSQLCommand::RaiseEnd(int32_t code) { RaiseEndOfCommand(FLex, code); }

void TORBSQLCommand::RaiseExpected(int32_t code, std::string_view what, int32_t end_code) {
  // At the end of the command there is no token to quote, so the error comes from RaiseEnd with
  // end_code.
  if (AtEnd()) RaiseEnd(end_code);
  const std::string format = std::string(what) + ", but '%s' found at line %d, column %d";
  RaiseORB(code, format, FormatArgs{FToken.Text, FToken.LineNum, FToken.ColumnNum});
}

void TORBSQLCommand::RaiseUnexpected(int32_t code) {
  RaiseORB(code, "Unexpected token '%s' found at line %d, column %d",
           FormatArgs{FToken.Text, FToken.LineNum, FToken.ColumnNum});
}

void TORBSQLCommand::ExpectEnd(int32_t code) {
  if (!AtEnd()) RaiseUnexpected(code);
}

}  // namespace orb
