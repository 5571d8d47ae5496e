/*
 * Splits a UTF-16 SQL script into commands made of tokens in one pass, and then lets a parser walk
 * those tokens. The Scanner reads the script one character at a time. It keeps one open token,
 * always the last entry in its command's list, and closes that token on whitespace, a delimiter, a
 * closing quote or a ';'. When a token closes, an integer containing '.', 'E' or 'e' becomes a
 * float, and a name becomes either a bound parameter or a reserved word. At each command's end,
 * bracket balance and unterminated strings are checked. TORBLexer scans when it is constructed,
 * then moves through commands with GetNextCommand and through the current command's tokens with
 * GetNextToken or SetCurrentTokenNo.
 */
#include "engine/expr/lexer.h"

#include <algorithm>
#include <unordered_map>

#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/expr/sql_params.h"
#include "engine/expr/sql_names.h"
#include "engine/base/variant.h"

namespace orb {

namespace {

constexpr char16_t kLF = u'\n';
constexpr char16_t kCR = u'\r';

// Only these four count as whitespace. Any other space character is appended to the open token
// like a letter.
bool IsWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == kCR || c == kLF; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// ASCII only, used for the one-step run in ExtendPlainRun. Letters outside ASCII still join a
// name, but one at a time through AppendToOpen.
bool IsWordChar(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

// Characters that start a new token even while one is open.
bool IsDelimiter(char16_t c) {
  switch (c) {
    case u'>': case u'<': case u'=': case u'(': case u')': case u',':
    case u'/': case u'*': case u':': case u'?': case u'|':
      return true;
    default:
      return false;
  }
}

// std::to_string yields only ASCII digits and '-', so widening each char is exact: 12 gives u"12".
std::u16string Decimal(int32_t v) {
  std::u16string s;
  for (char c : std::to_string(v)) s.push_back(static_cast<char16_t>(c));
  return s;
}

// One pass over the script. Keeps the open token and the positions that
// errors report.
class Scanner {
 public:
  // Holds references to the script and the command list, so it must not outlive either. Commands
  // are appended to `commands`.
  Scanner(const std::u16string& sql, const TORBSQLParams* params, bool no_params, bool share_params,
          std::vector<TSQLCommand>& commands)
      : FSql(sql), FParams(params), FNoParams(no_params), FShareParams(share_params), FCommands(commands) {}

  // The order of the checks matters. While a quote is open, every character goes to ScanQuoted
  // first, so ';' and "--" inside a string stay text. A ';' ends the command even in the middle of
  // a token.
  void Run() {
    const size_t n = FSql.size();
    while (FPos < n) {
      const char16_t c = FSql[FPos];
      if (FTokenOpen && FQuoteClose != 0) {
        ScanQuoted(c);
        continue;
      }
      if (c == u';') {
        EndCommand();
        Step(c);
        continue;
      }
      if (c == u'-' && Next() == u'-') {
        SkipLineComment();
        continue;
      }
      if (c == u'/' && Next() == u'*') {
        SkipBlockComment();
        continue;
      }
      if (IsWhitespace(c)) {
        CloseToken();
        Step(c);
        continue;
      }
      if (StartsToken(c)) {
        StartToken(c);
      } else {
        AppendToOpen(c);
        Step(c);
      }
      ExtendPlainRun();
    }
    // Ends the last command when the script has no trailing ';'.
    EndCommand();
  }

 private:
  // Past the end this gives 0, which matches no quote or operator that callers test for.
  char16_t Next() const { return FPos + 1 < FSql.size() ? FSql[FPos + 1] : 0; }

  // Appends to an open name or integer the run of characters that would
  // each be appended one by one (letters, digits and '_' to a name, digits
  // to an integer), in one step.
  void ExtendPlainRun() {
    // Example: in "abc1 ", after 'a' opens a name, "bc1" is appended in one step and the column
    // advances by 3.
    if (!FTokenOpen || FQuoteClose != 0) return;
    const TTokenType t = FToken->TokenType;
    if (t != tktString && t != tktInt) return;
    const size_t n = FSql.size();
    size_t end = FPos;
    if (t == tktInt) {
      while (end < n && IsDigit(FSql[end])) ++end;
    } else {
      while (end < n && IsWordChar(FSql[end])) ++end;
    }
    // The next character needs its own checks in Run.
    if (end == FPos) return;
    FToken->Text.append(FSql, FPos, end - FPos);
    FColumn += static_cast<int32_t>(end - FPos);
    // FPrev lets StartsToken tell the exponent sign in "1e-5" from a minus operator.
    FPrev = FSql[end - 1];
    FPos = end;
  }

  // Moves past `c`, keeping line and column.
  void Step(char16_t c) {
    // A CR moves neither line nor column, so CRLF counts as one line break. Columns are 1-based.
    if (c == kLF) {
      ++FLine;
      FColumn = 1;
    } else if (c != kCR) {
      ++FColumn;
    }
    FPrev = c;
    ++FPos;
  }

  // Example: in "1e-5" the '-' follows 'e' inside an integer, so it is appended and the token
  // closes as a float. In "a-b" the '-' starts a new token.
  bool StartsToken(char16_t c) const {
    if (!FTokenOpen) return true;
    if (IsDelimiter(c)) return true;
    // "!=" and "%" are operators also between names.
    if ((c == u'!' && Next() == u'=') || c == u'%') return true;
    const TTokenType t = FToken->TokenType;
    // After an integer a '.' is appended, so "1.5" stays one token. After a name it splits, so
    // "t.col" gives t, '.', col.
    if (c == u'.' && t != tktInt) return true;
    if (t == tktDot && !IsDigit(c)) return true;
    if (t == tktString && (c == u'+' || c == u'-')) return true;
    if (t == tktInt && (c == u'+' || c == u'-') && FPrev != u'E' && FPrev != u'e') return true;
    return false;
  }

  // An integer token accepts only digits, '.', E/e and a sign. For example "12ab" raises 30062 at
  // 'a'.
  void AppendToOpen(char16_t c) {
    if (FToken->TokenType == tktInt && !IsDigit(c) && c != u'.' && c != u'E' && c != u'e' &&
        c != u'+' && c != u'-') {
      RaiseORB(30062, "Invalid numeric symbol '%s' at line %d, column %d",
               FormatArgs{std::u16string(1, c), FLine, FColumn});
    }
    // ".5" opens as a dot and turns into an integer at the digit; CloseToken then makes it a float
    // because it contains '.'.
    if (FToken->TokenType == tktDot && IsDigit(c)) FToken->TokenType = tktInt;
    FToken->Text.push_back(c);
  }

  // Any open token is closed first. A command is created only with its first token, so ";;" adds
  // no empty command.
  void OpenToken(TTokenType type) {
    CloseToken();
    if (!FCommandOpen) {
      FCommands.emplace_back();
      FCommandOpen = true;
      // About one token per four characters up to the next ';' in long
      // commands (an INSERT's rows), so that the token list is seldom
      // moved; bounded, as long texts make few tokens of many characters.
      const size_t end = std::min(FSql.find(u';', FPos), FSql.size());
      // Example: 400 characters before the ';' reserve 104 tokens. When there is no ';', find
      // gives npos and the min with size() takes over.
      FCommands.back().Tokens.reserve(std::min<size_t>((end - FPos) / 4 + 4, 16384));
    }
    // Built in place, at the end of its command's list.
    std::vector<TToken>& tokens = FCommands.back().Tokens;
    // emplace_back may move earlier tokens. That is harmless because the previous token was closed
    // above, and FToken only ever points at the last one.
    FToken = &tokens.emplace_back();
    FToken->TokenType = type;
    FToken->LineNum = FLine;
    FToken->ColumnNum = FColumn;
    FTokenOpen = true;
    FQuoteClose = 0;
    FBackquoted = false;
    FQuotedParam = false;
  }

  // Opens a token at `c` and consumes the characters that belong to its
  // start; one-character and operator tokens are closed at once.
  void StartToken(char16_t c) {
    const char16_t next = Next();
    switch (c) {
      case u'\'':
      case u'"':
        OpenToken(tktQuotedString);
        // The opening quote is not kept in Text. While FQuoteClose is set, Run hands every
        // character to ScanQuoted.
        FQuoteClose = c;
        Step(c);
        return;
      case u'[':
        OpenToken(tktBracketedString);
        FQuoteClose = u']';
        Step(c);
        return;
      case u'`':
        // Backquoted names are tktString, but FBackquoted stops CloseToken from making them
        // parameters or keywords.
        OpenToken(tktString);
        FQuoteClose = u'`';
        FBackquoted = true;
        Step(c);
        return;
      case u'(':
        OneCharToken(tktLeftParenthesis, c);
        // FDepth counts across the whole command. The positions of the last '(' and ')' are what
        // EndCommand's errors report.
        ++FDepth;
        FOpenLine = FTokenLine;
        FOpenColumn = FTokenColumn;
        return;
      case u')':
        OneCharToken(tktRightParenthesis, c);
        --FDepth;
        FCloseLine = FTokenLine;
        FCloseColumn = FTokenColumn;
        return;
      case u',':
        OneCharToken(tktComma, c);
        return;
      case u'-': case u'+': case u'*': case u'/': case u'=': case u'%':
        // These operators are closed at once, so "-5" gives two tokens: '-' and 5.
        OneCharToken(tktString, c);
        return;
      case u'!':
        // A lone '!' breaks out of the switch and opens a plain name token.
        if (next == u'=') {
          TwoCharToken(c, true);
          return;
        }
        break;
      case u'|':
        TwoCharToken(c, next == u'|');
        return;
      case u'<':
        // When pair is true, Next() was nonzero, so TwoCharToken's read of FSql[FPos] stays in
        // range.
        TwoCharToken(c, next == u'=' || next == u'>');
        return;
      case u'>':
        TwoCharToken(c, next == u'=');
        return;
      case u':':
        // A quoted parameter name such as :"my name". Text keeps the ':' and the quoted contents.
        // FQuotedParam keeps the name from being looked up as a keyword when parameters are off.
        if (next == u'"' || next == u'\'' || next == u'[') {
          OpenToken(tktString);
          FToken->Text.push_back(c);
          FQuoteClose = next == u'[' ? u']' : next;
          FQuotedParam = true;
          Step(c);
          Step(next);
          return;
        }
        break;
      default:
        break;
    }
    // Any other character opens a dot, an integer or a name, depending on what it is.
    if (c == u'.') {
      OpenToken(tktDot);
    } else if (IsDigit(c)) {
      OpenToken(tktInt);
    } else {
      OpenToken(tktString);
    }
    FToken->Text.push_back(c);
    Step(c);
  }

  // Its position is kept in FTokenLine and FTokenColumn before Step, for the bracket errors.
  void OneCharToken(TTokenType type, char16_t c) {
    OpenToken(type);
    FTokenLine = FLine;
    FTokenColumn = FColumn;
    FToken->Text.push_back(c);
    Step(c);
    CloseToken();
  }

  void TwoCharToken(char16_t c, bool pair) {
    OpenToken(tktString);
    FToken->Text.push_back(c);
    Step(c);
    if (pair) {
      const char16_t second = FSql[FPos];
      FToken->Text.push_back(second);
      Step(second);
    }
    CloseToken();
  }

  // Inside quotes: collects up to the closing quote; a doubled closing quote
  // stands for one; in backquotes a backslash takes the next character.
  void ScanQuoted(char16_t c) {
    // A doubled closing quote is kept once: 'it''s' gives it's.
    if (c == FQuoteClose) {
      if (Next() == FQuoteClose) {
        FToken->Text.push_back(c);
        Step(c);
        Step(c);
        return;
      }
      Step(c);
      // Cleared before CloseToken so the string is not taken as unterminated.
      FQuoteClose = 0;
      CloseToken();
      return;
    }
    // In backquotes a backslash keeps the next character: `a\`b` gives a`b. A backslash that is
    // the script's last character is kept as text.
    if (FBackquoted && c == u'\\' && FPos + 1 < FSql.size()) {
      Step(c);
      const char16_t literal = FSql[FPos];
      FToken->Text.push_back(literal);
      Step(literal);
      return;
    }
    // The run up to the next character that needs a look of its own.
    const size_t n = FSql.size();
    // Starts one past FPos because the current character is already known not to be special. Lines
    // are counted inside the run so that later tokens report the right positions.
    size_t end = FPos + 1;
    while (end < n && FSql[end] != FQuoteClose && !(FBackquoted && FSql[end] == u'\\')) ++end;
    for (size_t i = FPos; i < end; ++i) {
      const char16_t ch = FSql[i];
      if (ch == kLF) {
        ++FLine;
        FColumn = 1;
      } else if (ch != kCR) {
        ++FColumn;
      }
    }
    FToken->Text.append(FSql, FPos, end - FPos);
    FPrev = FSql[end - 1];
    FPos = end;
  }

  // "--" to the end of the line. The line feed also ends the token before
  // the comment.
  void SkipLineComment() {
    // Run tests "--" before StartsToken, so "a--b" is a followed by a comment. Without a line feed
    // the comment runs to the end of the script.
    while (FPos < FSql.size()) {
      const char16_t c = FSql[FPos];
      Step(c);
      if (c == kLF) {
        CloseToken();
        return;
      }
    }
  }

  // "/*" to "*/". Does not close an open token.
  void SkipBlockComment() {
    Step(FSql[FPos]);
    Step(FSql[FPos]);
    while (FPos < FSql.size()) {
      const char16_t c = FSql[FPos];
      if (c == u'*' && Next() == u'/') {
        Step(c);
        Step(u'/');
        return;
      }
      Step(c);
    }
  }

  void CloseToken() {
    if (!FTokenOpen) return;
    FTokenOpen = false;
    if (FQuoteClose != 0) {
      // Script ended inside the quotes.
      FUnterminated = true;
      FUnterminatedLine = FToken->LineNum;
      FUnterminatedColumn = FToken->ColumnNum;
      FQuoteClose = 0;
    }
    TToken& t = *FToken;
    // Example: "1e5" and "2.0" become tktFloat; "15" stays tktInt.
    if (t.TokenType == tktInt && t.Text.find_first_of(u".Ee") != std::u16string::npos) {
      t.TokenType = tktFloat;
    }
    if (t.TokenType == tktString && !FBackquoted) {
      // ':' and '?' names are parameters unless parameters are off. Quoted and bracketed strings
      // are never checked, so they never become keywords.
      const bool is_param = !t.Text.empty() && (t.Text[0] == u':' || t.Text[0] == u'?');
      if (is_param && !FNoParams) {
        BindParameter(t);
      } else if (!FQuotedParam) {
        if (auto rw = FindReservedWord(t.Text)) {
          t.TokenType = tktReservedWord;
          t.ReservedWord = *rw;
        }
      }
    }
    // NumTokens is updated only when a token closes.
    FCommands.back().NumTokens = static_cast<int32_t>(FCommands.back().Tokens.size());
    FToken = nullptr;
  }

  // ':name' loses its colon and is found by name. Each '?' becomes Param1, Param2 and so on in
  // order across the whole script, because FPositional is never reset per command.
  void BindParameter(TToken& t) {
    int32_t index = -1;
    std::u16string lookup_name;
    if (t.Text[0] == u':') {
      t.Text.erase(0, 1);
      lookup_name = t.Text;
      if (FParams != nullptr) index = FParams->IndexOfName(t.Text);
    } else {
      const int32_t position = FPositional++;
      t.Text = u"Param" + Decimal(position + 1);
      if (FParams != nullptr && position < FParams->Count()) index = position;
    }
    if (index < 0) {
      RaiseORB(30358, "Value for parameter '%s' not found", FormatArgs{lookup_name});
    }
    // Past the check above, FParams is non-null, since index stays -1 without it. Shared tokens
    // see later changes to the parameter's value; otherwise the token keeps a copy taken now.
    if (FShareParams) {
      t.ParamValue = FParams->Shared(index);
    } else {
      t.ParamValue = std::make_shared<TORBSQLParam>(*FParams->Item(index));
    }
    t.TokenType = tktParameter;
  }

  // Errors are raised only once the whole command is read, so every bracket in it has been
  // counted. Unbalanced brackets are reported before an unterminated string.
  void EndCommand() {
    CloseToken();
    if (!FCommandOpen) return;
    FCommandOpen = false;
    if (FDepth > 0) {
      RaiseORB(30059, "Missing symbol ')' at line %d, column %d",
               FormatArgs{FOpenLine, FOpenColumn});
    }
    if (FDepth < 0) {
      RaiseORB(30060, "Unexpected symbol ')' found at line %d, column %d",
               FormatArgs{FCloseLine, FCloseColumn});
    }
    if (FUnterminated) {
      RaiseORB(30061, "Unterminated string at line %d, column %d",
               FormatArgs{FUnterminatedLine, FUnterminatedColumn});
    }
    FDepth = 0;
  }

  const std::u16string& FSql;
  const TORBSQLParams* FParams;
  bool FNoParams;
  bool FShareParams;
  std::vector<TSQLCommand>& FCommands;

  size_t FPos = 0;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  char16_t FPrev = 0;
  int32_t FDepth = 0;
  int32_t FOpenLine = 0, FOpenColumn = 0;
  int32_t FCloseLine = 0, FCloseColumn = 0;
  int32_t FTokenLine = 0, FTokenColumn = 0;
  bool FTokenOpen = false;
  bool FCommandOpen = false;
  // The open token, the last of its command's list; null when none.
  TToken* FToken = nullptr;
  char16_t FQuoteClose = 0;  // nonzero while inside quotes
  bool FBackquoted = false;
  bool FQuotedParam = false;
  bool FUnterminated = false;
  int32_t FUnterminatedLine = 0, FUnterminatedColumn = 0;
  int32_t FPositional = 0;
};

}  // namespace

// Scans at once, so lexing errors are raised from the constructor.
TORBLexer::TORBLexer(std::u16string_view sql_script, const TORBSQLParams* params, bool no_params,
                     bool share_params)
    : FSql(sql_script), FSqlParams(params), FNoParams(no_params), FShareParams(share_params) {
  Parse();
}

TORBLexer::TORBLexer(std::string_view sql_script_utf8, const TORBSQLParams* params,
                     bool no_params)
    : FSql(Utf8ToWide(sql_script_utf8)), FSqlParams(params), FNoParams(no_params) {
  Parse();
}

// Every token cursor starts at 0 and the command number at -1, so GetNextCommand must be called
// before any token can be read.
void TORBLexer::Parse() {
  FCommands.clear();
  Scanner(FSql, FSqlParams, FNoParams, FShareParams, FCommands).Run();
  for (TSQLCommand& c : FCommands) c.CurrentTokenNo = 0;
  FCurrentCommandNo = -1;
}

TSQLCommand* TORBLexer::Current() {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &FCommands[static_cast<size_t>(FCurrentCommandNo)];
}

const TSQLCommand* TORBLexer::Current() const {
  return const_cast<TORBLexer*>(this)->Current();
}

// Stops at NumCommands, so calls past the last command keep returning false without moving
// further.
bool TORBLexer::GetNextCommand() {
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return FCurrentCommandNo < NumCommands();
}

// Moves one token forward before reading. The cursor stops at NumTokens + 1, and past the end an
// empty token is returned with false.
bool TORBLexer::GetNextToken(TToken& token) {
  TSQLCommand* c = Current();
  if (c == nullptr) {
    token = TToken{};
    return false;
  }
  if (c->CurrentTokenNo <= c->NumTokens) ++c->CurrentTokenNo;
  return GetCurrentToken(token);
}

// Peeks at the following token without moving the cursor.
bool TORBLexer::LookNextToken(TToken& token) const {
  const TSQLCommand* c = Current();
  if (c == nullptr || c->CurrentTokenNo + 1 >= c->NumTokens || c->CurrentTokenNo + 1 < 0) {
    token = TToken{};
    return false;
  }
  token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
  return true;
}

bool TORBLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* c = Current();
  if (c == nullptr || c->CurrentTokenNo < 0 || c->CurrentTokenNo >= c->NumTokens) {
    token = TToken{};
    return false;
  }
  token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
  return true;
}

int32_t TORBLexer::GetCurrentTokenNo() const {
  const TSQLCommand* c = Current();
  return c == nullptr ? -1 : c->CurrentTokenNo;
}

// Stores the position even when it is out of range; the result only tells whether a token is
// there.
bool TORBLexer::SetCurrentTokenNo(int32_t token_no) {
  TSQLCommand* c = Current();
  if (c == nullptr) return false;
  c->CurrentTokenNo = token_no;
  return token_no >= 0 && token_no < c->NumTokens;
}

bool TORBLexer::SetCurrentTokenNo(int32_t token_no, TToken& token) {
  const bool inside = SetCurrentTokenNo(token_no);
  GetCurrentToken(token);
  return inside;
}

// Skips tokens of other types. When none is found, the cursor is left past the end.
bool TORBLexer::GetNextSpecifiedToken(TToken& token, TTokenTypes types) {
  while (GetNextToken(token)) {
    if (types.Contains(token.TokenType)) return true;
  }
  return false;
}

// AddCommand and AddToken build commands by hand. The new command becomes the current one.
void TORBLexer::AddCommand() {
  FCommands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TORBLexer::AddToken(const TToken& token) {
  TSQLCommand* c = Current();
  if (c == nullptr) {
    AddCommand();
    c = Current();
  }
  c->Tokens.push_back(token);
  c->NumTokens = static_cast<int32_t>(c->Tokens.size());
}

// A listing of every command's tokens, with type, keyword and position when `show_details` is set.
std::u16string TORBLexer::Test(bool show_details) const {
  std::u16string out = u"Number of commands: " + Decimal(NumCommands()) + u"\r\n";
  for (int32_t i = 0; i < NumCommands(); ++i) {
    out += u"Command #" + Decimal(i + 1) + u":\r\n";
    for (const TToken& t : FCommands[static_cast<size_t>(i)].Tokens) {
      out += t.Text;
      if (show_details) {
        out += u"\r\nType = ";
        out += TokenTypeName(t.TokenType);
        out += u"\r\nReservedWord = ";
        out += t.ReservedWord == rwNone ? std::u16string(u"None")
                                        : std::u16string(kReservedWordText[t.ReservedWord]);
        out += u"\r\nLine = " + Decimal(t.LineNum);
        out += u"\r\nColumn = " + Decimal(t.ColumnNum);
      }
      out += u"\r\n";
    }
  }
  return out;
}

// Marks the parameter as read. `token` must be a parameter token, so that ParamValue is set.
const TORBVariant& ParamValueUsed(const TToken& token) {
  token.ParamValue->FValueUsed = true;
  return *token.ParamValue;
}

// rwNone matches any reserved word.
bool IsReservedWord(const TToken& token, TReservedWord word) {
  return token.TokenType == tktReservedWord && (word == rwNone || token.ReservedWord == word);
}

namespace {

// Keywords by spelling, and the length of the longest.
struct TKeywordIndex {
  // The views point into kReservedWordText, so the map owns no strings.
  std::unordered_map<std::u16string_view, TReservedWord> ByText;
  size_t Longest = 0;
  TKeywordIndex() {
    ByText.reserve(static_cast<size_t>(kReservedWordCount) * 2);
    for (int i = 0; i < kReservedWordCount; ++i) {
      const std::u16string_view word = kReservedWordText[static_cast<size_t>(i)];
      ByText.emplace(word, static_cast<TReservedWord>(i));
      Longest = std::max(Longest, word.size());
    }
  }
};

const TKeywordIndex& KeywordIndex() {
  // A function-local static, built once on first use. C++ makes that first construction
  // thread-safe.
  static const TKeywordIndex index;
  return index;
}

}  // namespace

// Example: "select" is upper-cased to "SELECT" in the stack buffer and found.
std::optional<TReservedWord> FindReservedWord(std::u16string_view text) {
  const TKeywordIndex& index = KeywordIndex();
  // Plain ASCII words (nearly every token) are upper-cased in place; any
  // other character goes through the full case mapping, under which some
  // letters outside ASCII become ASCII ones.
  constexpr size_t kBuffer = 64;
  if (text.size() <= kBuffer) {
    char16_t upper[kBuffer];
    bool ascii = true;
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c >= 0x80) {
        ascii = false;
        break;
      }
      upper[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
    }
    if (ascii) {
      // A word longer than every keyword cannot match, so the map is not searched.
      if (text.size() > index.Longest) return std::nullopt;
      const auto it = index.ByText.find(std::u16string_view(upper, text.size()));
      if (it == index.ByText.end()) return std::nullopt;
      return it->second;
    }
  }
  // Texts longer than 64 characters, or with any character outside ASCII, take the full mapping.
  const std::u16string upper = SqlNameUpper(text);
  const auto it = index.ByText.find(upper);
  if (it == index.ByText.end()) return std::nullopt;
  return it->second;
}

// A value outside the enumeration falls through to "tktNone".
std::u16string_view TokenTypeName(TTokenType type) {
  switch (type) {
    case tktNone: return u"tktNone";
    case tktString: return u"tktString";
    case tktQuotedString: return u"tktQuotedString";
    case tktBracketedString: return u"tktBracketedString";
    case tktInt: return u"tktInt";
    case tktFloat: return u"tktFloat";
    case tktReservedWord: return u"tktReservedWord";
    case tktParameter: return u"tktParameter";
    case tktLeftParenthesis: return u"tktLeftParenthesis";
    case tktRightParenthesis: return u"tktRightParenthesis";
    case tktComma: return u"tktComma";
    case tktDot: return u"tktDot";
  }
  return u"tktNone";
}

}  // namespace orb
