/*
 * Runs SQL scripts by lexing the text, then building a statement for each lexed command from its
 * first tokens and executing it against the session's context. It sums the changed rows and keeps
 * the last query's result. ExecutePrepared wraps Run with a prepared script, whose slots let Run
 * reuse statements that can run again, and whose recorded parameter shape decides when all kept
 * statements are dropped. Idle cursors are closed before any command that is not INSERT, SELECT,
 * UPDATE, DELETE or parenthesised, and after a script that runs outside a transaction.
 */
#include "engine/sql/sql_processor.h"

#include "engine/base/error_codes.h"
#include "engine/base/orb_exception.h"
#include "engine/session/base_session.h"
#include "engine/expr/sql_engine_init.h"
#include "engine/expr/sql_names.h"
#include "engine/sql/sql_ddl.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_modify.h"
#include "engine/sql/sql_prepared.h"
#include "engine/expr/sql_params.h"
#include "engine/sql/sql_explain.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_transaction.h"

namespace orb {

namespace {

// When the command ended where the object type keyword was due, this raises end_code at the last
// token's position. Otherwise it raises type_code naming the token found instead.
[[noreturn]] void RaiseObjectType(const TToken& after, bool at_end, int32_t type_code, int32_t end_code,
                                  const TToken& last) {
  if (at_end)
    RaiseORB(end_code, "Unexpected end of SQL command found at line %d, column %d",
             FormatArgs{last.LineNum, last.ColumnNum});
  RaiseORB(type_code, "Object type keyword expected, but '%s' found at line %d, column %d",
           FormatArgs{after.Text, after.LineNum, after.ColumnNum});
}

}  // namespace

TORBSQLProcessor::TORBSQLProcessor(TORBBaseSession& session) : FContext(&session) { InitSqlEngine(); }

TORBSQLProcessor::~TORBSQLProcessor() = default;

int64_t TORBSQLProcessor::ExecuteScript(std::string_view sql_utf8, const TORBSQLParams* params) {
  TORBLexer lexer(sql_utf8, params, params == nullptr);
  return Run(lexer);
}

int64_t TORBSQLProcessor::ExecuteScript(std::u16string_view sql, const TORBSQLParams* params) {
  TORBLexer lexer(sql, params, params == nullptr);
  return Run(lexer);
}

int64_t TORBSQLProcessor::ExecutePrepared(TORBSQLPreparedScript& script) {
  TORBLexer& lexer = script.Lexer();
  // Kept statements are also dropped when the live-result or in-memory setting differs from the
  // one they were made under.
  if (!script.ShapeHolds() || script.FRequestLive != FContext.FRequestLive || script.FInMemory != FContext.FInMemory) {
    // A parameter's kind (or a value that decided the parse) changed:
    // everything is parsed anew, noting again what the parse reads.
    script.Forget();
    // Clearing FValueUsed lets the new parse mark again which parameter values it reads, so
    // TakeShape records only those.
    if (script.FParams != nullptr)
      for (int32_t i = 0; i < script.FParams->Count(); ++i) script.FParams->Item(i)->FValueUsed = false;
  }
  script.RefreshParams();
  lexer.SetCurrentCommandNo(-1);
  // This sets FKeepPlans for the whole run and clears it on return or on an exception, since the
  // destructor runs either way.
  struct TKeepPlans {
    explicit TKeepPlans(TORBSQLContext& context) : FContext(context) { FContext.FKeepPlans = true; }
    ~TKeepPlans() { FContext.FKeepPlans = false; }
    TORBSQLContext& FContext;
  } keep(FContext);
  script.FRequestLive = FContext.FRequestLive;
  script.FInMemory = FContext.FInMemory;
  // The shape is recorded again only when some command was parsed in this run; a run that reused
  // every statement keeps the old shape.
  const int64_t parses = script.FParses;
  const int64_t rows = Run(lexer, &script);
  if (script.FParses != parses) script.TakeShape();
  return rows;
}

int64_t TORBSQLProcessor::Run(TORBLexer& lexer, TORBSQLPreparedScript* script) {
  FRowsAffected = 0;
  FCommandsDone = 0;
  FResult.reset();
  FReadOnly = true;
  if (lexer.NumCommands() == 0) RaiseORB(kErrBlankScript, "Blank SQL command");
  while (lexer.GetNextCommand()) {
    FResult.reset();
    const TSQLCommand& tokens = lexer.Command(lexer.CurrentCommandNo());
    // The first token's text is the verb passed to FOnCommandDone, and an empty command gives an
    // empty verb.
    const std::u16string verb = tokens.NumTokens > 0 ? tokens.Tokens[0].Text : std::u16string();
    // Idle cursors hold their tables open: anything that may change or drop
    // a table, or end the transaction, runs without them.
    if (FContext.HasIdleCursors() && !KeepsIdleCursors(tokens)) FContext.CloseIdleCursors();
    std::unique_ptr<TORBSQLCommand> none;
    // Without a script, the statement lives in a local slot and dies after this command. With a
    // script, it lives in the script's slot for the current command's index.
    std::unique_ptr<TORBSQLCommand>& command =
        script != nullptr ? script->FCommands[static_cast<size_t>(lexer.CurrentCommandNo())] : none;
    try {
      // A kept statement that cannot run again in the current context is dropped and parsed anew;
      // a reused one only has its row count reset.
      if (command && !command->ReadyToRunAgain(FContext)) command.reset();
      if (command) {
        command->FRowsAffected = 0;
      } else {
        lexer.SetCurrentTokenNo(0);
        command = ParseCommand(lexer);
        if (script != nullptr) ++script->FParses;
      }
      command->ExecSQL(FContext);
      Finish(verb, *command);
      if (!command->CanRunAgain()) command.reset();
    } catch (...) {
      // A failing statement is never kept, so the next run parses it again. The exception is then
      // rethrown, which stops the script.
      command.reset();
      try {
        FContext.CloseIdleCursors();
      } catch (...) {
        // The command's own failure is the one to report.
      }
      throw;
    }
  }
  // After the script, idle cursors stay open only while a transaction is in progress.
  if (FContext.HasIdleCursors() && !FContext.FSession->GetInTransaction()) FContext.CloseIdleCursors();
  return FRowsAffected;
}

void TORBSQLProcessor::Finish(std::u16string_view verb, TORBSQLCommand& command) {
  {
    FRowsAffected += command.FRowsAffected;
    ++FCommandsDone;
    // Only a query hands over rows. FResult was reset before the command, so a non-query leaves it
    // null and FReadOnly true.
    if (auto* query = dynamic_cast<TORBSQLQuery*>(&command)) FResult = std::move(query->FResult);
    FReadOnly = FResult == nullptr || FResult->ReadOnly();
    if (FOnCommandDone) FOnCommandDone(verb, command.FRowsAffected, FResult);
  }
}

bool TORBSQLProcessor::KeepsIdleCursors(const TSQLCommand& tokens) {
  if (tokens.NumTokens == 0) return false;
  const TToken& first = tokens.Tokens[0];
  if (first.TokenType == tktLeftParenthesis) return true;
  return IsReservedWord(first, rwINSERT) || IsReservedWord(first, rwSELECT) || IsReservedWord(first, rwUPDATE) ||
         IsReservedWord(first, rwDELETE);
}

std::unique_ptr<TORBSQLCommand> TORBSQLProcessor::ParseCommand(TORBLexer& lexer) {
  const TSQLCommand& tokens = lexer.Command(lexer.CurrentCommandNo());
  if (tokens.NumTokens == 0) RaiseORB(kErrBlankScriptCommand, "Blank SQL command");
  const TToken& first = tokens.Tokens[0];
  const bool has_second = tokens.NumTokens > 1;
  // The second and third tokens are copied, defaulting to an empty token when absent, so the
  // keyword tests below can read them without bounds checks.
  const TToken second = has_second ? tokens.Tokens[1] : TToken{};
  const TToken third = tokens.NumTokens > 2 ? tokens.Tokens[2] : TToken{};
  const TToken& last = tokens.Tokens.back();
  std::unique_ptr<TORBSQLCommand> command;
  if (first.TokenType == tktLeftParenthesis) {
    command = std::make_unique<TORBSQLQuery>(lexer);
    command->Parse();
    return command;
  }
  // EXPLAIN comes as a tktString token rather than a reserved word, so it is matched on its
  // uppercased text before the reserved-word check.
  if (first.TokenType == tktString && SqlNameUpper(first.Text) == u"EXPLAIN") {
    command = std::make_unique<TORBSQLExplain>(lexer);
    command->Parse();
    return command;
  }
  if (first.TokenType != tktReservedWord)
    RaiseORB(kErrSQLTokenExpected, "SQL token expected, but '%s' found at line %d, column %d",
             FormatArgs{first.Text, first.LineNum, first.ColumnNum});
  switch (first.ReservedWord) {
    case rwINSERT:
      command = std::make_unique<TORBSQLInsert>(lexer);
      break;
    case rwSELECT:
      command = std::make_unique<TORBSQLQuery>(lexer);
      break;
    case rwUPDATE:
      command = std::make_unique<TORBSQLUpdate>(lexer);
      break;
    case rwDELETE:
      command = std::make_unique<TORBSQLDelete>(lexer);
      break;
    case rwTRUNCATE:
      command = std::make_unique<TORBDDLTruncateTable>(lexer);
      break;
    case rwRENAME:
      // A lone RENAME can only hit the end case, so the same code is passed for both errors.
      if (!has_second) RaiseObjectType(second, true, kErrRenameEnd, kErrRenameEnd, last);
      command = std::make_unique<TORBDDLRenameTable>(lexer);
      break;
    case rwSTART:
      command = std::make_unique<TORBSQLStartTransaction>(lexer);
      break;
    case rwCOMMIT:
      command = std::make_unique<TORBSQLCommit>(lexer);
      break;
    case rwROLLBACK:
      command = std::make_unique<TORBSQLRollback>(lexer);
      break;
    case rwCREATE:
      // CREATE UNIQUE INDEX is told apart by the third token. UNIQUE followed by anything else
      // raises an end error when there is no third token, or an INDEX-expected error naming that
      // token.
      if (IsReservedWord(second, rwTABLE)) {
        command = std::make_unique<TORBDDLCreateTable>(lexer);
      } else if (IsReservedWord(second, rwINDEX) ||
                 (IsReservedWord(second, rwUNIQUE) && IsReservedWord(third, rwINDEX))) {
        command = std::make_unique<TORBDDLCreateIndex>(lexer);
      } else if (IsReservedWord(second, rwUNIQUE)) {
        if (tokens.NumTokens < 3)
          RaiseORB(kErrCreateObjectEnd, "Unexpected end of SQL command found at line %d, column %d",
                   FormatArgs{last.LineNum, last.ColumnNum});
        RaiseORB(kErrIndexKeywordExpected, "'INDEX' keyword expected, but '%s' found at line %d, column %d",
                 FormatArgs{third.Text, third.LineNum, third.ColumnNum});
      } else {
        RaiseObjectType(second, !has_second, kErrCreateObjectType, kErrCreateObjectEnd, last);
      }
      break;
    case rwDROP:
      if (IsReservedWord(second, rwTABLE))
        command = std::make_unique<TORBDDLDropTable>(lexer);
      else if (IsReservedWord(second, rwINDEX))
        command = std::make_unique<TORBDDLDropIndex>(lexer);
      else
        RaiseObjectType(second, !has_second, kErrDropObjectType, kErrDropObjectEnd, last);
      break;
    case rwALTER:
      if (!IsReservedWord(second, rwTABLE))
        RaiseObjectType(second, !has_second, kErrAlterObjectType, kErrAlterObjectEnd, last);
      command = std::make_unique<TORBDDLAlterTable>(lexer);
      break;
    default:
      RaiseORB(kErrSQLKeywordExpected, "SQL token expected, but '%s' found at line %d, column %d",
               FormatArgs{first.Text, first.LineNum, first.ColumnNum});
  }
  command->Parse();
  return command;
}

}  // namespace orb
