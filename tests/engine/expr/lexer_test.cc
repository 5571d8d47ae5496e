/*
 * Checks the SQL lexer. It splits a script at ';' into commands of typed tokens with 1-based line
 * and column positions, marks keywords and checks bracket balance. It can also bind ':name' and
 * '?' markers to parameter values while lexing. Describe and ShortType flatten the lexed commands
 * into one comparable string. Other tests walk the tokens with the cursor methods, which share a
 * current command and token number, or inspect the codes and messages thrown from the constructor.
 */
#include "engine/expr/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/expr/sql_params.h"

namespace orb {
namespace {

std::string Utf8(const std::u16string& s) { return WideToUtf8(s); }

// One-letter codes keep the expected strings short; "?" appears only for a type the switch does
// not list.
std::string ShortType(TTokenType t) {
  switch (t) {
    case tktNone: return "none";
    case tktString: return "S";
    case tktQuotedString: return "Q";
    case tktBracketedString: return "B";
    case tktInt: return "I";
    case tktFloat: return "F";
    case tktReservedWord: return "R";
    case tktParameter: return "P";
    case tktLeftParenthesis: return "(";
    case tktRightParenthesis: return ")";
    case tktComma: return ",";
    case tktDot: return ".";
  }
  return "?";
}

// Commands of a script as "type:text type:text ; type:text ...".
std::string Describe(const std::string& sql, const TORBSQLParams* params = nullptr,
                     bool no_params = true) {
  // With no_params true, ':p' and '?' stay plain strings. All lexing, and any error, happens in
  // this constructor.
  TORBLexer lex(sql, params, no_params);
  std::string out;
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    if (c > 0) out += " ; ";
    bool first = true;
    for (const TToken& t : lex.Command(c).Tokens) {
      if (!first) out += " ";
      first = false;
      out += ShortType(t.TokenType) + ":" + Utf8(t.Text);
    }
  }
  return out;
}

TEST(LexerTest, TokenTable) {
  struct Case {
    const char* sql;
    const char* tokens;
  };
  // '!' alone is part of a name; only '!=' is an operator. A sign inside an exponent stays in the
  // float. Backticks give a plain string, not a quoted one, and a backslash or a doubled backtick
  // escapes a backtick inside them. A block comment joins the text on either side into one token,
  // while a line comment separates tokens. ':' before '=' stays its own token, and 'end-exec'
  // lexes as three tokens.
  const Case cases[] = {
      {"select a,b from t", "R:select S:a ,:, S:b R:from S:t"},
      {"x>=1", "S:x S:>= I:1"},
      {"a<>b", "S:a S:<> S:b"},
      {"a<b", "S:a S:< S:b"},
      {"a<=b", "S:a S:<= S:b"},
      {"a>b", "S:a S:> S:b"},
      {"a||b", "S:a S:|| S:b"},
      {"a!=b", "S:a S:!= S:b"},
      {"a!b", "S:a!b"},
      {"a%b", "S:a S:% S:b"},
      {"1e+5", "F:1e+5"},
      {"1.5", "F:1.5"},
      {".5", "F:.5"},
      {"1+2", "I:1 S:+ I:2"},
      {"1-2", "I:1 S:- I:2"},
      {"a-b", "S:a S:- S:b"},
      {"a+b*c/d=e", "S:a S:+ S:b S:* S:c S:/ S:d S:= S:e"},
      {"2.5E-3*x", "F:2.5E-3 S:* S:x"},
      {"t.a", "S:t .:. S:a"},
      {"t. a", "S:t .:. S:a"},
      {"t.[a b]", "S:t .:. B:a b"},
      {"'it''s'", "Q:it's"},
      {"\"col name\"", "Q:col name"},
      {"[order]", "B:order"},
      {"`select`", "S:select"},
      {"`a\\`b`", "S:a`b"},
      {"`a``b`", "S:a`b"},
      {"SeLeCt", "R:SeLeCt"},
      {"abc/*x*/def", "S:abcdef"},
      {"abc -- note\ndef", "S:abc S:def"},
      {"abc-- note\ndef", "S:abc S:def"},
      {"f(1,2)", "S:f (:( I:1 ,:, I:2 ):)"},
      {"a:=b", "S:a S:: S:= S:b"},
      {":p", "S::p"},
      {"?", "S:?"},
      {"lastautoinc end-exec", "R:lastautoinc R:end S:- R:exec"},
      {"'a;b'", "Q:a;b"},
      {"x\t\r\ny", "S:x S:y"},
      {"", ""},
      {"  -- only a comment", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.sql), c.tokens) << c.sql;
  }
}

TEST(LexerTest, KeywordIdentity) {
  // A keyword inside brackets or backticks keeps its text but loses its keyword identity.
  TORBLexer lex("select lastautoinc [select] rndup `from`", nullptr, true);
  const auto& tokens = lex.Command(0).Tokens;
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].ReservedWord, rwSELECT);
  EXPECT_EQ(tokens[1].ReservedWord, rwLAST_AUTOINC);
  EXPECT_EQ(tokens[2].ReservedWord, rwNone);
  EXPECT_EQ(tokens[3].ReservedWord, rwRNDUP);
  EXPECT_EQ(tokens[4].ReservedWord, rwNone);
  // IsReservedWord with rwNone accepts any keyword token, but never a token that is no keyword.
  EXPECT_TRUE(IsReservedWord(tokens[0], rwSELECT));
  EXPECT_TRUE(IsReservedWord(tokens[0], rwNone));
  EXPECT_FALSE(IsReservedWord(tokens[0], rwFROM));
  EXPECT_FALSE(IsReservedWord(tokens[2], rwNone));
  EXPECT_EQ(FindReservedWord(u"rndup"), rwRNDUP);
  EXPECT_EQ(FindReservedWord(u"action"), rwACTION);
  EXPECT_EQ(FindReservedWord(u"nosuch"), std::nullopt);
  // Any case; a letter outside ASCII that upper-cases to an ASCII one
  // (U+017F, long s) spells the keyword too; longer words never match.
  EXPECT_EQ(FindReservedWord(u"cHaRaCtEr_LeNgTh"), rwCHARACTER_LENGTH);
  EXPECT_EQ(FindReservedWord(u"\u017Felect"), rwSELECT);
  EXPECT_EQ(FindReservedWord(u"selects"), std::nullopt);
  EXPECT_EQ(FindReservedWord(u""), std::nullopt);
  EXPECT_EQ(FindReservedWord(std::u16string(100, u'a')), std::nullopt);
  // Each table entry must map back to its own index, which keeps the text table and the enum order
  // aligned.
  for (int i = 0; i < kReservedWordCount; ++i)
    EXPECT_EQ(FindReservedWord(kReservedWordText[static_cast<size_t>(i)]), static_cast<TReservedWord>(i));
  EXPECT_EQ(kReservedWordCount, 291);
}

TEST(LexerTest, Commands) {
  // Empty commands between semicolons are dropped, and so is a trailing one.
  EXPECT_EQ(Describe("select a,b from t; ; select 1"),
            "R:select S:a ,:, S:b R:from S:t ; R:select I:1");
  EXPECT_EQ(Describe(";;;"), "");
  EXPECT_EQ(Describe("a;b;"), "S:a ; S:b");
}

TEST(LexerTest, Positions) {
  TORBLexer lex("select\r\n  a, /* two\nlines */ b -- c\n'x\ny' z", nullptr, true);
  const auto& t = lex.Command(0).Tokens;
  ASSERT_EQ(t.size(), 6u);
  struct Pos {
    int line, column;
  };
  const Pos expected[] = {{1, 1}, {2, 3}, {2, 4}, {3, 10}, {4, 1}, {5, 4}};
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].LineNum, expected[i].line) << i;
    EXPECT_EQ(t[i].ColumnNum, expected[i].column) << i;
  }
  EXPECT_EQ(Utf8(t[4].Text), "x\ny");
}

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message;
};

TEST(LexerTest, Errors) {
  // Each position points at the offending character: an unclosed quote or bracket at its opening,
  // an unmatched ')' at itself, and a digit run followed by a letter at that letter. Columns count
  // from the start of the line, not of the command, so the last case reports the '(' at column 12.
  const ErrorCase cases[] = {
      {"select 'abc", 30061, "Unterminated string at line 1, column 8 - Native error: 30061"},
      {"select [abc", 30061, "Unterminated string at line 1, column 8"},
      {"select (1", 30059, "Missing symbol ')' at line 1, column 8"},
      {"select 1)", 30060, "Unexpected symbol ')' found at line 1, column 9"},
      {"select\n (1, (2))) ; x", 30060, "Unexpected symbol ')' found at line 2, column 10"},
      {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"x =\n 1x", 30062, "Invalid numeric symbol 'x' at line 2, column 3"},
      {"ok; select (", 30059, "Missing symbol ')' at line 1, column 12"},
  };
  for (const ErrorCase& c : cases) {
    try {
      TORBLexer lex(c.sql, nullptr, true);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const EORBException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.sql;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.sql << ": " << e.what();
    }
  }
}

TEST(LexerTest, NamedParametersAreBoundWhileLexing) {
  TORBSQLParams params;
  TORBSQLParam* p = params.AddCreated();
  p->Name = u"Limit";
  p->SetAsInteger(42);
  TORBSQLParam* q = params.AddCreated();
  q->Name = u"two words";
  q->SetAsAnsiString("txt");

  // Names match in any case and may be quoted or bracketed to hold a space. The token text keeps
  // the spelling used in the SQL.
  TORBLexer lex("x < :limit and y = :\"two words\" and z = :[Two Words]", &params, false);
  const auto& t = lex.Command(0).Tokens;
  ASSERT_EQ(t.size(), 11u);
  EXPECT_EQ(t[2].TokenType, tktParameter);
  EXPECT_EQ(Utf8(t[2].Text), "limit");
  ASSERT_TRUE(t[2].ParamValue);
  EXPECT_EQ(t[2].ParamValue->AsInteger(), 42);
  EXPECT_EQ(t[6].TokenType, tktParameter);
  EXPECT_EQ(Utf8(t[6].Text), "two words");
  EXPECT_EQ(t[6].ParamValue->AsAnsiString(), "txt");
  EXPECT_EQ(t[10].TokenType, tktParameter);

  // The token holds a copy: later changes to the list do not reach it.
  p->SetAsInteger(7);
  EXPECT_EQ(t[2].ParamValue->AsInteger(), 42);
}

TEST(LexerTest, PositionalParameters) {
  TORBSQLParams params;
  for (int i = 0; i < 3; ++i) params.AddCreated()->SetAsInteger(10 + i);
  // '?' markers are bound in order across the whole script, not per command, and are named Param1,
  // Param2 and so on by position.
  TORBLexer lex("a = ? ; b in (?, ?)", &params, false);
  std::vector<TToken> found;
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    for (const TToken& t : lex.Command(c).Tokens) {
      if (t.TokenType == tktParameter) found.push_back(t);
    }
  }
  ASSERT_EQ(found.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Utf8(found[i].Text), "Param" + std::to_string(i + 1));
    EXPECT_EQ(found[i].ParamValue->AsInteger(), 10 + i);
  }
}

TEST(LexerTest, ParameterErrors) {
  TORBSQLParams params;
  params.AddCreated()->Name = u"a";
  struct Case {
    const char* sql;
    const TORBSQLParams* params;
    const char* message;
  };
  const Case cases[] = {
      {"x = :p", &params, "Value for parameter 'p' not found"},
      {"x = :p", nullptr, "Value for parameter 'p' not found"},
      {"x = ?", nullptr, "Value for parameter '' not found"},
      // One positional value, two markers: the second has nothing to bind.
      {"x = ? and y = ?", &params, "Value for parameter '' not found"},
  };
  // Every binding failure uses 30358; a '?' marker reports an empty name.
  for (const Case& c : cases) {
    try {
      TORBLexer lex(c.sql, c.params, false);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const EORBException& e) {
      EXPECT_EQ(e.NativeError(), 30358) << c.sql;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Without binding the markers stay plain strings.
  EXPECT_EQ(Describe("x = :p and ?", nullptr, true), "S:x S:= S::p R:and S:?");
}

TEST(LexerTest, Navigation) {
  // Navigation starts before the first command; GetNextCommand moves to it and to its token 0.
  TORBLexer lex("a b c; d", nullptr, true);
  TToken t;
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  EXPECT_FALSE(lex.GetCurrentToken(t));
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(Utf8(t.Text), "a");
  // LookNextToken returns the next token without moving, so the token number stays 0.
  ASSERT_TRUE(lex.LookNextToken(t));
  EXPECT_EQ(Utf8(t.Text), "b");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(Utf8(t.Text), "b");
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(Utf8(t.Text), "c");
  // Past the last token, both Look and Get return false and reset the token to tktNone, while the
  // token number stands one past the last token.
  EXPECT_FALSE(lex.LookNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(lex.GetCurrentTokenNo(), 3);
  EXPECT_TRUE(lex.SetCurrentTokenNo(1, t));
  EXPECT_EQ(Utf8(t.Text), "b");
  // An index beyond the command's tokens is refused; on success the overload with a token also
  // returns it.
  EXPECT_FALSE(lex.SetCurrentTokenNo(5));
  EXPECT_TRUE(lex.SetCurrentTokenNo(0));
  // The search starts after the current token, so from 'a' it stops at 'b' even though 'a' is a
  // string too.
  EXPECT_TRUE(lex.GetNextSpecifiedToken(t, {tktString}));
  EXPECT_EQ(Utf8(t.Text), "b");
  EXPECT_FALSE(lex.GetNextSpecifiedToken(t, {tktComma}));
  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(Utf8(t.Text), "d");
  EXPECT_FALSE(lex.GetNextCommand());
}

TEST(LexerTest, AddedCommandsAndDump) {
  TORBLexer lex("select 1", nullptr, true);
  // AddCommand appends an empty command and makes it current, and AddToken then appends to it.
  lex.AddCommand();
  EXPECT_EQ(lex.CurrentCommandNo(), 1);
  TToken t;
  t.TokenType = tktString;
  t.Text = u"x";
  t.LineNum = 1;
  t.ColumnNum = 1;
  lex.AddToken(t);
  EXPECT_EQ(lex.Command(1).NumTokens, 1);
  // Test(false) lists each command's token texts with CRLF line ends; Test(true) adds the type,
  // keyword, line and column of each token.
  EXPECT_EQ(Utf8(lex.Test(false)),
            "Number of commands: 2\r\nCommand #1:\r\nselect\r\n1\r\nCommand #2:\r\nx\r\n");
  const std::string details = Utf8(lex.Test(true));
  EXPECT_NE(details.find("select\r\nType = tktReservedWord\r\nReservedWord = SELECT\r\nLine = 1\r\n"
                         "Column = 1\r\n"),
            std::string::npos);
  EXPECT_NE(details.find("1\r\nType = tktInt\r\nReservedWord = None\r\nLine = 1\r\nColumn = 8"),
            std::string::npos);
}

}  // namespace
}  // namespace orb
