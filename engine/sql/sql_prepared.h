#pragma once

// A script prepared once and run many times with new parameter values.
//
// The text is lexed once, its parameter tokens sharing the values of the
// caller's parameter list, and each command is parsed on its first run.
// A statement that can run again keeps what it parsed (and, for a query,
// its plan) for the next run; the nodes that stand for parameters read the
// values set in the list since (TORBExprNodeParam). The script is parsed
// again only when a parameter changes in a way that decided what was
// parsed: its type (a number, a string, a date, a logical or null take
// different rules), or, for a parameter whose value itself did (a table
// name, an alias, a TOP count, an ORDER BY item, a LIKE pattern or escape,
// a select-list value), its value. A query's kept plan is checked against
// its table's fields and indexes before each run, so a table that another
// statement, connection or process altered, dropped or re-created since
// makes the statement parse and plan again.
//
//   TORBSQLParams params;                      // the slots, kept
//   params.AddCreated()->SetAsInt64(1);
//   TORBSQLPreparedScript script(u"SELECT name FROM t WHERE id = ?", &params);
//   processor.ExecutePrepared(script);          // lexes, parses, runs
//   params.Item(0)->SetAsInt64(2);
//   processor.ExecutePrepared(script);          // runs the kept plan

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/variant.h"
#include "engine/expr/lexer.h"

namespace orb {

class TORBSQLCommand;
class TORBSQLParams;

class TORBSQLPreparedScript {
 public:
  // `params` may be null (no parameters); it is not owned and outlives the
  // script: its items must stay (values may change, the list may not).
  TORBSQLPreparedScript(std::u16string sql, const TORBSQLParams* params);
  ~TORBSQLPreparedScript();
  TORBSQLPreparedScript(const TORBSQLPreparedScript&) = delete;
  TORBSQLPreparedScript& operator=(const TORBSQLPreparedScript&) = delete;

  const std::u16string& SQL() const { return FSql; }
  // Commands parsed since the script was made (each first parse and each
  // parse again counts one).
  int64_t ParseCount() const { return FParses; }
  // Drops every kept statement: the next run parses anew.
  void Forget();

 private:
  friend class TORBSQLProcessor;

  // The kind of each parameter (and the value of those whose value was
  // used) as the kept statements were parsed with.
  struct TShape {
    TORBBaseFieldType Type = bftUnknown;
    bool Null = true;
    bool ValueUsed = false;
    TORBVariant Value;
  };
  // Lexes on first use.
  TORBLexer& Lexer();
  // Whether the parameters still have the shape the kept statements were
  // parsed with.
  bool ShapeHolds() const;
  void TakeShape();
  // Gives the new values to the nodes of the kept statements.
  void RefreshParams() const;

  std::u16string FSql;
  const TORBSQLParams* FParams;
  std::unique_ptr<TORBLexer> FLexer;
  // One per command; null where the command is to be parsed.
  std::vector<std::unique_ptr<TORBSQLCommand>> FCommands;
  std::vector<TShape> FShape;
  int64_t FParses = 0;
  // The processor's settings the kept statements were made under (a live
  // result is never kept; in-memory tables are other tables).
  bool FRequestLive = false;
  bool FInMemory = false;
};

}  // namespace orb
