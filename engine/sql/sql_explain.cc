/*
 * EXPLAIN skips its keyword, parses the query, then runs it plan-only.
 */
#include "engine/sql/sql_explain.h"

namespace orb {

void TORBSQLExplain::Parse() {
  Next();  // EXPLAIN
  TORBSQLQuery::Parse();
}

void TORBSQLExplain::ExecSQL(TORBSQLContext& context) {
  FExplainOnly = true;
  FResult = Run(context);
}

}  // namespace orb
