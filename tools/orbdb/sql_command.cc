// orbdb sql: runs an SQL script (from -c or standard input) on a database
// file; the first failing statement stops it with the engine's error. A
// query prints its rows as aligned columns under a header, or with --tsv
// as tab-separated rows in COPY text format without a header. On a
// terminal without -c, statements are read line by line with editing and
// history, a continuation prompt standing until the statement's ';'.

#include <histedit.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/sql/sql_processor.h"
#include "tools/orbdb/command.h"
#include "tools/orbdb/copy_text.h"
#include "tools/orbdb/copy_value.h"
#include "tools/orbdb/table_access.h"

namespace orbdb {
namespace {

struct SqlOptions {
  DatabaseOptions database;
  std::string command;
  bool has_command = false;
  bool tsv = false;
};

// A value as text: nothing for null; bytes and BLOBs as \x and hex.
std::optional<std::string> CellText(const orb::TORBVariant& value, const orb::TORBSQLColumn& column) {
  if (value.IsNull()) return std::nullopt;
  const orb::TORBBaseFieldType type = value.DataType();
  if (type == orb::bftBlob || type == orb::bftBytes || type == orb::bftVarBytes) {
    std::string_view bytes(static_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
    // BYTES values are held in one byte more than the field's size.
    if (type != orb::bftBlob && column.FSize > 0 && bytes.size() == static_cast<size_t>(column.FSize) + 1 &&
        bytes.back() == '\0')
      bytes.remove_suffix(1);
    return FormatCopyBytes(bytes);
  }
  return ValueToCopyText(value);
}

bool IsNumeric(orb::TORBAdvancedFieldType type) {
  return orb::IsNumericFieldType(type) && type != orb::aftBoolean;
}

// Characters of UTF-8 text (its width on a terminal for most scripts).
size_t TextWidth(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void Pad(std::string& line, size_t count) { line.append(count, ' '); }

void PrintAligned(orb::TORBSQLResult& result) {
  const size_t columns = static_cast<size_t>(result.ColumnCount());
  std::vector<std::string> header;
  std::vector<size_t> widths;
  for (size_t i = 0; i < columns; ++i) {
    header.push_back(orb::WideToUtf8(result.Column(static_cast<int32_t>(i)).FName));
    widths.push_back(TextWidth(header.back()));
  }
  std::vector<std::vector<std::string>> cells;
  while (result.Next()) {
    std::vector<std::string> row;
    for (size_t i = 0; i < columns; ++i) {
      const auto c = static_cast<int32_t>(i);
      // Escaped as in COPY text, so that tabs and line ends keep the
      // columns aligned.
      std::string cell;
      if (std::optional<std::string> text = CellText(result.Value(c), result.Column(c))) AppendCopyText(cell, *text);
      row.push_back(std::move(cell));
      widths[i] = std::max(widths[i], TextWidth(row.back()));
    }
    cells.push_back(std::move(row));
  }
  std::string out;
  for (size_t i = 0; i < columns; ++i) {
    // Captions are centred.
    const size_t room = widths[i] - TextWidth(header[i]);
    out += i == 0 ? " " : " | ";
    Pad(out, room / 2);
    out += header[i];
    Pad(out, room - room / 2);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += '\n';
  for (size_t i = 0; i < columns; ++i) {
    if (i > 0) out += '+';
    out.append(widths[i] + 2, '-');
  }
  out += '\n';
  for (const auto& row : cells) {
    for (size_t i = 0; i < columns; ++i) {
      out += i == 0 ? " " : " | ";
      const size_t room = widths[i] - TextWidth(row[i]);
      // Numbers stand to the right, other values to the left.
      if (IsNumeric(result.Column(static_cast<int32_t>(i)).FType)) {
        Pad(out, room);
        out += row[i];
      } else {
        out += row[i];
        if (i + 1 < columns) Pad(out, room);
      }
    }
    // No trailing blanks after a last column on the left.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  out += cells.size() == 1 ? "(1 row)\n" : "(" + std::to_string(cells.size()) + " rows)\n";
  out += '\n';
  std::cout << out;
}

void PrintTsv(orb::TORBSQLResult& result) {
  std::string out;
  while (result.Next()) {
    for (int32_t i = 0; i < result.ColumnCount(); ++i) {
      if (i > 0) out += '\t';
      AppendCopyField(out, CellText(result.Value(i), result.Column(i)));
    }
    out += '\n';
  }
  std::cout << out;
}

void Report(const SqlOptions& o, std::u16string_view verb, int64_t rows, std::unique_ptr<orb::TORBSQLResult>& result) {
  if (result) {
    o.tsv ? PrintTsv(*result) : PrintAligned(*result);
    std::cout.flush();
    return;
  }
  if (o.tsv) return;
  const std::string word = orb::WideToUtf8(verb);
  std::string upper;
  for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "INSERT" || upper == "UPDATE" || upper == "DELETE" || upper == "SELECT")
    std::cout << upper << ' ' << rows << '\n' << std::flush;
}

// True when `text` holds a statement ended by ';' outside quotes and
// comments, with nothing but blanks after the last ';'.
bool StatementComplete(const std::string& text) {
  char quote = 0;
  bool complete = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      quote = c == '[' ? ']' : c;
      complete = false;
    } else if (c == ';') {
      complete = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      complete = false;
    }
  }
  return complete && quote == 0;
}

const char* gPrompt = "orbdb=> ";
const char* PromptOf(EditLine*) { return gPrompt; }

// Reads statements from the terminal with line editing and history; an
// error is reported and the next statement read. Exit status 1 when some
// statement failed.
int RunInteractive(const SqlOptions& o, orb::TORBSQLProcessor& processor) {
  EditLine* el = el_init("orbdb", stdin, stdout, stderr);
  History* hist = history_init();
  HistEvent event;
  history(hist, &event, H_SETSIZE, 1000);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, &PromptOf);
  el_set(el, EL_HIST, history, hist);
  int status = 0;
  std::string statement;
  for (;;) {
    gPrompt = statement.empty() ? "orbdb=> " : "orbdb-> ";
    int count = 0;
    const char* line = el_gets(el, &count);
    if (line == nullptr) break;
    statement += line;
    if (statement.find_first_not_of(" \t\r\n") == std::string::npos) {
      statement.clear();
      continue;
    }
    if (!StatementComplete(statement)) continue;
    std::string entry = statement;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    history(hist, &event, H_ENTER, entry.c_str());
    try {
      processor.ExecuteScript(statement);
    } catch (const std::exception& e) {
      std::cerr << "orbdb: " << e.what() << '\n';
      status = 1;
    }
    statement.clear();
  }
  std::cout << '\n';
  history_end(hist);
  el_end(el);
  (void)o;
  return status;
}

int RunSql(const SqlOptions& o) {
  const bool interactive = !o.has_command && isatty(STDIN_FILENO) != 0;
  std::string script = o.command;
  if (!o.has_command && !interactive)
    script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  auto session = ConnectDatabase(o.database, false);
  int status = 0;
  {
    orb::TORBSQLProcessor processor(*session);
    processor.FOnCommandDone = [&o](std::u16string_view verb, int64_t rows,
                                    std::unique_ptr<orb::TORBSQLResult>& result) { Report(o, verb, rows, result); };
    if (interactive)
      status = RunInteractive(o, processor);
    else
      processor.ExecuteScript(script);
  }
  session->SetConnected(false);
  return status;
}

void AddSqlCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("sql", "run SQL statements (from -c or standard input)");
  auto options = std::make_shared<SqlOptions>();
  AddDatabaseOptions(sub, options->database);
  CLI::Option* command = sub->add_option("-c", options->command, "the statements to run")->type_name("SQL");
  sub->add_flag("--tsv", options->tsv, "print query rows tab-separated in COPY text format, without a header");
  OnRun(sub, [options, command] {
    options->has_command = command->count() > 0;
    return RunSql(*options);
  });
}

const CommandRegistration kSql{"sql", AddSqlCommand};

}  // namespace
}  // namespace orbdb
