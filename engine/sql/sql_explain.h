#pragma once

// EXPLAIN query: the plan the query would run as, one line a row in a
// text column PLAN, each operator with its estimated rows and its inputs
// indented below it. The query is planned, not run (a subquery in FROM
// runs, as its rows are planned with).

#include "engine/sql/sql_select.h"

namespace orb {

class TORBSQLExplain : public TORBSQLQuery {
 public:
  using TORBSQLQuery::TORBSQLQuery;
  // REQUIRES: the lexer stands on EXPLAIN.
  void Parse() override;
  void ExecSQL(TORBSQLContext& context) override;
};

}  // namespace orb
