/*
 * Generates SQL statements for robustness tests from a fixed list of valid seeds meant to run
 * against the tables FuzzSetupScript creates. TSqlMutator::Next picks a seed and passes it one to
 * three times through Mutate. Mutate either edits a rough token list (doubling, dropping,
 * swapping, inserting or replacing a token), splices in bytes or cuts the text, or throws the
 * input away and builds a fresh, deeply nested or very long statement. Every choice comes from one
 * seeded std::mt19937, so the same seed and the same number of calls give the same statements
 * within one build. ShortForMessage makes any of these statements printable in a failure message.
 */
#pragma once

// Mutated SQL statements for robustness tests: valid statements cut short,
// with tokens doubled, dropped or swapped, random bytes, huge literals and
// deep nesting. Seeded, so a failing statement can be found again.

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orb::test {

// Creates and fills the tables the seed statements use.
inline const char* FuzzSetupScript() {
  // One string of semicolon-separated statements. Table u holds a duplicate row (2, 'y') and a row
  // that is NULL in k and v, and t holds NULLs in most columns, so grouping, DISTINCT and NULL
  // handling all have something to act on.
  return "CREATE TABLE t (id AUTOINC PRIMARY KEY, a INTEGER, b VARCHAR(20), c DOUBLE, d MEMO, "
         "e DATE, f BOOLEAN);"
         "CREATE INDEX ta ON t (a);"
         "CREATE INDEX tb ON t (b DESC NOCASE);"
         "CREATE TABLE u (k INTEGER, v VARCHAR(10), w LARGEINT);"
         "INSERT INTO t (a, b, c, e, f) VALUES (1, 'one', 1.5, '2024-01-02', TRUE), (2, 'Two', -2.25, NULL, FALSE),"
         " (NULL, 'two', NULL, '1999-12-31', NULL), (4, NULL, 1e10, NULL, TRUE);"
         "INSERT INTO u VALUES (1, 'x', 10), (2, 'y', NULL), (2, 'y', 20), (NULL, NULL, 30);";
}

// Valid statements the mutations start from.
inline const std::vector<std::string>& FuzzSeedStatements() {
  // Some seeds only succeed after others: r exists only once "SELECT * INTO r" has run, and r2
  // only after the RENAME, so whether such a statement fails depends on what ran before it.
  static const std::vector<std::string> seeds = {
      "SELECT * FROM t",
      "SELECT a, b AS name, c * 2 + 1 FROM t WHERE a > 1 AND b LIKE 't%' ORDER BY 2 DESC",
      "SELECT DISTINCT b FROM t WHERE a BETWEEN 1 AND 3 OR a IS NULL",
      "SELECT a, COUNT(*), SUM(c), AVG(c), MIN(b), MAX(b) FROM t GROUP BY a HAVING COUNT(*) > 0 ORDER BY a",
      "SELECT COUNT(DISTINCT b), COUNT(ALL a) FROM t",
      "SELECT TOP 2, 1 a, b FROM t ORDER BY a",
      "SELECT a FROM t ORDER BY a LIMIT 2 OFFSET 1",
      "SELECT t.a, t.b FROM t AS t WHERE t.a IN (1, 2, 3) AND NOT (t.b = 'x')",
      "SELECT CASE WHEN a > 1 THEN 'big' ELSE 'small' END, COALESCE(b, 'none'), NULLIF(a, 2) FROM t",
      "SELECT UPPER(b), LOWER(b), SUBSTRING(b FROM 1 FOR 2), TRIM(b), CHAR_LENGTH(b) FROM t",
      "SELECT CAST(a AS VARCHAR(10)), CAST(c AS INTEGER), a % 3, a != 2 FROM t",
      "SELECT EXTRACT(YEAR FROM e), e + 1 FROM t WHERE e IS NOT NULL",
      "SELECT * INTO r FROM t WHERE a > 1",
      "SELECT * INTO MEMORY mr FROM u",
      "SELECT a FROM t UNION SELECT k FROM u ORDER BY 1",
      "SELECT * FROM t INNER JOIN u ON t.a = u.k",
      "SELECT * FROM t LEFT OUTER JOIN u USING (a)",
      "SELECT * FROM (SELECT a, b FROM t) s WHERE s.a = 1",
      "SELECT a FROM t WHERE a IN (SELECT k FROM u)",
      "SELECT 1 + 2 * 3, 'text' || 'more', -(-5)",
      "INSERT INTO t (a, b, c) VALUES (10, 'ten', 10.5), (11, 'eleven', NULL)",
      "INSERT INTO u SELECT a, b, a FROM t WHERE a IS NOT NULL",
      "INSERT INTO t (a, d) VALUES (12, 'a memo value')",
      "UPDATE t SET a = a + 1, b = UPPER(b) WHERE a > 2",
      "UPDATE u AS x SET x.w = x.w * 2 WHERE x.k = 2",
      "DELETE FROM u WHERE k IS NULL",
      "DELETE FROM r",
      "CREATE TABLE n (x INTEGER NOT NULL DEFAULT 5, y VARCHAR(10) UNIQUE, z NUMERIC(10, 2), PRIMARY KEY (x))",
      "CREATE TABLE IF NOT EXISTS m (id AUTOINC(INTEGER, INCREMENT 2, INITIALVALUE 10), s TEXT)",
      "CREATE UNIQUE INDEX ui ON u (k DESC, v NOCASE)",
      "DROP INDEX u.ui",
      "DROP TABLE IF EXISTS n",
      "ALTER TABLE u ADD (q INTEGER DEFAULT 1)",
      "ALTER TABLE u DROP COLUMN q",
      "ALTER TABLE u RENAME COLUMN w TO ww",
      "ALTER TABLE u RENAME ww TO w",
      "RENAME TABLE r TO r2",
      "TRUNCATE TABLE r2",
      "START TRANSACTION",
      "COMMIT WORK FLUSH",
      "ROLLBACK",
  };
  return seeds;
}

class TSqlMutator {
 public:
  // Equal seeds replay the same sequence of statements.
  explicit TSqlMutator(uint32_t seed) : FRandom(seed) {}

  // One mutated statement (or, now and then, an unchanged seed).
  std::string Next() {
    const std::vector<std::string>& seeds = FuzzSeedStatements();
    // Each seed is equally likely; Pick(n) returns an index in 0..n-1.
    std::string s = seeds[Pick(seeds.size())];
    // Pick(3) gives 0 to 2, so there are 1 to 3 rounds; each round mutates the previous round's
    // output.
    const int rounds = 1 + static_cast<int>(Pick(3));
    for (int i = 0; i < rounds; ++i) s = Mutate(s);
    return s;
  }

 private:
  // For n == 0 it returns 0 without drawing, so callers that pass size() + 1 or a non-empty size
  // always get a valid index or insert position.
  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(FRandom); }

  // Splits into words and single punctuation characters (a rough
  // tokenisation: good enough to cut, double and swap tokens).
  static std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> tokens;
    std::string word;
    for (char ch : s) {
      // Dots and single quotes count as word characters, so "t.a" stays one token, but "'t%'"
      // splits into "'t", "%" and "'" because '%' does not.
      const bool word_char = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '\'';
      if (word_char) {
        word += ch;
        continue;
      }
      // A non-word character ends the current word; spaces are dropped, and every other character
      // becomes a one-character token. For example, "COUNT(*) > 0" gives COUNT, (, *, ), >, 0.
      if (!word.empty()) tokens.push_back(word), word.clear();
      if (ch != ' ') tokens.emplace_back(1, ch);
    }
    if (!word.empty()) tokens.push_back(word);
    return tokens;
  }
  static std::string Join(const std::vector<std::string>& tokens) {
    // Every token is followed by a single space except the last, so joined output is re-spaced
    // ("COUNT(*)" comes back as "COUNT ( * )") even when no token changed. An empty list gives an
    // empty string.
    std::string s;
    for (const std::string& t : tokens) {
      if (!s.empty()) s += ' ';
      s += t;
    }
    return s;
  }

  std::string Mutate(const std::string& s) {
    // The token list is built for every call, although cases 0 and 4 and the three generator cases
    // never use it.
    std::vector<std::string> tokens = Tokens(s);
    static const std::vector<std::string> kWords = {
        "SELECT", "FROM",  "WHERE", "(",     ")",       ",",     "*",     "NULL", "AND",   "OR",    "NOT",
        "GROUP",  "BY",    "ORDER", "UNION", "JOIN",    "ON",    "INTO",  "TOP",  "LIMIT", "CASE",  "END",
        "IN",     "LIKE",  "=",     "<",     "'",       "\"",    "[",     "]",    ":p",    "?",     ";",
        "COUNT",  "SUM",   "ALL",   "DISTINCT", "MEMORY", "t",   "u",     "a",    "b",     "-",     "||",
        "EXISTS", "BETWEEN", "HAVING", "AS", "VALUES",  "SET",   "TABLE", "INDEX", "DESC", "NOCASE", "."};
    // Twelve branches, cases 0 to 10 plus the default, each chosen with probability 1/12.
    switch (Pick(12)) {
      case 0:  // cut short at any byte
        // The length is drawn from 0 to s.size(), so the result may be empty or the whole
        // statement unchanged.
        return s.substr(0, Pick(s.size() + 1));
      case 1:  // a token doubled
        if (!tokens.empty()) {
          const size_t i = Pick(tokens.size());
          // The copy goes in before position i, so the token then appears twice in a row.
          tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens[i]);
        }
        return Join(tokens);
      case 2:  // a token dropped
        if (!tokens.empty()) tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(Pick(tokens.size())));
        return Join(tokens);
      case 3:  // two tokens swapped
        // Both indices are drawn independently and may coincide, in which case only the re-spacing
        // from Join changes the text.
        if (tokens.size() > 1) std::swap(tokens[Pick(tokens.size())], tokens[Pick(tokens.size())]);
        return Join(tokens);
      case 4: {  // random bytes, NUL and high bytes included
        std::string bytes;
        // Between 1 and 8 bytes, each drawn from 0 to 255, inserted at any offset, end included.
        // The insert works on the raw text, not on tokens.
        const size_t n = 1 + Pick(8);
        for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(Pick(256));
        std::string out = s;
        out.insert(Pick(out.size() + 1), bytes);
        return out;
      }
      case 5: {  // a huge number
        // Built once, on the first call that reaches this case.
        static const std::vector<std::string> kNumbers = {
            std::string(400, '9'), "1e999", "-1e-999", "9223372036854775808", "-9223372036854775809",
            "4294967296", "0.000000000000000000000000000001", "1" + std::string(50, '0') + ".5", "0x7fffffff"};
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(Pick(tokens.size() + 1)),
                      kNumbers[Pick(kNumbers.size())]);
        return Join(tokens);
      }
      case 6: {  // a huge or unterminated string
        // Either a quoted run of 70000 'x' characters or an opening quote with no closing one,
        // inserted as one token at any position.
        std::string lit = Pick(2) == 0 ? "'" + std::string(70000, 'x') + "'" : "'never closed";
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(Pick(tokens.size() + 1)), lit);
        return Join(tokens);
      }
      case 7: {  // deep nesting of brackets around a value
        // Half the time the depth is 1 to 300; otherwise it is 1500 to 6499.
        const size_t depth = Pick(2) == 0 ? 1 + Pick(300) : 1500 + Pick(5000);
        return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')') + " FROM t";
      }
      case 8: {  // deeply nested queries, operators or CASE
        // Depth is 1 to 200 or 1100 to 4099. Each of the four shapes below ignores the input
        // statement.
        const size_t depth = Pick(2) == 0 ? 1 + Pick(200) : 1100 + Pick(3000);
        switch (Pick(4)) {
          case 0: {
            std::string q = "SELECT * FROM t";
            std::string open, close;
            for (size_t i = 0; i < depth; ++i) open += "(", close += ")";
            return open + q + close;
          }
          case 1: {
            std::string q;
            for (size_t i = 0; i < depth; ++i) q += "SELECT * FROM (";
            q += "SELECT * FROM t";
            // Each nested FROM gets the alias x, so every level is a derived table with a name.
            for (size_t i = 0; i < depth; ++i) q += ") x";
            return q;
          }
          case 2: {
            std::string e;
            // Each level independently adds either NOT or unary minus, so the chain mixes the two
            // at random.
            for (size_t i = 0; i < depth; ++i) e += Pick(2) == 0 ? "NOT " : "- ";
            return "SELECT * FROM t WHERE " + e + "a = 1";
          }
          default: {
            std::string e;
            // Each CASE gets its matching " ELSE 0 END", so the nesting is balanced at any depth.
            for (size_t i = 0; i < depth; ++i) e += "CASE WHEN a > 1 THEN ";
            e += "1";
            for (size_t i = 0; i < depth; ++i) e += " ELSE 0 END";
            return "SELECT " + e + " FROM t";
          }
        }
      }
      case 9: {  // a long chain of one operator
        // From 200 to 3199 copies of the operator, hence one more operand "a" than operators.
        const size_t n = 200 + Pick(3000);
        std::string e = "a";
        static const std::vector<std::string> kOps = {" + ", " AND ", " OR ", " || ", " * ", " = "};
        const std::string& op = kOps[Pick(kOps.size())];
        for (size_t i = 0; i < n; ++i) e += op + "a";
        return "SELECT " + e + " FROM t";
      }
      case 10:  // a keyword or symbol put in
        // Inserted at any position from the front to after the last token.
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(Pick(tokens.size() + 1)), kWords[Pick(kWords.size())]);
        return Join(tokens);
      default:  // a token replaced
        // The default branch also handles Pick returning 11; with no tokens the statement comes
        // back re-joined, that is, empty.
        if (!tokens.empty()) tokens[Pick(tokens.size())] = kWords[Pick(kWords.size())];
        return Join(tokens);
    }
  }

  // Seeded in the constructor and used for every choice, including the nested choices inside
  // Mutate.
  std::mt19937 FRandom;
};

// The statement, shortened for a failure message.
inline std::string ShortForMessage(const std::string& s) {
  std::string out;
  // Only the first 300 bytes are kept; bytes below 0x20 and 0x7f become '?'. Bytes at or above
  // 0x80 pass through unchanged.
  for (char ch : s.substr(0, 300)) out += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ? '?' : ch;
  // For example, a 70002-byte statement prints as its first 300 characters and then "... (70002
  // bytes)".
  if (s.size() > 300) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

}  // namespace orb::test
