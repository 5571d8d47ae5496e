#pragma once

// The SQL processor: lexes a script once, then parses and runs its commands
// one after the other, each as a statement dispatched on its first
// tokens. A failing command stops the script; the commands before it keep
// their effect.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/sql/sql_command.h"
#include "engine/sql/sql_result.h"

namespace orb {

class TORBSQLParams;
class TORBSQLPreparedScript;

// Error codes of the processor.
inline constexpr int32_t kErrBlankScript = 30145;
inline constexpr int32_t kErrBlankScriptCommand = 30146;
inline constexpr int32_t kErrCreateObjectType = 30147;
inline constexpr int32_t kErrCreateObjectEnd = 30148;
inline constexpr int32_t kErrAlterObjectType = 30149;
inline constexpr int32_t kErrAlterObjectEnd = 30150;
inline constexpr int32_t kErrDropObjectType = 30151;
inline constexpr int32_t kErrDropObjectEnd = 30152;
inline constexpr int32_t kErrSQLKeywordExpected = 30153;
inline constexpr int32_t kErrSQLTokenExpected = 30154;
inline constexpr int32_t kErrRenameEnd = 30353;

class TORBSQLProcessor {
 public:
  // REQUIRES: `session` is connected and outlives the processor.
  explicit TORBSQLProcessor(TORBBaseSession& session);
  ~TORBSQLProcessor();
  TORBSQLProcessor(const TORBSQLProcessor&) = delete;
  TORBSQLProcessor& operator=(const TORBSQLProcessor&) = delete;

  // Runs every command of the script (UTF-8); `params` binds its
  // parameters (may be null). Returns the rows the commands changed, which
  // FRowsAffected keeps. A script without commands raises 30145.
  int64_t ExecuteScript(std::string_view sql_utf8, const TORBSQLParams* params = nullptr);
  int64_t ExecuteScript(std::u16string_view sql, const TORBSQLParams* params = nullptr);
  // Runs a prepared script (sql_prepared.h) as ExecuteScript runs its
  // text, parsing only what it has not kept from its last run.
  int64_t ExecutePrepared(TORBSQLPreparedScript& script);

  // The rows of the script's last command when it was a query (null
  // otherwise); the processor keeps them until the next script runs.
  // With FContext.FRequestLive set, a query that is a plain view of one
  // table gives a live result (TORBSQLLiveResult, sql_live_result.h): a
  // cursor on the table that reads and changes it; any other query a
  // read-only snapshot. A result taken over is the caller's: destroying it
  // closes its cursor. REQUIRES: the processor's session stays connected
  // while a live result is open.
  TORBSQLResult* Result() const { return FResult.get(); }
  std::unique_ptr<TORBSQLResult> TakeResult() { return std::move(FResult); }

  // Called after each command that ran to its end, with the command's
  // first keyword, the rows it changed and its rows when it was a query
  // (null otherwise; the callee may take them).
  using TCommandDone = std::function<void(std::u16string_view verb, int64_t rows_affected,
                                          std::unique_ptr<TORBSQLResult>& result)>;
  TCommandDone FOnCommandDone;

  // The statement for the lexer's current command, parsed.
  static std::unique_ptr<TORBSQLCommand> ParseCommand(TORBLexer& lexer);

  int64_t FRowsAffected = 0;
  // After a script: whether its result refuses changes (no result, a
  // snapshot, or a live result on a table open read-only).
  bool FReadOnly = true;
  // Commands of the last script that ran to their end.
  int32_t FCommandsDone = 0;
  TORBSQLContext FContext;

 private:
  // Runs the lexer's commands; a prepared script keeps and reuses the
  // statements that can run again.
  int64_t Run(TORBLexer& lexer, TORBSQLPreparedScript* script = nullptr);
  // Counts a command that ran to its end and takes its rows.
  void Finish(std::u16string_view verb, TORBSQLCommand& command);
  // Whether the command leaves the tables as they are defined and the
  // transaction open (INSERT, SELECT, UPDATE, DELETE).
  static bool KeepsIdleCursors(const TSQLCommand& tokens);

  std::unique_ptr<TORBSQLResult> FResult;
};

}  // namespace orb
