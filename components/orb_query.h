#pragma once

// TORBQuery: the dataset that runs SQL text through the SQL processor. It
// keeps the text (one or more commands, a list of lines) and the
// parameters found in it, prepares a processor for the text on its
// database's session, hands the parameter values over and either opens the
// result of the text's last command as its cursor (Open) or runs the text
// for its effect (ExecSQL). Everything else (buffers, fields, navigation,
// editing) is TORBDataSet over that cursor.
//
// Parameters. `:name` and `:"name"` mark named parameters (one parameter
// per name, names compared without case), `?` positional ones, named
// "Param1", "Param2", ... in the order they appear. Params lists the
// positional ones first, then the named ones in the order they first
// appear; a positional mark binds the parameter at its position in that
// list. Marks inside quotes and comments are text. When the text changes
// the list is found again (while ParamCheck is on) and each parameter
// keeps the value, type and bound flag of the old one of the same name.
//
// Results. With RequestLive, a query that is a plain view of one table
// (sql_live_result.h) opens on a cursor of that table: edits, inserts and
// deletes change the table. Any other result is copied into a temporary
// table (query_result_table.h) and is read-only, as is every result when
// the database component or the query is ReadOnly.
//
// Lifecycle. Changing the text closes and unprepares the query. Prepare
// holds the database (dbfPrepared) and makes a processor; Open and ExecSQL
// prepare on their own when needed and unprepare again when they let the
// database go. RowsAffected reads the processor's count while prepared and
// the count kept at unpreparing afterwards (-1 before any run and after
// opening a result).
//
// Master-detail. With a DataSource, each parameter the user did not bind
// takes the value of the master field of the same name when the query
// runs, and the query runs again whenever the master opens or moves to
// another record.
//
// Not carried over from the component model this follows: the stored form
// (a binary copy of the text and the parameter list written with the
// component) and the provider's default order, since this framework has
// no component streaming and no provider that would read them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/data_source.h"
#include "components/orb_dataset.h"
#include "components/params.h"

namespace orb {

class TORBQuery;
class TORBQueryResultTable;
class TORBSQLParams;
class TORBSQLPreparedScript;
class TORBSQLProcessor;
class TORBSQLResult;

// Error codes of the query component.
inline constexpr int32_t kErrQueryNoSQL = 20034;
inline constexpr int32_t kErrQueryPrepareOpen = 30141;
inline constexpr int32_t kErrQueryTextTooShort = 30142;

// The query's link to its master data source: runs the query again when
// the master opens or moves.
class TORBQueryDataLink : public TDetailDataLink {
 public:
  explicit TORBQueryDataLink(TORBQuery& query) : FQuery(query) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;

 private:
  // Closes and opens the query when the master is open and not in
  // set-key state, with the query's controls held meanwhile.
  void RefreshParams();

  TORBQuery& FQuery;
};

class TORBQuery : public TORBDataSet {
 public:
  explicit TORBQuery(TComponent* owner = nullptr);
  ~TORBQuery() override;

  // Closing while the database component closes also unprepares: the
  // processor runs on the session that goes with the database.
  void SetActive(bool value) override;

  // --- Text ---

  const std::vector<std::string>& SQL() const { return FSQL; }
  // Takes the lines when they differ from the ones held: the query is
  // closed and unprepared first.
  void SetSQL(std::vector<std::string> lines);
  // As SetSQL with `text` cut at its line breaks ("" is no line at all).
  void SetSQLText(std::string_view text);
  // The lines joined with line feeds: what the processor runs.
  const std::string& Text() const { return FText; }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }

  // --- Parameters ---

  TParams& Params() { return FParams; }
  int ParamCount() const { return FParams.Count(); }
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(std::string_view name) const { return FParams.ParamByName(name); }
  // Each parameter takes the value of the one of the same name in `source`.
  void SetParams(const TParams& source) { FParams.AssignValues(source); }

  // --- Preparing and running ---

  bool RequestLive() const { return FRequestLive; }
  // REQUIRES: closed.
  void SetRequestLive(bool value);
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool value);
  // Holds the database and prepares: 30142 for a text shorter than 2
  // characters, the lexer's errors for an unclosed quote or parenthesis,
  // 30145 for a text without commands; 30141 while open. A failure leaves
  // the query unprepared.
  void Prepare();
  void UnPrepare();
  // Runs every command of the text. REQUIRES: closed. 20034 without text.
  void ExecSQL();
  int32_t RowsAffected() const;

  // --- Master ---

  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  // A source that leads back to this query is refused ("Circular
  // datalinks are not allowed").
  void SetDataSource(TDataSource* source);
  TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }
  // For each parameter named like a field of the master dataset: that
  // master field, and this query's field of the same name where it has one.
  void GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields);

  // --- Provider operations ---

  bool PSIsSQLBased() const override { return true; }
  void PSExecute() { ExecSQL(); }
  TParams& PSGetParams() { return FParams; }
  // The table the text's first command reads or changes: the one table
  // after FROM of a SELECT or DELETE, after INTO of an INSERT, after
  // UPDATE; empty when there is none or more than one.
  std::string PSGetTableName() const;
  // Takes `text` when it is not empty.
  void PSSetCommandText(std::string_view text);
  // Takes the values of `params` when there are any, then closes.
  void PSSetParams(const TParams& params);

 protected:
  void CreateHandle() override;
  void DestroyHandle() override;
  void Disconnect() override;
  void SetDBFlag(TORBDBFlag flag, bool value) override;
  void InternalRefresh() override;

 private:
  friend class TORBQueryDataLink;

  // The text changed: the query lets go of what it prepared and finds its
  // parameters again.
  void QueryChanged();
  // The parameters of FText, with the values of the old ones kept by name;
  // the list stays as it is when the text does not lex.
  void ParseParams(bool keep_values);
  void SetPrepare(bool value);
  // Runs the text; the cursor on its result when `want_cursor`.
  std::unique_ptr<TORBLocalCursor> CreateCursor(bool want_cursor);
  // Parameters the user left unbound take the master's field values.
  void TakeMasterValues();
  void CheckDatabaseName() const;

  std::unique_ptr<TORBSQLProcessor> FStmtHandle;
  // The prepared text (lexed once, its statements kept parsed between
  // runs) and the engine's parameter values it reads, refilled before each
  // run; made with the processor.
  std::unique_ptr<TORBSQLParams> FEngineParams;
  std::unique_ptr<TORBSQLPreparedScript> FScript;
  std::vector<std::string> FSQL;
  std::string FText;
  bool FPrepared = false;
  TParams FParams;
  TORBQueryDataLink FDataLink{*this};
  int32_t FRowsAffected = -1;
  bool FRequestLive = false;
  bool FParamCheck = true;
  // RowsAffected is read back from the processor when unpreparing.
  bool FCheckRowsAffected = false;
  // The processor has run the text since it was prepared.
  bool FRan = false;
  // What the result of the open query lives in: a live result (whose
  // cursor the dataset drives) or a copy of the rows.
  std::unique_ptr<TORBSQLResult> FLiveResult;
  std::unique_ptr<TORBQueryResultTable> FResultTable;
  // ReadOnly as set before opening; the result may make it true.
  bool FReadOnlyBeforeOpen = false;
};

}  // namespace orb
