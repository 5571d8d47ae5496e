/*
 * Runs SQL text against a TORBDatabase's engine session. The text is kept as lines, joined into
 * FText and scanned by the lexer into a parameter list. Preparing creates a processor on the
 * database's session; each open or ExecSQL then copies parameter values into engine parameters and
 * executes the prepared script. A live result hands its cursor straight to the dataset, any other
 * result is copied into a result table, and ExecSQL drops the result. A master data link reopens
 * the query when the master record changes, filling unbound parameters from master fields of the
 * same name.
 */
#include "components/orb_query.h"

#include <algorithm>
#include <limits>
#include <string>

#include "components/orb_database.h"
#include "components/query_result_table.h"
#include "engine/base/field_types.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/local_cursor.h"
#include "engine/expr/lexer.h"
#include "engine/expr/sql_params.h"
#include "engine/platform/codepage.h"
#include "engine/platform/text_case.h"
#include "engine/sql/sql_live_result.h"
#include "engine/sql/sql_prepared.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_result.h"

namespace orb {

namespace {

constexpr std::string_view kSDatabaseNameBlank = "DatabaseName property is blank";
constexpr std::string_view kMsgNoSQL = "No SQL statement available";

// Saturates the engine's 64-bit row count to int32: 5,000,000,000 becomes 2,147,483,647.
int32_t ClampRows(int64_t rows) {
  return static_cast<int32_t>(std::clamp<int64_t>(rows, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The engine value of one parameter: null of the type its host type maps
// to, then its value by host type.
void FillEngineParam(const TParam& param, TORBVariant& out) {
  const TFieldType type = param.DataType();
  // A host type of ftUnknown leaves `out` with the type the caller cleared it to; any other host
  // type is mapped through the advanced type to a base type, so a null parameter still carries a
  // type.
  if (type != ftUnknown) out.Clear(AdvancedFieldTypeToBaseFieldType(FieldTypeToORBAdvFieldType(type)));
  if (param.IsNull()) return;
  const TORBVariant& value = param.Value();
  switch (type) {
    case ftTime:
      out.SetAsORBTime(value.AsORBTime());
      break;
    case ftBlob:
    case ftGraphic:
      // String values given to blob parameters are stored as their ANSI bytes; any other value has
      // its raw data copied.
      if (value.IsStringDataType()) {
        const std::string bytes = value.AsAnsiString();
        out.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      } else {
        out.SetData(value.Data(), value.DataSize(), bftBlob, true);
      }
      break;
    case ftMemo:
    case ftFmtMemo:
      out.SetAsAnsiString(value.AsAnsiString());
      break;
    case ftWideMemo:
      out.SetAsWideString(value.AsWideString());
      break;
    default:
      out.Assign(value, true);
      break;
  }
}

}  // namespace

// --- TORBQueryDataLink ---

TDataSet* TORBQueryDataLink::GetDetailDataSet() { return &FQuery; }

// Becoming active reopens the query against the master's current record.
void TORBQueryDataLink::ActiveChanged() {
  if (FQuery.Active()) RefreshParams();
}

void TORBQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TORBQueryDataLink::RecordChanged(TField* field) {
  // Only a whole-record change (no field) triggers a reopen; single-field edits do not.
  if (field == nullptr && FQuery.Active()) RefreshParams();
}

// Reopens only when the master is active and not editing keys (dsSetKey); EnableControls runs on
// both the normal and the exception path so the disable count stays balanced.
void TORBQueryDataLink::RefreshParams() {
  FQuery.DisableControls();
  try {
    TDataSet* master = DataSet();
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      FQuery.Close();
      FQuery.Open();
    }
  } catch (...) {
    FQuery.EnableControls();
    throw;
  }
  FQuery.EnableControls();
}

// --- TORBQuery ---

TORBQuery::TORBQuery(TComponent* owner) : TORBDataSet(owner) {}

TORBQuery::~TORBQuery() {
  // Detaching the data source first keeps the master link from reopening the query during
  // teardown; unpreparing releases the processor, and its errors are dropped because a destructor
  // must not throw.
  Destroying();
  FDataLink.SetDataSource(nullptr);
  try {
    SetPrepare(false);
  } catch (...) {
  }
}

void TORBQuery::CheckDatabaseName() const {
  if (DatabaseName().empty()) DatabaseError(std::string(kSDatabaseNameBlank));
}

// --- text ---

void TORBQuery::SetSQL(std::vector<std::string> lines) {
  // Identical lines change nothing, so the query is neither closed nor unprepared.
  if (lines == FSQL) return;
  Disconnect();
  FSQL = std::move(lines);
  QueryChanged();
}

void TORBQuery::SetSQLText(std::string_view text) {
  // Splits on '\n' and drops one trailing '\r' per line: "a\r\nb\n" gives {"a", "b"}; a final
  // newline adds no empty line, and empty text gives no lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  SetSQL(std::move(lines));
}

void TORBQuery::QueryChanged() {
  std::string text;
  for (size_t i = 0; i < FSQL.size(); ++i) {
    if (i > 0) text += '\n';
    text += FSQL[i];
  }
  FText = std::move(text);
  // While streaming in, parameters are rebuilt without old values; otherwise the query is
  // disconnected and reparsed (keeping same-named values) only when FParamCheck is set or at
  // design time.
  if (ComponentState() & csReading) {
    ParseParams(false);
  } else {
    Disconnect();
    if (FParamCheck || Designing()) ParseParams(true);
  }
  DataEvent(dePropertyChange);
}

void TORBQuery::ParseParams(bool keep_values) {
  // The lexer finds the marks exactly as it binds them when the text runs:
  // quotes, brackets and comments hide them.
  std::vector<std::string> named;
  // Parameters come out as Param1..ParamN for the "?" marks, then the ":name" marks in order of
  // first appearance, matched by SameName: "a=:x and b=? and c=:X" gives Param1, x.
  int32_t positional = 0;
  try {
    TORBLexer lexer(std::u16string_view(AnsiToWide(FText)), nullptr, true);
    for (int32_t c = 0; c < lexer.NumCommands(); ++c)
      for (const TToken& token : lexer.Command(c).Tokens) {
        if (token.TokenType != tktString || token.Text.empty()) continue;
        if (token.Text[0] == u'?') {
          ++positional;
        } else if (token.Text[0] == u':' && token.Text.size() > 1) {
          std::string name = WideToAnsi(token.Text.substr(1));
          if (std::none_of(named.begin(), named.end(), [&](const std::string& n) { return SameName(n, name); }))
            named.push_back(std::move(name));
        }
      }
  } catch (const EORBException&) {
    // Text that does not lex keeps the list; preparing it reports why.
    return;
  }
  // A named mark spelled like a positional parameter's name is that
  // parameter: the list holds each name once.
  std::erase_if(named, [&](const std::string& name) {
    // With two "?" marks, ":Param2" is dropped because Param2 already exists; ":Param3" would
    // stay.
    for (int32_t i = 1; i <= positional; ++i)
      if (SameName(name, "Param" + std::to_string(i))) return true;
    return false;
  });
  TParams fresh;
  const auto add = [&](std::string name) {
    TParam& param = fresh.CreateParam(ftUnknown, name, ptInput);
    if (!keep_values) return;
    if (const TParam* old = FParams.FindParam(name)) {
      // Old values are copied by name, then the name is set back to the spelling found in the
      // text.
      param.Assign(*old);
      param.SetName(std::move(name));
    }
  };
  for (int32_t i = 1; i <= positional; ++i) add("Param" + std::to_string(i));
  for (std::string& name : named) add(std::move(name));
  // Assigning the freshly built list replaces the whole list, so parameters no longer in the text
  // disappear.
  FParams.Assign(fresh);
}

// --- preparing ---

void TORBQuery::SetRequestLive(bool value) {
  // Live mode is read when the query opens, so it may change only while inactive.
  CheckInactive();
  FRequestLive = value;
}

void TORBQuery::SetPrepared(bool value) {
  if (value)
    Prepare();
  else
    UnPrepare();
}

void TORBQuery::Prepare() {
  // Refused before the database is held, so that a preparation in force
  // keeps its reason.
  if (Handle() != nullptr) RaiseORB(kErrQueryPrepareOpen, std::string(kSDataSetOpen));
  CheckDatabaseName();
  // The flag is set before preparing because SetPrepare needs the database's session; on failure
  // it is cleared again, which also releases that hold.
  SetDBFlag(dbfPrepared, true);
  try {
    SetPrepare(true);
  } catch (...) {
    SetDBFlag(dbfPrepared, false);
    throw;
  }
}

void TORBQuery::UnPrepare() {
  SetPrepare(false);
  SetDBFlag(dbfPrepared, false);
}

void TORBQuery::SetPrepare(bool value) {
  if (Handle() != nullptr && value) RaiseORB(kErrQueryPrepareOpen, std::string(kSDataSetOpen));
  if (FPrepared == value) return;
  if (value) {
    // A new preparation forgets the previous row count (-1) until a run reports one.
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    FRan = false;
    // Text shorter than two characters, such as "" or "x", is refused before the database is
    // touched.
    if (FText.size() < 2) RaiseORB(kErrQueryTextTooShort, kMsgNoSQL);
    if (Database() == nullptr || Database()->Handle() == nullptr) DatabaseError(std::string(kSDatabaseClosed));
    {
      // The text is read once here for what the lexer refuses whatever the
      // values: unclosed quotes and parentheses, no command at all.
      TORBLexer lexer(std::u16string_view(AnsiToWide(FText)), nullptr, true);
      if (lexer.NumCommands() == 0) RaiseORB(kErrBlankScript, "Blank SQL command");
    }
    FStmtHandle = std::make_unique<TORBSQLProcessor>(*Database()->Handle());
  } else {
    // Unpreparing keeps the last run's row count before the processor goes, so RowsAffected still
    // answers afterwards.
    if (FCheckRowsAffected && FRan && FStmtHandle) FRowsAffected = ClampRows(FStmtHandle->FRowsAffected);
    FScript.reset();
    FEngineParams.reset();
    FStmtHandle.reset();
    FRan = false;
  }
  FPrepared = value;
}

void TORBQuery::SetDBFlag(TORBDBFlag flag, bool value) {
  // The processor runs on the database's session: it goes before the
  // last reason for holding the database does.
  if (!value && DBFlags() == (1u << flag)) SetPrepare(false);
  TORBDataSet::SetDBFlag(flag, value);
}

int32_t TORBQuery::RowsAffected() const {
  // While prepared and run, the count is read live from the processor; otherwise it is the saved
  // value, -1 when nothing was captured.
  if (FPrepared && FRan && FStmtHandle) return ClampRows(FStmtHandle->FRowsAffected);
  return FRowsAffected;
}

// --- running ---

void TORBQuery::TakeMasterValues() {
  TDataSet* master = FDataLink.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TParam& param = FParams[i];
    // Parameters the user bound keep their values; the rest take the master field of the same name
    // and are marked unbound again, so the next master record refreshes them.
    if (param.Bound()) continue;
    if (master->Active())
      if (TField* field = master->FindField(param.Name())) {
        param.AssignField(*field);
        param.SetBound(false);
      }
    // A still-untyped null parameter becomes ftInteger so the engine gets a typed null.
    if (param.IsNull() && param.DataType() == ftUnknown) param.SetDataType(ftInteger);
  }
}

std::unique_ptr<TORBLocalCursor> TORBQuery::CreateCursor(bool want_cursor) {
  if (FSQL.empty()) RaiseORB(kErrQueryNoSQL, kMsgNoSQL);
  SetPrepare(true);
  if (FDataLink.DataSource() != nullptr) TakeMasterValues();

  // The engine's parameters stay while their names do: the prepared text
  // reads their new values in place.
  bool same_names = FEngineParams != nullptr && FEngineParams->Count() == FParams.Count();
  for (int i = 0; same_names && i < FParams.Count(); ++i)
    same_names = FEngineParams->Item(i)->Name == AnsiToWide(FParams[i].Name());
  if (!same_names) {
    FScript.reset();
    FEngineParams = std::make_unique<TORBSQLParams>();
    for (int i = 0; i < FParams.Count(); ++i) FEngineParams->AddCreated()->Name = AnsiToWide(FParams[i].Name());
  }
  for (int i = 0; i < FParams.Count(); ++i) {
    TORBSQLParam& engine_param = *FEngineParams->Item(i);
    // Clearing to bftUnknown first keeps an ftUnknown parameter from inheriting the previous run's
    // type or value.
    engine_param.Clear(bftUnknown);
    FillEngineParam(FParams[i], engine_param);
  }
  if (!FScript) FScript = std::make_unique<TORBSQLPreparedScript>(AnsiToWide(FText), FEngineParams.get());
  TORBSQLProcessor& processor = *FStmtHandle;
  processor.FContext.FRequestLive = want_cursor && FRequestLive;
  processor.FContext.FInMemory = InMemory();
  // FRan is set before executing, so even a failed run lets unpreparing capture the processor's
  // row count.
  FRan = true;
  FCheckRowsAffected = true;
  processor.ExecutePrepared(*FScript);
  std::unique_ptr<TORBSQLResult> result = processor.TakeResult();
  // ExecSQL, or a statement that produced no result, ends here with no cursor.
  if (!want_cursor || result == nullptr) return nullptr;

  std::unique_ptr<TORBLocalCursor> cursor;
  if (result->IsLive()) {
    cursor = static_cast<TORBSQLLiveResult&>(*result).ReleaseCursor();
    // The projection the result set up survives the dataset's opening.
    cursor->FSettingProjection = true;
    // The live result is kept because its released cursor reads through it.
    FLiveResult = std::move(result);
  } else {
    // In-memory datasets, or a database with DisableTempFiles, keep the copied rows without
    // temporary files.
    const bool disable_temp_files = InMemory() || Database()->DisableTempFiles();
    FResultTable = TORBQueryResultTable::Create(*result, disable_temp_files);
    cursor = FResultTable->TakeCursor();
  }
  // Read-only if it was so before opening, if the processor reports read-only, or if the database
  // is read-only.
  SetReadOnlyState(FReadOnlyBeforeOpen || processor.FReadOnly || Database()->ReadOnly());
  if (ReadOnly()) cursor->FReadOnly = true;
  // After a cursor is produced, unpreparing no longer captures a row count; for ExecSQL the flag
  // stays set.
  FCheckRowsAffected = false;
  return cursor;
}

void TORBQuery::CreateHandle() {
  FReadOnlyBeforeOpen = ReadOnly();
  TORBDatabase* database = Database();
  const bool silent = database->SilentMode();
  // SilentMode is forced on for the open so no password or repair prompt appears, and restored on
  // both paths.
  database->SetSilentMode(true);
  std::unique_ptr<TORBLocalCursor> cursor;
  try {
    cursor = CreateCursor(true);
  } catch (...) {
    database->SetSilentMode(silent);
    throw;
  }
  database->SetSilentMode(silent);
  // A statement that returns no rows leaves the dataset without a handle.
  if (cursor) SetHandle(std::move(cursor));
}

void TORBQuery::DestroyHandle() {
  TORBDataSet::DestroyHandle();
  // While a projection reopens the dataset the cursor stays, and with it
  // what it reads.
  if (Handle() != nullptr) return;
  // The result objects go only once the cursor is really gone.
  FLiveResult.reset();
  FResultTable.reset();
  SetReadOnlyState(FReadOnlyBeforeOpen);
}

void TORBQuery::ExecSQL() {
  CheckInactive();
  CheckDatabaseName();
  // The flag holds the database for the run; clearing it, when it is the only flag, also
  // unprepares through SetDBFlag.
  SetDBFlag(dbfExecSQL, true);
  try {
    CreateCursor(false);
  } catch (...) {
    SetDBFlag(dbfExecSQL, false);
    throw;
  }
  SetDBFlag(dbfExecSQL, false);
}

void TORBQuery::SetActive(bool value) {
  TORBDataSet::SetActive(value);
  // While the database closes, closing the query also unprepares so the processor does not outlive
  // its session.
  if (!value && Database() != nullptr && Database()->Closing()) UnPrepare();
}

void TORBQuery::Disconnect() {
  Close();
  UnPrepare();
}

void TORBQuery::InternalRefresh() {
  // A copy of the rows shows changes only when the query runs again.
  if (Active() && ReadOnly()) {
    Close();
    Open();
    return;
  }
  TORBDataSet::InternalRefresh();
}

// --- master ---

void TORBQuery::SetDataSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(std::string(kSCircularDataLink));
  FDataLink.SetDataSource(source);
}

void TORBQuery::GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields) {
  // Pairs fields by parameter name; a master field with no same-named detail field goes only into
  // the master list, so the lists can differ in length.
  master_fields.clear();
  detail_fields.clear();
  TDataSet* master = FDataLink.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    const std::string& name = FParams[i].Name();
    if (TField* field = master->FindField(name)) {
      master_fields.push_back(field);
      if (TField* own = FindField(name)) detail_fields.push_back(own);
    }
  }
}

// --- provider operations ---

std::string TORBQuery::PSGetTableName() const {
  // SELECT/DELETE take the name after the first top-level FROM, INSERT INTO the third token,
  // UPDATE the second; "s.t" yields "t". A comma or JOIN before WHERE/GROUP/ORDER/HAVING/UNION
  // means several tables and gives "", as does text that does not lex.
  try {
    TORBLexer lexer(std::u16string_view(AnsiToWide(FText)), nullptr, true);
    if (lexer.NumCommands() == 0) return {};
    const std::vector<TToken>& tokens = lexer.Command(0).Tokens;
    if (tokens.empty()) return {};
    const auto is_name = [](const TToken& t) {
      return t.TokenType == tktString || t.TokenType == tktQuotedString || t.TokenType == tktBracketedString;
    };
    // The position of the table name, and whether more tables may follow.
    size_t at = tokens.size();
    bool scan_rest = false;
    const TToken& first = tokens[0];
    if (IsReservedWord(first, rwSELECT) || IsReservedWord(first, rwDELETE)) {
      int depth = 0;
      for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].TokenType == tktLeftParenthesis) ++depth;
        if (tokens[i].TokenType == tktRightParenthesis) --depth;
        if (depth == 0 && IsReservedWord(tokens[i], rwFROM)) {
          at = i + 1;
          break;
        }
      }
      scan_rest = true;
    } else if (IsReservedWord(first, rwINSERT)) {
      if (tokens.size() > 1 && IsReservedWord(tokens[1], rwINTO)) at = 2;
    } else if (IsReservedWord(first, rwUPDATE)) {
      at = 1;
    }
    if (at >= tokens.size() || !is_name(tokens[at])) return {};
    if (at + 2 < tokens.size() && tokens[at + 1].TokenType == tktDot) at += 2;
    if (!is_name(tokens[at])) return {};
    if (scan_rest) {
      int depth = 0;
      for (size_t i = at + 1; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.TokenType == tktLeftParenthesis) ++depth;
        if (t.TokenType == tktRightParenthesis) --depth;
        if (depth != 0) continue;
        if (IsReservedWord(t, rwWHERE) || IsReservedWord(t, rwGROUP) || IsReservedWord(t, rwORDER) ||
            IsReservedWord(t, rwHAVING) || IsReservedWord(t, rwUNION))
          break;
        if (t.TokenType == tktComma || IsReservedWord(t, rwJOIN)) return {};
      }
    }
    return WideToAnsi(tokens[at].Text);
  } catch (const EORBException&) {
    return {};
  }
}

void TORBQuery::PSSetCommandText(std::string_view text) {
  // Empty text leaves the current SQL unchanged.
  if (!text.empty()) SetSQLText(text);
}

void TORBQuery::PSSetParams(const TParams& params) {
  // Values are copied only when some are given; closing makes the next open use them.
  if (params.Count() > 0) FParams.AssignValues(params);
  Close();
}

}  // namespace orb
