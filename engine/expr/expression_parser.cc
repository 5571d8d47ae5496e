/*
 * Turns the tokens of the lexer's current command into a tree of expression nodes by recursive
 * descent with backtracking: rules save the token position, try one reading and restore it on
 * failure. Results are memoized by rule and start position: failed starts go into FFailed, and
 * finished subtrees are parked in FParked and handed back when the same rule is asked again at
 * that start. The numeric rules log each primary they read in FPrimaryLog, so an abandoned numeric
 * reading can have its primaries salvaged into the parked store for the string rules. Depth is
 * bounded twice: by per-token bracket and CASE counts built in the constructor and checked before
 * recursing, and by the finished tree's depth at the outermost entry. Errors go through RaiseORB,
 * and running out of tokens takes precedence over the specific error.
 */
#include "engine/expr/expression_parser.h"

#include <utility>
#include <algorithm>
#include <charconv>

#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/expr/expression.h"
#include "engine/expr/sql_names.h"
#include "engine/expr/sql_params.h"
#include "engine/base/value_text.h"

namespace orb {

namespace {

using NodePtr = TORBExprParser::NodePtr;

// Format strings for RaiseORB: kTokenExpected takes the expected text, the found token's text, its
// line and its column; the others take their arguments in placeholder order.
constexpr std::string_view kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr std::string_view kArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
constexpr std::string_view kBooleanExpected = "Boolean expression expected, but '%s' found at line %d, column %d";
constexpr std::string_view kDateFormatExpected = "Const DateFormat string expected, but '%s' found at line %d, column %d";
// Code raised whenever a rule runs out of tokens; each Raise helper below checks AtEnd first and
// raises with this code instead of its own.
constexpr int32_t kErrEndOfCommand = 30063;

// True for any node that is not a constant (fields, functions, operators) as well as for null and
// numeric constants; NumericPrimary uses it so that only string, date and other constants fall
// through to the string rules.
bool IsNumericConstOrNull(const TORBExprNode& n) {
  return !n.IsConst() || n.Value.IsNull() || n.Value.IsNumericDataType();
}

bool IsStringConst(const TORBExprNode& n) { return n.IsConst() && n.Value.IsStringDataType(); }

bool IsNullConst(const TORBExprNode& n) { return n.IsConst() && n.Value.IsNull(); }

// Used with a field on the other side of a comparison to turn off three-valued comparison.
bool IsDateOrNullConst(const TORBExprNode& n) {
  return n.IsConst() && (n.Value.IsNull() || n.Value.IsDateTimeDataType());
}

NodePtr MakeConst(const TORBVariant& v) { return std::make_unique<TORBExprNodeConst>(v); }
// A parameter token's node: it reads the parameter's value as it is when
// the statement runs.
NodePtr MakeParam(const TToken& token) { return std::make_unique<TORBExprNodeParam>(token.ParamValue); }
// A parser decision that took the constant's value, not only its type:
// a parameter behind it is marked so.
void ValueUsed(const TORBExprNode& n) {
  if (const auto* param = dynamic_cast<const TORBExprNodeParam*>(&n)) param->Param().FValueUsed = true;
}
// A literal just made: its value moves into the node.
NodePtr MakeOwnedConst(TORBVariant&& v) { return std::make_unique<TORBExprNodeConst>(std::move(v)); }

// A number token's text as bytes: its characters are ASCII digits, signs,
// dots and exponent letters, which keep their values; anything else is
// converted (and then fails to parse).
std::string NumberText(std::u16string_view text) {
  // Sized to the input so each ASCII character maps to one byte; the first character at or above
  // 0x80 abandons this copy for a full UTF-8 conversion.
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) return WideToUtf8(text);
    out[i] = static_cast<char>(text[i]);
  }
  return out;
}

// The code-page bytes of a string literal when each of its characters has
// one there and comes back unchanged from it; false otherwise (and for a
// text holding a NUL character, which only the general conversion handles).
bool AnsiSpelling(std::u16string_view text, std::string& ansi) {
  ansi.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ansi[i] = static_cast<char>(c);
      continue;
    }
    // Surrogate halves have no single code-page byte, so such text takes the wide path.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    const unsigned char b = WideCharToAnsi(c);
    // Round-trip check: a character the code page maps to a substitute byte comes back different,
    // and the ANSI spelling is refused.
    if (AnsiCharToWide(b) != c) return false;
    ansi[i] = static_cast<char>(b);
  }
  return true;
}

// Builds the logical-typed constant used for TRUE and FALSE.
NodePtr MakeLogicalConst(bool b) {
  TORBVariant v(bftLogical);
  v.SetAsBoolean(b);
  return MakeConst(v);
}

template <class Node>
std::unique_ptr<Node> MakeNode(TORBDataOperator op) {
  return std::make_unique<Node>(op);
}

// A one-child arithmetic node; the parser uses it with doSUB for negation, so "-x" becomes SUB(x).
NodePtr Unary(TORBDataOperator op, NodePtr child) {
  auto node = std::make_unique<TORBExprNodeArithmetic>(op);
  node->AddChild(std::move(child));
  return node;
}

// One child for NOT, IS NULL and IS NOT NULL; two when b is given, as for OR.
NodePtr BooleanNode(TORBDataOperator op, NodePtr a, NodePtr b = nullptr) {
  auto node = std::make_unique<TORBExprNodeBoolean>(op);
  node->AddChild(std::move(a));
  if (b) node->AddChild(std::move(b));
  return node;
}

}  // namespace

// Sets the primary log for its lifetime.
class TORBExprParser::TLogScope {
 public:
  // Saves the log in place before replacing it and puts it back on destruction, so nested scopes
  // unwind in order, also when a rule throws.
  TLogScope(TORBExprParser& parser, TPrimaryLog* log) : FParser(parser), FSaved(parser.FPrimaryLog) {
    parser.FPrimaryLog = log;
  }
  ~TLogScope() { FParser.FPrimaryLog = FSaved; }
  TLogScope(const TLogScope&) = delete;
  TLogScope& operator=(const TLogScope&) = delete;

 private:
  TORBExprParser& FParser;
  TPrimaryLog* FSaved;
};

// Counts a call of an entry rule for its lifetime.
class TEnteredScope {
 public:
  // Counts the SearchCondition and ValueExpression calls active at once, through the shared
  // FEntered.
  explicit TEnteredScope(int32_t& entered) : FEntered(entered) { ++FEntered; }
  ~TEnteredScope() { --FEntered; }
  TEnteredScope(const TEnteredScope&) = delete;
  TEnteredScope& operator=(const TEnteredScope&) = delete;

  // True only for the call not nested in another counted call; only that call checks the finished
  // tree's depth, since every inner tree ends up inside it.
  bool Outermost() const { return FEntered == 1; }

 private:
  int32_t& FEntered;
};

TORBExprParser::TORBExprParser(TORBLexer& lexer, TORBExprParseOptions options)
    : FLex(lexer), FOptions(options) {
  // Loads the current token. The per-command tables below are cached on the command and rebuilt
  // only when their size no longer matches its token count.
  FLex.GetCurrentToken(FTok);
  const int32_t cmd = FLex.CurrentCommandNo();
  if (cmd < 0 || cmd >= FLex.NumCommands()) return;
  const TSQLCommand& c = FLex.Command(cmd);
  if (c.SubqueryAt.size() != static_cast<size_t>(c.NumTokens)) {
    c.SubqueryAt.assign(static_cast<size_t>(c.NumTokens), false);
    // Walks backwards so entry i+1 is final when i is read: a "(" is marked when SELECT follows it
    // or when another marked "(" follows, so in "((SELECT" both brackets are marked. The last
    // token is skipped, as nothing follows it.
    for (int32_t i = c.NumTokens - 2; i >= 0; --i) {
      const auto at = static_cast<size_t>(i);
      if (c.Tokens[at].TokenType != tktLeftParenthesis) continue;
      c.SubqueryAt[at] = IsReservedWord(c.Tokens[at + 1], rwSELECT) || c.SubqueryAt[at + 1];
    }
    // Every rule that recurses is entered inside a bracket or a CASE, so
    // their count bounds the parser's recursion.
    c.NestingAt.assign(static_cast<size_t>(c.NumTokens), 0);
    int32_t nesting = 0;
    for (size_t i = 0; i < c.NestingAt.size(); ++i) {
      const TToken& t = c.Tokens[i];
      // A closer lowers the count before it is stored and an opener raises it after, so both
      // brackets of a pair carry the outer depth: "a*(b+(c))" gets 0,0,0,1,1,1,2,1,0. Unmatched
      // closers stop at zero.
      if (t.TokenType == tktRightParenthesis || IsReservedWord(t, rwEND)) nesting = std::max(nesting - 1, 0);
      c.NestingAt[i] = nesting;
      if (t.TokenType == tktLeftParenthesis || IsReservedWord(t, rwCASE)) ++nesting;
    }
  }
  // These point into the command's own tables, which the parser reads through them for as long as
  // it runs.
  FSubqueryAt = &c.SubqueryAt;
  FNestingAt = &c.NestingAt;
}

// ---------------------------------------------------------------------------
// Tokens and errors

void TORBExprParser::Advance() { FLex.GetNextToken(FTok); }

// Save and Restore use the lexer's token index; Restore also reloads FTok so the current token
// matches the position.
int32_t TORBExprParser::Save() const { return FLex.GetCurrentTokenNo(); }

void TORBExprParser::Restore(int32_t token_no) { FLex.SetCurrentTokenNo(token_no, FTok); }

bool TORBExprParser::IsSym(std::u16string_view text) const {
  return FTok.TokenType == tktString && FTok.Text == text;
}

bool TORBExprParser::IsNameToken() const {
  // Bracketed names are always names; a plain string token is a name unless it is empty or one of
  // the operator spellings below.
  if (FTok.TokenType == tktBracketedString) return true;
  if (FTok.TokenType != tktString || FTok.Text.empty()) return false;
  static constexpr std::u16string_view kOperators[] = {u"+",  u"-",  u"*",  u"/",  u"=", u"<", u">",
                                                       u"<=", u">=", u"<>", u"||", u"|", u"%", u"!="};
  for (std::u16string_view op : kOperators) {
    if (FTok.Text == op) return false;
  }
  return true;
}

bool TORBExprParser::IsComparisonOperator(TORBDataOperator& op) const {
  if (FTok.TokenType != tktString) return false;
  // "!=" is read as a synonym of "<>".
  if (FTok.Text == u"=") op = doEQ;
  else if (FTok.Text == u"<>" || FTok.Text == u"!=") op = doNE;
  else if (FTok.Text == u">") op = doGT;
  else if (FTok.Text == u"<") op = doLT;
  else if (FTok.Text == u">=") op = doGE;
  else if (FTok.Text == u"<=") op = doLE;
  else return false;
  return true;
}

// The offset is relative to the command's current token; outside the command the result is null,
// not clamped, so callers check it.
const TToken* TORBExprParser::PeekToken(int32_t offset) const {
  const int32_t cmd = FLex.CurrentCommandNo();
  if (cmd < 0 || cmd >= FLex.NumCommands()) return nullptr;
  const TSQLCommand& c = FLex.Command(cmd);
  const int32_t at = c.CurrentTokenNo + offset;
  if (at < 0 || at >= c.NumTokens) return nullptr;
  return &c.Tokens[static_cast<size_t>(at)];
}

bool TORBExprParser::DirectSubquery() const {
  // Only a "(" directly followed by SELECT; a subquery wrapped in further brackets is found
  // through SubqueryAhead instead.
  if (!IsLParen()) return false;
  const TToken* next = PeekToken(1);
  return next != nullptr && IsReservedWord(*next, rwSELECT);
}

NodePtr TORBExprParser::ReadSubquery(TORBSubqueryUse use) {
  TORBSubqueryParser* parser = FLex.SubqueryParser();
  // Raises when the lexer has no subquery parser attached.
  if (parser == nullptr) RaiseSubquery();
  std::unique_ptr<TORBSubquery> subquery = parser->Parse(FLex);
  // The subquery parser moves the lexer itself, so FTok is reloaded from it afterwards.
  FLex.GetCurrentToken(FTok);
  return std::make_unique<TORBExprNodeSubquery>(use, std::move(subquery));
}

NodePtr TORBExprParser::TryReadSubquery(TORBSubqueryUse use) {
  // A speculative read: an EORBException from inside the subquery is swallowed, the position
  // restored and null returned, so the caller can try another reading such as a value list opening
  // with "((".
  if (FLex.SubqueryParser() == nullptr) return nullptr;
  const int32_t start = Save();
  try {
    return ReadSubquery(use);
  } catch (const EORBException&) {
    Restore(start);
    return nullptr;
  }
}

bool TORBExprParser::SubqueryAhead() const {
  const int32_t at = Save();
  // Looks up the constructor's table at the current position: true for a "(" that leads, through
  // any further brackets, to SELECT.
  return at >= 0 && static_cast<size_t>(at) < FSubqueryAt->size() && (*FSubqueryAt)[static_cast<size_t>(at)];
}

NodePtr TORBExprParser::TakeParked(TMemoRule rule, bool& failed) {
  // Both stores are keyed by rule and start position. failed reports an earlier failed attempt at
  // this key; a parked node is handed out once, erased, and the position jumps to where its
  // reading ended, as if the rule had just run.
  const int64_t key = MemoKey(rule, Save());
  failed = FFailed.count(key) != 0;
  auto it = FParked.find(key);
  if (it == FParked.end()) return nullptr;
  NodePtr node = std::move(it->second.Node);
  const int32_t end = it->second.End;
  FParked.erase(it);
  Restore(end);
  return node;
}

void TORBExprParser::Park(TMemoRule rule, int32_t start, int32_t end, NodePtr node) {
  // A later park under the same rule and start replaces the earlier node.
  FParked.insert_or_assign(MemoKey(rule, start), TParked{end, std::move(node)});
}

void TORBExprParser::SalvagePrimaries(NodePtr tree, const TPrimaryLog* log) {
  // Without a log there is nothing to salvage and the tree is simply destroyed.
  if (!tree || log == nullptr || log->empty()) return;
  std::vector<NodePtr> pending;
  pending.push_back(std::move(tree));
  // Iterative walk from the root: a node found in the log is parked whole under the rule, start
  // and end it was read with, its subtree going with it; any other node gives up its children to
  // the walk and is destroyed. ADD(1, SUB(x)) parks 1 and x and drops ADD and SUB.
  while (!pending.empty()) {
    NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    auto it = log->find(node.get());
    if (it != log->end()) {
      Park(it->second.Rule, it->second.Start, it->second.End, std::move(node));
      continue;
    }
    for (NodePtr& child : node->Children) pending.push_back(std::move(child));
    node->Children.clear();
  }
}

// Both depth limits report through this error, with the limit and the token where the offending
// part starts.
void TORBExprParser::RaiseTooDeep(int32_t max_depth, const TToken& at) {
  RaiseORB(kErrExpressionTooDeep, "Expression is nested too deeply. Maximum depth is %d at line %d, column %d",
           FormatArgs{max_depth, at.LineNum, at.ColumnNum});
}

void TORBExprParser::CheckNesting() {
  // Runs on entry to the recursing rules, before any recursion, so input nested deeper than
  // kMaxExpressionDepth is rejected without deep call stacks.
  const int32_t at = Save();
  if (at >= 0 && static_cast<size_t>(at) < FNestingAt->size() &&
      (*FNestingAt)[static_cast<size_t>(at)] > kMaxExpressionDepth) {
    RaiseTooDeep(kMaxExpressionDepth, FTok);
  }
}

void TORBExprParser::CheckTreeDepth(const TORBExprNode& root, int32_t start) {
  // An explicit stack instead of recursion. Tree depth can exceed bracket nesting: "a OR b OR c"
  // nests one level per OR, "a*b*c" one per operator and stacked signs one per sign, none of which
  // CheckNesting counts.
  std::vector<std::pair<const TORBExprNode*, int32_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxExpressionTreeDepth) {
      // start - Save() turns the rule's start into an offset from the current token, so the error
      // points at the expression's first token; FTok is used when that lies outside the command.
      const TToken* first = PeekToken(start - Save());
      RaiseTooDeep(kMaxExpressionTreeDepth, first != nullptr ? *first : FTok);
    }
    for (const NodePtr& child : node->Children) {
      if (child) pending.emplace_back(child.get(), depth + 1);
    }
  }
}

void RaiseEndOfCommand(const TORBLexer& lex, int32_t code) {
  int32_t line = 1, column = 1;
  const int32_t cmd = lex.CurrentCommandNo();
  if (cmd >= 0 && cmd < lex.NumCommands() && !lex.Command(cmd).Tokens.empty()) {
    const TToken& last = lex.Command(cmd).Tokens.back();
    line = last.LineNum;
    column = last.ColumnNum;
  }
  RaiseORB(code, "Unexpected end of SQL command found at line %d, column %d", FormatArgs{line, column});
}

void TORBExprParser::RaiseEnd(int32_t code) { RaiseEndOfCommand(FLex, code); }

void TORBExprParser::RaiseUnexpectedToken() {
  // At the end of the command the end-of-command error wins over the specific one; the same check
  // heads each Raise helper below.
  if (AtEnd()) RaiseEnd(kErrEndOfCommand);
  RaiseORB(kErrUnexpectedToken, "Unexpected token '%s' found at line %d, column %d",
           FormatArgs{FTok.Text, FTok.LineNum, FTok.ColumnNum});
}

void TORBExprParser::RaiseBooleanExpected(int32_t code) { RaiseFound(code, kBooleanExpected); }

void TORBExprParser::RaiseTokenExpected(int32_t code, std::string_view what) {
  if (AtEnd()) RaiseEnd(kErrEndOfCommand);
  RaiseORB(code, kTokenExpected, FormatArgs{what, FTok.Text, FTok.LineNum, FTok.ColumnNum});
}

void TORBExprParser::RaiseArgumentExpected(int32_t code, std::string_view function) {
  if (AtEnd()) RaiseEnd(kErrEndOfCommand);
  RaiseORB(code, kArgumentExpected, FormatArgs{function, FTok.LineNum, FTok.ColumnNum});
}

void TORBExprParser::RaiseFound(int32_t code, std::string_view format) {
  if (AtEnd()) RaiseEnd(kErrEndOfCommand);
  RaiseORB(code, format, FormatArgs{FTok.Text, FTok.LineNum, FTok.ColumnNum});
}

void TORBExprParser::RaiseSubquery() {
  RaiseORB(kErrSubqueryUnavailable, "Subqueries are not available in this context (line %d, column %d)",
           FormatArgs{FTok.LineNum, FTok.ColumnNum});
}

void TORBExprParser::ExpectLParen(int32_t code) {
  if (!IsLParen()) RaiseTokenExpected(code, "(");
  Advance();
}

void TORBExprParser::ExpectRParen(int32_t code) {
  if (!IsRParen()) RaiseTokenExpected(code, ")");
  Advance();
}

NodePtr TORBExprParser::ExpectArgument(int32_t code, std::string_view function) {
  // Wraps ValueExpression for function arguments: a missing argument raises instead of
  // backtracking.
  NodePtr n = ValueExpression();
  if (!n) RaiseArgumentExpected(code, function);
  return n;
}

// ---------------------------------------------------------------------------
// Conditions

NodePtr TORBExprParser::SearchCondition() {
  const int32_t start = Save();
  CheckNesting();
  TEnteredScope entered(FEntered);
  NodePtr condition = ParseSearchCondition();
  if (condition && entered.Outermost()) CheckTreeDepth(*condition, start);
  return condition;
}

NodePtr TORBExprParser::ParseSearchCondition() {
  NodePtr left = BooleanTerm();
  if (!left) return nullptr;
  // Left-associative: "a OR b OR c" becomes OR(OR(a,b),c). After OR a missing term raises 30070
  // rather than backtracking.
  while (IsKw(rwOR)) {
    Advance();
    NodePtr right = BooleanTerm();
    if (!right) RaiseFound(30070, kBooleanExpected);
    left = BooleanNode(doOR, std::move(left), std::move(right));
  }
  return left;
}

NodePtr TORBExprParser::BooleanTerm() {
  NodePtr first = BooleanFactor();
  if (!first) return nullptr;
  if (!IsKw(rwAND)) return first;
  // AND chains are flattened into one n-ary node: "a AND b AND c" gives AND(a,b,c).
  auto node = std::make_unique<TORBExprNodeBoolean>(doAND);
  node->AddChild(std::move(first));
  while (IsKw(rwAND)) {
    Advance();
    NodePtr next = BooleanFactor();
    if (!next) RaiseFound(30069, kBooleanExpected);
    node->AddChild(std::move(next));
  }
  return node;
}

NodePtr TORBExprParser::BooleanFactor() {
  if (!IsKw(rwNOT)) return BooleanTest();
  const int32_t start = Save();
  Advance();
  NodePtr test = BooleanTest();
  // NOT with no test after it is given back: the position returns to before NOT, so the caller
  // sees it unconsumed.
  if (!test) {
    Restore(start);
    return nullptr;
  }
  return BooleanNode(doNOT, std::move(test));
}

NodePtr TORBExprParser::BooleanTest() {
  NodePtr primary = BooleanPrimary();
  // IS here takes only what Predicate leaves: Predicate reads "x IS [NOT] NULL" itself and
  // restores on "x IS TRUE", which then arrives here.
  if (!primary || !IsKw(rwIS)) return primary;
  Advance();
  bool negated = false;
  if (IsKw(rwNOT)) {
    negated = true;
    Advance();
  }
  if (IsKw(rwTRUE) || IsKw(rwFALSE)) {
    // "IS TRUE" and "IS NOT FALSE" keep the primary as it is; "IS FALSE" and "IS NOT TRUE" wrap it
    // in NOT.
    const bool wants_true = IsKw(rwTRUE) != negated;
    Advance();
    return wants_true ? std::move(primary) : BooleanNode(doNOT, std::move(primary));
  }
  // UNKNOWN is read the same way as NULL.
  if (IsKw(rwUNKNOWN)) {
    Advance();
    return BooleanNode(negated ? doISNOTNULL : doISNULL, std::move(primary));
  }
  if (IsKw(rwNULL)) {
    Advance();
    return BooleanNode(negated ? doISNOTNULL : doISNULL, std::move(primary));
  }
  RaiseTokenExpected(30067, "TRUE, FALSE or UNKNOWN");
}

NodePtr TORBExprParser::BooleanPrimary() {
  const int32_t start = Save();
  if (IsKw(rwEXISTS)) {
    Advance();
    // Brackets around the subquery's own, each closed.
    int32_t depth = 0;
    while (IsLParen() && !DirectSubquery()) {
      ++depth;
      Advance();
    }
    if (!DirectSubquery()) {
      // With no bracket at all the error asks for "("; after brackets that do not lead to SELECT
      // it asks for SELECT at the token found.
      if (depth == 0 && !IsLParen()) RaiseTokenExpected(30492, "(");
      if (IsLParen()) Advance();
      RaiseTokenExpected(30492, "SELECT");
    }
    NodePtr node = ReadSubquery(suExists);
    for (; depth > 0; --depth) {
      if (!IsRParen()) {
        if (AtEnd()) RaiseEnd(kErrEndOfCommand);
        RaiseORB(30492, "Missing symbol ')' at line %d, column %d", FormatArgs{FTok.LineNum, FTok.ColumnNum});
      }
      Advance();
    }
    return node;
  }
  // The value is read once: a predicate follows it, or it is the condition
  // itself. A value that starts with "(" reaches at least its ")", where a
  // parenthesised condition would end with the same tree, so the
  // condition reading is needed only when no value can be read.
  NodePtr value = RowValueConstructor();
  if (value) {
    if (NodePtr p = Predicate(value)) return p;
    return value;
  }
  // Fallback reading: a bracketed search condition such as "(a = 1 OR b = 2)". A value parked
  // inside the bracket by ValueExpressionPrimaryOnce is taken back here instead of being read
  // again.
  Restore(start);
  if (IsLParen() && !DirectSubquery()) {
    Advance();
    NodePtr condition = SearchCondition();
    if (condition && IsRParen()) {
      Advance();
      return condition;
    }
  }
  Restore(start);
  return nullptr;
}

NodePtr TORBExprParser::RowValueConstructor() { return ValueExpression(); }

// left is moved out only when a predicate node is returned; on every null return it stays with the
// caller and the position is back at start, so BooleanPrimary can use the value itself as the
// condition.
NodePtr TORBExprParser::Predicate(NodePtr& left) {
  const int32_t start = Save();
  TORBDataOperator op;
  if (IsComparisonOperator(op)) {
    Advance();
    if (IsKw(rwALL) || IsKw(rwANY) || IsKw(rwSOME)) {
      // SOME is read as ANY. The quantifier must be followed by a subquery; anything else raises
      // an unexpected-token error.
      const TORBQuantifier quantifier = IsKw(rwALL) ? qALL : qANY;
      Advance();
      if (!SubqueryAhead()) RaiseUnexpectedToken();
      auto node = ReadSubquery(suQuantified);
      // ReadSubquery builds a TORBExprNodeSubquery, so the cast holds. The compared value is
      // inserted as the subquery node's first child.
      auto& quantified = static_cast<TORBExprNodeSubquery&>(*node);
      quantified.FCompareOperator = op;
      quantified.FCompareQuantifier = quantifier;
      quantified.Children.insert(quantified.Children.begin(), std::move(left));
      return node;
    }
    NodePtr right = RowValueConstructor();
    if (!right) {
      Restore(start);
      return nullptr;
    }
    return MakeComparison(op, std::move(left), std::move(right));
  }
  bool negated = false;
  // NOT here can only precede LIKE, BETWEEN or IN; anything else restores to before NOT.
  if (IsKw(rwNOT)) {
    negated = true;
    Advance();
  }
  if (IsKw(rwLIKE)) {
    Advance();
    if (NodePtr like = LikePredicate(left, negated)) return like;
    Restore(start);
    return nullptr;
  }
  if (IsKw(rwBETWEEN)) {
    Advance();
    NodePtr low = RowValueConstructor();
    // BETWEEN needs both bounds with AND between them; any missing part backtracks instead of
    // raising.
    if (!low || !IsKw(rwAND)) {
      Restore(start);
      return nullptr;
    }
    Advance();
    NodePtr high = RowValueConstructor();
    if (!high) {
      Restore(start);
      return nullptr;
    }
    auto node = std::make_unique<TORBExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN);
    node->AddChild(std::move(left));
    node->AddChild(std::move(low));
    node->AddChild(std::move(high));
    return node;
  }
  if (IsKw(rwIN)) {
    Advance();
    if (SubqueryAhead()) {
      // "((" may also open a list whose first value is a subquery.
      const TORBSubqueryUse use = negated ? suNotIn : suIn;
      // A direct subquery is read for certain; other bracket forms are tried speculatively and on
      // failure fall through to the value list.
      if (NodePtr node = DirectSubquery() ? ReadSubquery(use) : TryReadSubquery(use)) {
        node->Children.insert(node->Children.begin(), std::move(left));
        return node;
      }
    }
    if (!IsLParen()) {
      Restore(start);
      return nullptr;
    }
    Advance();
    // Each item must be a value and the list must end with ")"; any gap restores the whole
    // predicate. The result is IN(left, item1, item2, ...).
    std::vector<NodePtr> items;
    while (true) {
      NodePtr item = ValueExpression();
      if (!item) {
        Restore(start);
        return nullptr;
      }
      items.push_back(std::move(item));
      if (!IsComma()) break;
      Advance();
    }
    if (!IsRParen()) {
      Restore(start);
      return nullptr;
    }
    Advance();
    auto node = std::make_unique<TORBExprNodeBoolean>(negated ? doNOTIN : doIN);
    node->AddChild(std::move(left));
    for (NodePtr& item : items) node->AddChild(std::move(item));
    return node;
  }
  // "x NOT IS ..." is not accepted. "x IS" followed by anything but [NOT] NULL restores, leaving
  // IS TRUE, FALSE and UNKNOWN to BooleanTest.
  if (!negated && IsKw(rwIS)) {
    Advance();
    bool is_not = false;
    if (IsKw(rwNOT)) {
      is_not = true;
      Advance();
    }
    if (IsKw(rwNULL)) {
      Advance();
      return BooleanNode(is_not ? doISNOTNULL : doISNULL, std::move(left));
    }
  }
  Restore(start);
  return nullptr;
}

NodePtr TORBExprParser::MakeComparison(TORBDataOperator op, NodePtr left, NodePtr right) {
  // field = NULL and field <> NULL test for null.
  if (op == doEQ || op == doNE) {
    if (left->IsField() && IsNullConst(*right)) return BooleanNode(op == doEQ ? doISNULL : doISNOTNULL, std::move(left));
    if (right->IsField() && IsNullConst(*left)) return BooleanNode(op == doEQ ? doISNULL : doISNOTNULL, std::move(right));
  }
  bool partial = false;
  if (FOptions.partial_key) {
    // A filter constant ending in '*' compares as a prefix; the constant
    // goes to the right side, where the prefix length is taken from.
    if (IsStringConst(*left) && !IsStringConst(*right)) {
      // Swapping sides reverses the operator: "'Sm*' < Name" becomes "Name > 'Sm*'".
      std::swap(left, right);
      op = ReverseComparisonOperator(op);
    }
    if (IsStringConst(*right)) {
      // The parameter is marked because the result depends on whether its value ends in '*'.
      ValueUsed(*right);
      std::u16string text = right->Value.AsWideString();
      // 'Sm*' becomes the prefix 'Sm' with partial set; a value with no trailing '*' is left as it
      // is.
      if (!text.empty() && text.back() == u'*') {
        text.pop_back();
        right->Value.Clear(bftWideVarchar);
        right->Value.SetAsWideString(text);
        right->Value.TryToReduceWideStringToAnsiString();
        // A lone '*' is the empty prefix, not a null.
        if (text.empty()) right->Value.SetData("", 1, bftVarchar, true);
        partial = true;
      }
    }
  }
  const bool lc = left->IsConst();
  const bool rc = right->IsConst();
  // Three-valued comparison is turned off for a string constant against a non-constant, for a
  // field against a date or null constant, and for prefix comparisons; for two constants or any
  // other pairing it stays on.
  bool three_valued = true;
  if ((IsStringConst(*left) && !rc) || (IsStringConst(*right) && !lc)) three_valued = false;
  if ((left->IsField() && IsDateOrNullConst(*right)) || (right->IsField() && IsDateOrNullConst(*left))) {
    three_valued = false;
  }
  if (partial) three_valued = false;
  auto node = std::make_unique<TORBExprNodeComparison>(op, three_valued);
  node->FPartialKey = partial;
  node->AddChild(std::move(left));
  node->AddChild(std::move(right));
  return node;
}

// value is moved out only when a node is returned; a missing pattern returns null with value
// untouched.
NodePtr TORBExprParser::LikePredicate(NodePtr& value, bool negated) {
  NodePtr pattern = ValueExpression();
  if (!pattern) return nullptr;
  std::u16string escape;
  bool has_escape = false;
  if (IsKw(rwESCAPE)) {
    Advance();
    // The escape comes from a quoted literal or a parameter's value, which marks the parameter as
    // used; any other token gives an empty escape and so the length error below, unless the
    // command has ended.
    if (FTok.TokenType == tktQuotedString) {
      escape = FTok.Text;
    } else if (FTok.TokenType == tktParameter && FTok.ParamValue) {
      escape = ParamValueUsed(FTok).AsWideString();
    } else {
      escape.clear();
      if (AtEnd()) RaiseEnd(kErrEndOfCommand);
    }
    if (escape.size() != 1) {
      RaiseORB(20294, "Invalid escape character length (should be a single character) at line %d, column %d",
               FormatArgs{FTok.LineNum, FTok.ColumnNum});
    }
    has_escape = true;
    Advance();
  }
  if (!has_escape && IsStringConst(*pattern)) {
    // A constant pattern whose only wildcard is a final '%' is a prefix
    // comparison.
    ValueUsed(*pattern);
    const std::u16string text = pattern->Value.AsWideString();
    const size_t percent = text.find(u'%');
    // The conditions: at least two characters, the first '%' is the last character, and no '_'
    // anywhere. 'Sm%' passes; '%' alone, 'a%b%' (first '%' at 1, not 3) and 'S_%' stay LIKE. NOT
    // LIKE becomes the NE comparison; an ESCAPE clause always keeps LIKE.
    if (text.size() >= 2 && percent == text.size() - 1 && text.find(u'_') == std::u16string::npos) {
      TORBVariant prefix(bftWideVarchar);
      prefix.SetAsWideString(text.substr(0, text.size() - 1));
      prefix.TryToReduceWideStringToAnsiString();
      auto node = std::make_unique<TORBExprNodeComparison>(negated ? doNE : doEQ, false);
      node->FPartialKey = true;
      node->AddChild(std::move(value));
      node->AddChild(MakeConst(prefix));
      return node;
    }
  }
  auto node = std::make_unique<TORBExprNodeBoolean>(negated ? doNOTLIKE : doLIKE);
  node->EscapeStr = escape;
  node->AddChild(std::move(value));
  node->AddChild(std::move(pattern));
  return node;
}

// ---------------------------------------------------------------------------
// Values

NodePtr TORBExprParser::ValueExpression() {
  // Memoized by start position: backtracking in BooleanPrimary, Predicate and
  // ValueExpressionPrimaryOnce can ask for a value at the same token more than once, and a parked
  // tree or a recorded failure answers without parsing again.
  const int32_t start = Save();
  CheckNesting();
  TEnteredScope entered(FEntered);
  // Primaries read inside this value are not logged into an enclosing numeric rule's log; the
  // NumericValueExpression run below opens its own.
  TLogScope no_log(*this, nullptr);
  bool failed = false;
  NodePtr value = TakeParked(kMemoValue, failed);
  if (!value && !failed) {
    value = ParseValueExpression();
    if (!value) {
      Restore(start);
      // The failure is recorded at this start, so later calls here return null at once.
      FFailed.insert(MemoKey(kMemoValue, start));
    }
  }
  if (value && entered.Outermost()) CheckTreeDepth(*value, start);
  return value;
}

NodePtr TORBExprParser::LoneLiteral() {
  // Only a number or quoted string followed by ",", ")" or the command end; the position is peeked
  // and restored, so nothing is consumed unless the literal is read.
  if (FTok.TokenType != tktInt && FTok.TokenType != tktFloat && FTok.TokenType != tktQuotedString) return nullptr;
  const int32_t start = Save();
  Advance();
  const bool alone = IsComma() || IsRParen() || AtEnd();
  Restore(start);
  return alone ? UnsignedLiteral() : nullptr;
}

NodePtr TORBExprParser::ParseValueExpression() {
  // Attempts in order: numeric, date/time, string, TRUE/FALSE, a remaining parameter, NULL,
  // MIMETOBIN; each failed attempt restores to start.
  const int32_t start = Save();
  {
    // The log lives only inside this block: it maps raw node pointers, which parking hands on, and
    // is not needed once salvage is done.
    TPrimaryLog log;
    // In "a || 'x'" the numeric rule first reads a as a field; salvaging parks it so the string
    // rule below takes it back without reading it again.
    if (NodePtr n = NumericValueExpression(log)) {
      if (!IsSym(u"||")) return n;
      // A concatenation: the string rules read the same primaries again.
      SalvagePrimaries(std::move(n), &log);
    }
  }
  Restore(start);
  if (NodePtr n = DateTimeValueExpression()) {
    // A date followed by + or - becomes date arithmetic through IntervalTail.
    if (IsSym(u"+") || IsSym(u"-")) return IntervalTail(std::move(n));
    return n;
  }
  Restore(start);
  if (NodePtr n = StringValueExpression()) return n;
  Restore(start);
  if (IsKw(rwTRUE) || IsKw(rwFALSE)) {
    const bool b = IsKw(rwTRUE);
    Advance();
    return MakeLogicalConst(b);
  }
  if (FTok.TokenType == tktParameter && FTok.ParamValue) {
    // Parameters of the kinds no other rule takes (logical).
    NodePtr n = MakeParam(FTok);
    Advance();
    return n;
  }
  if (IsKw(rwNULL)) {
    Advance();
    return MakeConst(TORBVariant(bftUnknown));
  }
  if (IsKw(rwMIMETOBIN)) return MimeToBin();
  return nullptr;
}

NodePtr TORBExprParser::NumericValueExpression(TPrimaryLog& log) {
  // Opens this reading's primary log; every primary NumericPrimary reads below records itself in
  // it.
  TLogScope scope(*this, &log);
  const int32_t start = Save();
  NodePtr first = Term();
  if (!first) return nullptr;
  if (!IsSym(u"+") && !IsSym(u"-")) return first;
  // A sum is one n-ary ADD node with subtracted terms wrapped in SUB: "a - b + c" gives ADD(a,
  // SUB(b), c).
  auto node = std::make_unique<TORBExprNodeArithmetic>(doADD);
  node->AddChild(std::move(first));
  while (IsSym(u"+") || IsSym(u"-")) {
    const bool minus = IsSym(u"-");
    Advance();
    // An operator at the command end raises instead of backtracking.
    if (AtEnd()) RaiseEnd(kErrEndOfCommand);
    NodePtr term = Term();
    // A missing term makes the whole sum fail and hands its primaries to the string rules: in "1 +
    // 'x'" the term 'x' is not numeric, so 1 is parked and StringValueExpression then reads
    // CONCAT(1, 'x').
    if (!term) {
      SalvagePrimaries(std::move(node), &log);
      Restore(start);
      return nullptr;
    }
    node->AddChild(minus ? Unary(doSUB, std::move(term)) : std::move(term));
  }
  return node;
}

NodePtr TORBExprParser::Term() {
  const int32_t start = Save();
  NodePtr left = Factor();
  if (!left) return nullptr;
  // Left-associative: "a*b/c" gives DIV(MUL(a,b),c).
  while (IsSym(u"*") || IsSym(u"/") || IsSym(u"%")) {
    const TORBDataOperator op = IsSym(u"*") ? doMUL : (IsSym(u"/") ? doDIV : doMOD);
    Advance();
    if (AtEnd()) RaiseEnd(kErrEndOfCommand);
    NodePtr right = Factor();
    if (!right) {
      // The same salvage as in the sum, with the current log; when no log is active, as under
      // IntervalTail, the partial tree is simply dropped.
      SalvagePrimaries(std::move(left), FPrimaryLog);
      Restore(start);
      return nullptr;
    }
    auto node = std::make_unique<TORBExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    left = std::move(node);
  }
  return left;
}

NodePtr TORBExprParser::Factor() {
  const int32_t start = Save();
  // Signs may stack ("- -5"); each minus negates once more.
  std::vector<bool> signs;
  while (IsSym(u"+") || IsSym(u"-")) {
    signs.push_back(IsSym(u"-"));
    Advance();
  }
  NodePtr primary = NumericPrimary();
  // Without a primary the signs are given back by restoring.
  if (!primary) {
    Restore(start);
    return nullptr;
  }
  // Applied from the last sign outward: "- + -5" records minus, plus, minus and gives SUB(SUB(5));
  // plus signs add nothing.
  for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign)
    if (*sign) primary = Unary(doSUB, std::move(primary));
  return primary;
}

NodePtr TORBExprParser::NumericPrimary() {
  const int32_t start = Save();
  TMemoRule rule = kMemoPrimary;
  NodePtr p = ValueExpressionPrimary();
  if (p && !IsNumericConstOrNull(*p)) {
    // Non-numeric constants are left to the string rules.
    Park(kMemoPrimary, start, Save(), std::move(p));
    Restore(start);
  }
  // After parking, p is empty, so the numeric-function attempt runs at start and fails for a
  // literal; the factor then fails and the parked constant waits for CharacterFactor.
  if (!p) {
    rule = kMemoNumericFunction;
    p = NumericFunction();
  }
  // Records the node with the rule that produced it and its token span, the key SalvagePrimaries
  // parks it under.
  if (p && FPrimaryLog != nullptr) FPrimaryLog->insert_or_assign(p.get(), TPrimaryRead{rule, start, Save()});
  return p;
}

NodePtr TORBExprParser::ValueExpressionPrimary() {
  const int32_t start = Save();
  bool failed = false;
  // A node parked by salvage or by NumericPrimary is returned first; a recorded failure
  // short-circuits.
  if (NodePtr n = TakeParked(kMemoPrimary, failed)) return n;
  if (failed) return nullptr;
  NodePtr n = ValueExpressionPrimaryOnce();
  if (!n) {
    Restore(start);
    FFailed.insert(MemoKey(kMemoPrimary, start));
  }
  return n;
}

NodePtr TORBExprParser::ValueExpressionPrimaryOnce() {
  const int32_t start = Save();
  // Order of attempts: literals and parameters, column names, aggregates, a direct subquery, CASE,
  // COALESCE, NULLIF, a bracketed value, CAST.
  if (NodePtr n = UnsignedLiteral()) return n;
  if (NodePtr n = ColumnReference()) return n;
  if (NodePtr n = Aggregate()) return n;
  if (DirectSubquery()) return ReadSubquery(suScalar);
  if (IsKw(rwCASE)) return Case();
  if (IsKw(rwCOALESCE)) return Coalesce();
  if (IsKw(rwNULLIF)) return NullIf();
  if (IsLParen()) {
    Advance();
    const int32_t inner_start = Save();
    NodePtr inner = ValueExpression();
    // "(a)" is the value a; "(a = 1)" reads a, meets "=" instead of ")" and parks a under
    // kMemoValue at its own start, where BooleanPrimary's condition reading asks for it.
    if (inner && IsRParen()) {
      Advance();
      return inner;
    }
    // The bracket holds more than a value (a condition): keep what was read
    // for the condition rules.
    if (inner) Park(kMemoValue, inner_start, Save(), std::move(inner));
    Restore(start);
    // Or a subquery in brackets of its own: ((SELECT ...) UNION ...).
    if (SubqueryAhead()) return TryReadSubquery(suScalar);
    return nullptr;
  }
  if (IsKw(rwCAST)) return Cast();
  return nullptr;
}

// Converts a number or quoted-string token to its constant; numeric text that does not parse in
// full raises 30062.
void LiteralTokenValue(const TToken& token, TORBVariant& value) {
  switch (token.TokenType) {
    case tktInt: {
      const std::string text = NumberText(token.Text);
      int64_t v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || end != text.data() + text.size()) {
        RaiseORB(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                 FormatArgs{token.Text, token.LineNum, token.ColumnNum});
      }
      // Smaller values become 32-bit and the rest 64-bit, so "3000000000" is int64; digits beyond
      // the int64 range fail from_chars and raise 30062.
      if (v < 2147483647) {
        value.Clear(bftSignedInt32);
        value.SetAsInteger(static_cast<int32_t>(v));
      } else {
        value.Clear(bftSignedInt64);
        value.SetAsInt64(v);
      }
      return;
    }
    case tktFloat: {
      const std::optional<double> d = ParseFloatText(NumberText(token.Text));
      if (!d.has_value()) {
        RaiseORB(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                 FormatArgs{token.Text, token.LineNum, token.ColumnNum});
      }
      value.Clear(bftDouble);
      value.SetAsDouble(*d);
      return;
    }
    default: {
      std::string ansi;
      // Empty text always takes the wide path.
      if (!token.Text.empty() && AnsiSpelling(token.Text, ansi)) {
        value.Clear(bftVarchar);
        value.SetAsAnsiString(ansi);
        return;
      }
      value.Clear(bftWideVarchar);
      value.SetAsWideString(token.Text);
      value.TryToReduceWideStringToAnsiString();
      return;
    }
  }
}

NodePtr TORBExprParser::UnsignedLiteral() {
  switch (FTok.TokenType) {
    case tktInt:
    case tktFloat:
    case tktQuotedString: {
      TORBVariant value;
      LiteralTokenValue(FTok, value);
      Advance();
      return MakeOwnedConst(std::move(value));
    }
    case tktParameter: {
      // A parameter without a value is not read here; logical and date/time parameters are left to
      // ParseValueExpression's own branch and to DateTimeValueExpression.
      if (!FTok.ParamValue) return nullptr;
      const TORBVariant& p = *FTok.ParamValue;
      const TORBBaseFieldType t = p.DataType();
      if (t == bftLogical || IsDateTimeFieldType(t)) return nullptr;
      NodePtr n = MakeParam(FTok);
      Advance();
      return n;
    }
    case tktReservedWord:
      if (IsKw(rwDATE) || IsKw(rwTIME) || IsKw(rwTIMESTAMP)) return DateTimeLiteral();
      if (IsKw(rwNULL)) {
        // NULL is a literal of every type: arithmetic with it is null.
        Advance();
        return MakeConst(TORBVariant(bftUnknown));
      }
      return nullptr;
    default:
      return nullptr;
  }
}

NodePtr TORBExprParser::DateTimeLiteral() {
  const TReservedWord word = FTok.ReservedWord;
  // Each keyword has its own codes, one for a missing string and one for unparsable text.
  const int32_t missing_code = word == rwDATE ? 20284 : (word == rwTIME ? 20286 : 20288);
  const int32_t bad_code = word == rwDATE ? 20283 : (word == rwTIME ? 20285 : 20287);
  Advance();
  if (FTok.TokenType != tktQuotedString) RaiseTokenExpected(missing_code, "string");
  const std::string text = WideToAnsi(FTok.Text);
  TORBVariant value;
  if (word == rwDATE) {
    const std::optional<TORBDateTime> d = ParseISODateText(text);
    if (!d.has_value()) {
      RaiseORB(bad_code, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
               FormatArgs{FTok.Text, FTok.LineNum, FTok.ColumnNum});
    }
    value.Clear(bftDate);
    value.SetAsORBDate(d->Date);
  } else if (word == rwTIME) {
    const std::optional<int32_t> t = ParseISOTimeText(text);
    if (!t.has_value()) {
      RaiseORB(bad_code, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
               FormatArgs{FTok.Text, FTok.LineNum, FTok.ColumnNum});
    }
    value.Clear(bftTime);
    value.SetAsORBTime(*t);
  } else {
    // TIMESTAMP also accepts a date-only text.
    std::optional<TORBDateTime> ts = ParseISOTimeStampText(text);
    if (!ts.has_value()) ts = ParseISODateText(text);
    if (!ts.has_value()) {
      RaiseORB(bad_code, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
               FormatArgs{FTok.Text, FTok.LineNum, FTok.ColumnNum});
    }
    value.Clear(bftDateTime);
    value.SetAsORBDateTime(*ts);
  }
  Advance();
  return MakeConst(value);
}

NodePtr TORBExprParser::ColumnReference() {
  if (!IsNameToken()) return nullptr;
  const TToken* next = PeekToken(1);
  // A name directly followed by "(" is not taken as a column.
  if (next != nullptr && next->TokenType == tktLeftParenthesis) return nullptr;
  std::u16string first = FTok.Text;
  Advance();
  if (FTok.TokenType == tktDot) {
    // "t.c" gives field(t, c); when the dot is not followed by a name the position returns to the
    // dot and only t is read, with an empty qualifier.
    const int32_t at_dot = Save();
    Advance();
    if (IsNameToken()) {
      std::u16string second = FTok.Text;
      Advance();
      return std::make_unique<TORBExprNodeField>(std::move(first), std::move(second));
    }
    Restore(at_dot);
  }
  return std::make_unique<TORBExprNodeField>(std::u16string(), std::move(first));
}

NodePtr TORBExprParser::Aggregate() {
  TORBDataOperator op;
  if (IsKw(rwCOUNT)) op = doCOUNT;
  else if (IsKw(rwSUM)) op = doSUM;
  else if (IsKw(rwAVG)) op = doAVG;
  else if (IsKw(rwMIN)) op = doMIN;
  else if (IsKw(rwMAX)) op = doMAX;
  else return nullptr;
  const std::string name(GetOperatorName(op));
  Advance();
  ExpectLParen(30073);
  // COUNT(*) becomes a COUNTALL node with no child and no DISTINCT.
  if (op == doCOUNT && IsSym(u"*")) {
    Advance();
    ExpectRParen(30074);
    return std::make_unique<TORBExprNodeAggregated>(doCOUNTALL, false);
  }
  bool distinct = false;
  // ALL is consumed but changes nothing.
  if (IsKw(rwDISTINCT)) {
    distinct = true;
    Advance();
  } else if (IsKw(rwALL)) {
    Advance();
  }
  NodePtr arg = ExpectArgument(30102, name);
  ExpectRParen(30075);
  auto node = std::make_unique<TORBExprNodeAggregated>(op, distinct);
  node->AddChild(std::move(arg));
  return node;
}

NodePtr TORBExprParser::Cast() {
  Advance();
  ExpectLParen(30465);
  NodePtr value = ExpectArgument(30465, "CAST");
  // A comma is accepted in place of AS.
  if (IsComma() || IsKw(rwAS)) {
    Advance();
  } else {
    RaiseTokenExpected(30076, "AS");
  }
  if (AtEnd()) RaiseEnd(kErrEndOfCommand);
  const std::u16string type_name = FTok.Text;
  // A value cast to TEXT is a string of any length, as a TEXT column holds.
  const TORBAdvancedFieldType type =
      SqlNameUpper(type_name) == u"TEXT" ? GetFieldType(u"WIDESTRING") : SQLTypeByName(type_name);
  // The type token must be a plain or reserved word naming a convertible type; otherwise 30077
  // names it.
  if (type == aftUnknown || !IsConvertableFieldType(type) ||
      (FTok.TokenType != tktString && FTok.TokenType != tktReservedWord)) {
    RaiseORB(30077, "Cannot convert an expression to specified type: '%s'", FormatArgs{type_name});
  }
  const std::u16string upper = SqlNameUpper(type_name);
  Advance();
  // In DOUBLE PRECISION the second word is skipped.
  if (upper == u"DOUBLE" && !AtEnd() && SqlNameUpper(FTok.Text) == u"PRECISION") Advance();
  auto node = std::make_unique<TORBExprNodeCast>(type);
  node->AddChild(std::move(value));
  if ((upper == u"NUMERIC" || upper == u"DECIMAL") && IsLParen()) {
    // Precision and scale are read and left to the double.
    Advance();
    static_cast<void>(ExpectArgument(30076, "CAST"));
    if (IsComma()) {
      Advance();
      static_cast<void>(ExpectArgument(30076, "CAST"));
    }
    ExpectRParen(30076);
  } else if (IsLParen()) {
    // Only the string types have a size.
    if (!IsStringFieldType(type)) RaiseORB(kErrUnsupportedDataType, "Unsupported data type '%s'", FormatArgs{type_name});
    Advance();
    NodePtr size = ExpectArgument(30076, "CAST");
    ExpectRParen(30076);
    // The size becomes a second child after the value.
    node->AddChild(std::move(size));
  }
  ExpectRParen(30076);
  return node;
}

NodePtr TORBExprParser::Case() {
  Advance();
  auto node = std::make_unique<TORBExprNodeCase>();
  // WHEN right after CASE makes a searched CASE with a condition per WHEN; otherwise an input
  // expression is read and each WHEN holds a value compared with it.
  const bool searched = IsKw(rwWHEN);
  if (!searched) {
    NodePtr input = ValueExpression();
    if (!input) RaiseFound(30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d");
    // Every part is a child of the node; the role fields keep what AddChild returns for each part.
    node->FInputExpression = node->AddChild(std::move(input));
    if (!IsKw(rwWHEN)) RaiseTokenExpected(30468, "WHEN");
  }
  while (IsKw(rwWHEN)) {
    Advance();
    NodePtr when;
    if (searched) {
      when = SearchCondition();
      if (!when) RaiseFound(30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d");
    } else {
      when = ValueExpression();
      if (!when) RaiseFound(30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
    }
    node->FWhenExpressions.push_back(node->AddChild(std::move(when)));
    // Searched and simple forms raise with different codes for the same missing token.
    if (!IsKw(rwTHEN)) RaiseTokenExpected(searched ? 30475 : 30470, "THEN");
    Advance();
    NodePtr result = ValueExpression();
    if (!result) RaiseTokenExpected(searched ? 30476 : 30471, "result expression");
    node->FResultExpressions.push_back(node->AddChild(std::move(result)));
  }
  if (searched && node->FWhenExpressions.empty()) RaiseTokenExpected(30473, "WHEN");
  if (IsKw(rwELSE)) {
    Advance();
    NodePtr else_result = ValueExpression();
    if (!else_result) {
      RaiseFound(searched ? 30477 : 30471,
                 "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d");
    }
    node->FElseResultExpression = node->AddChild(std::move(else_result));
  }
  if (!IsKw(rwEND)) RaiseTokenExpected(searched ? 30478 : 30472, "END");
  Advance();
  return node;
}

NodePtr TORBExprParser::Coalesce() {
  Advance();
  ExpectLParen(20275);
  auto node = std::make_unique<TORBExprNodeCase>();
  // COALESCE reuses the CASE node with its flag set; each argument is a child and is also listed
  // in FCoalesceNodes.
  node->FIsCoalesceExpression = true;
  while (true) {
    NodePtr item = ValueExpression();
    if (!item) {
      // A missing first argument raises 20276 with its own message; a missing argument after a
      // comma names the function instead.
      if (node->FCoalesceNodes.empty()) {
        if (AtEnd()) RaiseEnd(kErrEndOfCommand);
        RaiseORB(20276, "COALESCE arguments are missing at line %d, column %d",
                 FormatArgs{FTok.LineNum, FTok.ColumnNum});
      }
      RaiseArgumentExpected(20276, "COALESCE");
    }
    node->FCoalesceNodes.push_back(node->AddChild(std::move(item)));
    if (!IsComma()) break;
    Advance();
  }
  ExpectRParen(20275);
  return node;
}

NodePtr TORBExprParser::NullIf() {
  Advance();
  ExpectLParen(20275);
  auto node = std::make_unique<TORBExprNodeNullIf>();
  // Exactly two arguments, separated by a comma.
  node->AddChild(ExpectArgument(20276, "NULLIF"));
  if (!IsComma()) RaiseTokenExpected(20275, ",");
  Advance();
  node->AddChild(ExpectArgument(20276, "NULLIF"));
  ExpectRParen(20275);
  return node;
}

NodePtr TORBExprParser::DateTimeValueExpression() {
  // SYSDATE, NOW and CURRENT_TIMESTAMP all build the same doSYSDATE node.
  if (IsKw(rwSYSDATE) || IsKw(rwNOW) || IsKw(rwCURRENT_TIMESTAMP)) {
    Advance();
    return MakeNode<TORBExprNodeDateFunction>(doSYSDATE);
  }
  if (IsKw(rwCURRENT_DATE)) {
    Advance();
    return MakeNode<TORBExprNodeDateFunction>(doCURRENT_DATE);
  }
  if (IsKw(rwCURRENT_TIME)) {
    Advance();
    return MakeNode<TORBExprNodeDateFunction>(doCURRENT_TIME);
  }
  if (IsKw(rwTODATE)) {
    Advance();
    ExpectLParen(30105);
    NodePtr text = ExpectArgument(30107, "TODATE");
    if (!IsComma()) RaiseTokenExpected(30108, ",");
    Advance();
    // The format must be a quoted literal, read into a formatter now; an expression or parameter
    // there raises 30109.
    if (FTok.TokenType != tktQuotedString) RaiseFound(30109, kDateFormatExpected);
    auto node = MakeNode<TORBExprNodeDateFunction>(doTODATE);
    node->DateFormater = std::make_unique<TDateFormater>(FTok.Text);
    Advance();
    ExpectRParen(30106);
    node->AddChild(std::move(text));
    return node;
  }
  // Date/time parameters are date expressions here; UnsignedLiteral declines them.
  if (FTok.TokenType == tktParameter && FTok.ParamValue && IsDateTimeFieldType(FTok.ParamValue->DataType())) {
    NodePtr n = MakeParam(FTok);
    Advance();
    return n;
  }
  // Typed literals take part in date arithmetic like the functions above.
  if (IsKw(rwDATE) || IsKw(rwTIME) || IsKw(rwTIMESTAMP)) return DateTimeLiteral();
  return nullptr;
}

NodePtr TORBExprParser::IntervalTail(NodePtr date) {
  // "d + 1 - 2" gives ADD(d, 1, SUB(2)). Each operand is a numeric term or, failing that, another
  // date expression; when neither reads, the error names the operator.
  auto node = std::make_unique<TORBExprNodeArithmetic>(doADD);
  node->AddChild(std::move(date));
  while (IsSym(u"+") || IsSym(u"-")) {
    const bool minus = IsSym(u"-");
    Advance();
    const int32_t operand_start = Save();
    NodePtr operand = Term();
    if (!operand) {
      Restore(operand_start);
      operand = DateTimeValueExpression();
    }
    if (!operand) RaiseArgumentExpected(30501, minus ? "-" : "+");
    node->AddChild(minus ? Unary(doSUB, std::move(operand)) : std::move(operand));
  }
  return node;
}

NodePtr TORBExprParser::StringValueExpression() {
  NodePtr first = CharacterFactor();
  if (!first) return nullptr;
  // "+" also concatenates here, so a sum that failed as numbers, such as "1 + 'x'", is read as a
  // concatenation.
  if (!IsSym(u"||") && !IsSym(u"+")) return first;
  auto node = std::make_unique<TORBExprNodeStringFunction>(doCONCAT);
  node->AddChild(std::move(first));
  while (IsSym(u"||") || IsSym(u"+")) {
    const int32_t at_operator = Save();
    Advance();
    if (AtEnd()) RaiseEnd(kErrEndOfCommand);
    NodePtr next = CharacterFactor();
    // A missing operand ends the chain with the position back on the operator, which the caller
    // then sees.
    if (!next) {
      Restore(at_operator);
      break;
    }
    node->AddChild(std::move(next));
  }
  // With only one part read, that part is returned bare instead of a one-child concat.
  if (node->ChildCount() == 1) return std::move(node->Children[0]);
  return node;
}

NodePtr TORBExprParser::CharacterFactor() {
  // Attempts in order: a primary, parked ones included, a string function, a date expression,
  // NULL, and last a numeric function.
  const int32_t start = Save();
  if (NodePtr n = ValueExpressionPrimary()) return n;
  Restore(start);
  if (NodePtr n = StringFunction()) return n;
  Restore(start);
  if (NodePtr n = DateTimeValueExpression()) return n;
  Restore(start);
  if (IsKw(rwNULL)) {
    // A null part of a concatenation counts as empty.
    Advance();
    return MakeConst(TORBVariant(bftUnknown));
  }
  return NumericFunction();
}

NodePtr TORBExprParser::StringFunction() {
  TORBDataOperator op;
  if (IsKw(rwUPPER)) op = doUPPER;
  else if (IsKw(rwLOWER)) op = doLOWER;
  else if (IsKw(rwTRIM)) op = doTRIM;
  else if (IsKw(rwLTRIM)) op = doLTRIM;
  else if (IsKw(rwRTRIM)) op = doRTRIM;
  else if (IsKw(rwSUBSTRING)) op = doSUBSTRING;
  else if (IsKw(rwTOSTRING)) op = doTOSTRING;
  else return nullptr;
  const std::string name(GetOperatorName(op));
  Advance();
  // SUBSTRING(s FROM a FOR b), with commas allowed for FROM and FOR; the length part is optional.
  if (op == doSUBSTRING) {
    ExpectLParen(30093);
    auto node = MakeNode<TORBExprNodeStringFunction>(doSUBSTRING);
    node->AddChild(ExpectArgument(30094, name));
    if (!IsComma() && !IsKw(rwFROM)) RaiseTokenExpected(30095, "FROM");
    Advance();
    node->AddChild(ExpectArgument(30096, name));
    if (IsComma() || IsKw(rwFOR)) {
      Advance();
      node->AddChild(ExpectArgument(30097, name));
    }
    ExpectRParen(30098);
    return node;
  }
  // TOSTRING(v FROM 'format') builds a date-function node; a comma may replace FROM and the format
  // must be a quoted literal.
  if (op == doTOSTRING) {
    ExpectLParen(30099);
    NodePtr value = ExpectArgument(30100, name);
    if (!IsComma() && !IsKw(rwFROM)) RaiseTokenExpected(30101, "FROM");
    Advance();
    if (FTok.TokenType != tktQuotedString) RaiseFound(30103, kDateFormatExpected);
    auto node = MakeNode<TORBExprNodeDateFunction>(doTOSTRING);
    node->DateFormater = std::make_unique<TDateFormater>(FTok.Text);
    Advance();
    ExpectRParen(30104);
    node->AddChild(std::move(value));
    return node;
  }
  ExpectLParen(30090);
  auto node = MakeNode<TORBExprNodeStringFunction>(op);
  node->AddChild(ExpectArgument(30091, name));
  ExpectRParen(30092);
  return node;
}

NodePtr TORBExprParser::NumericFunction() {
  // Memoized like ValueExpressionPrimary, under its own rule key.
  const int32_t start = Save();
  bool failed = false;
  if (NodePtr n = TakeParked(kMemoNumericFunction, failed)) return n;
  if (failed) return nullptr;
  NodePtr n = NumericFunctionOnce();
  if (!n) {
    Restore(start);
    FFailed.insert(MemoKey(kMemoNumericFunction, start));
  }
  return n;
}

NodePtr TORBExprParser::NumericFunctionOnce() {
  // POSITION and POS read the same way, with a comma or IN between two arguments; error messages
  // use the keyword written.
  if (IsKw(rwPOSITION) || IsKw(rwPOS)) {
    const std::string name = IsKw(rwPOS) ? "POS" : "POSITION";
    Advance();
    ExpectLParen(30078);
    auto node = MakeNode<TORBExprNodeStringFunction>(doPOS);
    node->AddChild(ExpectArgument(30079, name));
    if (!IsComma() && !IsKw(rwIN)) RaiseTokenExpected(30080, "IN");
    Advance();
    node->AddChild(ExpectArgument(30081, name));
    ExpectRParen(30082);
    return node;
  }
  if (IsKw(rwLENGTH)) {
    Advance();
    ExpectLParen(30083);
    auto node = MakeNode<TORBExprNodeStringFunction>(doLENGTH);
    node->AddChild(ExpectArgument(30085, "LENGTH"));
    ExpectRParen(30084);
    return node;
  }
  if (IsKw(rwEXTRACT)) {
    Advance();
    ExpectLParen(20277);
    static constexpr std::string_view kFields = "YEAR, MONTH, DAY, HOUR, MINUTE or SECOND";
    // EXTRACT(field FROM value): the field must be one of the six reserved words listed.
    if (FTok.TokenType != tktReservedWord) RaiseTokenExpected(20278, kFields);
    TORBDateTimeExtractField field;
    switch (FTok.ReservedWord) {
      case rwYEAR: field = dtefYear; break;
      case rwMONTH: field = dtefMonth; break;
      case rwDAY: field = dtefDay; break;
      case rwHOUR: field = dtefHour; break;
      case rwMINUTE: field = dtefMinute; break;
      case rwSECOND: field = dtefSecond; break;
      default: RaiseTokenExpected(20279, kFields);
    }
    Advance();
    if (!IsKw(rwFROM)) RaiseTokenExpected(20280, "FROM");
    Advance();
    auto node = MakeNode<TORBExprNodeDateFunction>(doEXTRACT);
    node->ExtractDateTimeField = field;
    node->AddChild(ExpectArgument(20281, "EXTRACT"));
    ExpectRParen(20282);
    return node;
  }
  // The whole call is read first, so a malformed call gets its syntax error; a well-formed one
  // then raises kErrTableFunctionUnavailable.
  if (IsKw(rwLAST_AUTOINC)) {
    Advance();
    ExpectLParen(30086);
    if (!IsNameToken()) RaiseTokenExpected(30086, "table name");
    Advance();
    if (IsKw(rwMEMORY)) Advance();
    if (!IsComma()) RaiseTokenExpected(30334, ",");
    Advance();
    if (!IsNameToken()) RaiseTokenExpected(30334, "column name");
    Advance();
    ExpectRParen(30089);
    RaiseORB(kErrTableFunctionUnavailable, "Function '%s' needs a database table, which is not available here",
             FormatArgs{"LASTAUTOINC"});
  }
  // ROWNUM takes no brackets.
  if (IsKw(rwROWNUM)) {
    Advance();
    return MakeNode<TORBExprNodeSystem>(doROWNUM);
  }
  if (IsKw(rwPOWER)) {
    Advance();
    ExpectLParen(20264);
    auto node = MakeNode<TORBExprNodeArithmetic>(doPOWER);
    node->AddChild(ExpectArgument(20265, "POWER"));
    if (!IsComma()) {
      if (AtEnd()) RaiseEnd(kErrEndOfCommand);
      RaiseORB(20267, "comma (\",\") expected but not found at line %d, column %d",
               FormatArgs{FTok.LineNum, FTok.ColumnNum});
    }
    Advance();
    node->AddChild(ExpectArgument(20268, "POWER"));
    ExpectRParen(20266);
    return node;
  }
  if (IsKw(rwROUND)) {
    Advance();
    ExpectLParen(30502);
    auto node = MakeNode<TORBExprNodeArithmetic>(doROUND);
    node->AddChild(ExpectArgument(30503, "ROUND"));
    // ROUND(x[, digits[, mode]]): the mode token may be a reserved word or a plain string; any
    // word other than the nine listed leaves drNone.
    if (IsComma()) {
      Advance();
      node->AddChild(ExpectArgument(30504, "ROUND"));
      if (IsComma()) {
        Advance();
        if (FTok.TokenType != tktReservedWord && FTok.TokenType != tktString) {
          RaiseTokenExpected(30505, "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP");
        }
        switch (FTok.ReservedWord) {
          case rwHALFEVEN: node->RoundingMode = drHalfEven; break;
          case rwHALFPOS: node->RoundingMode = drHalfPos; break;
          case rwHALFNEG: node->RoundingMode = drHalfNeg; break;
          case rwHALFDOWN: node->RoundingMode = drHalfDown; break;
          case rwHALFUP: node->RoundingMode = drHalfUp; break;
          case rwRNDNEG: node->RoundingMode = drRndNeg; break;
          case rwRNDPOS: node->RoundingMode = drRndPos; break;
          case rwRNDDOWN: node->RoundingMode = drRndDown; break;
          case rwRNDUP: node->RoundingMode = drRndUp; break;
          default: node->RoundingMode = drNone; break;
        }
        Advance();
      }
    }
    ExpectRParen(30506);
    return node;
  }
  TORBDataOperator op;
  // Each keyword below is a one-argument function; a non-keyword token maps to rwNone and so to
  // null.
  switch (FTok.TokenType == tktReservedWord ? FTok.ReservedWord : rwNone) {
    case rwABS: op = doABS; break;
    case rwACOS: op = doACOS; break;
    case rwASIN: op = doASIN; break;
    case rwATAN: op = doATAN; break;
    case rwCEIL: op = doCEIL; break;
    case rwCOS: op = doCOS; break;
    case rwEXP: op = doEXP; break;
    case rwFLOOR: op = doFLOOR; break;
    case rwLOG: op = doLOG; break;
    case rwRAND: op = doRAND; break;
    case rwSIGN: op = doSIGN; break;
    case rwSIN: op = doSIN; break;
    case rwSQR: op = doSQR; break;
    case rwSQRT: op = doSQRT; break;
    default: return nullptr;
  }
  const std::string name(GetOperatorName(op));
  Advance();
  ExpectLParen(20261);
  auto node = MakeNode<TORBExprNodeArithmetic>(op);
  node->AddChild(ExpectArgument(20262, name));
  ExpectRParen(20263);
  return node;
}

NodePtr TORBExprParser::MimeToBin() {
  Advance();
  ExpectLParen(30479);
  if (FTok.TokenType != tktQuotedString) {
    if (AtEnd()) RaiseEnd(kErrEndOfCommand);
    RaiseORB(30480, "String argument expected for function '%s', but '%s' found at line %d, column %d",
             FormatArgs{"MIMETOBIN", FTok.Text, FTok.LineNum, FTok.ColumnNum});
  }
  // The literal's text goes into the blob node as written.
  auto node = std::make_unique<TORBExprNodeBlob>(FTok.Text);
  Advance();
  ExpectRParen(30481);
  return node;
}

}  // namespace orb
