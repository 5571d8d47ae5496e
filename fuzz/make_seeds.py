#!/usr/bin/env python3
"""Writes the seed corpus and the dictionary of every fuzz target.

    make_seeds.py OUT_DIR [BUILD_DIR]

OUT_DIR/<target>/ gets the seeds and OUT_DIR/<target>.dict the dictionary.
Text seeds come from the test suite's statements, expressions and COPY
rows; the binary seeds (database files, packed BLOBs, PPM blocks) are
written by the targets themselves (ORB_FUZZ_WRITE_SEEDS), so BUILD_DIR must
hold them. Each target's seeds stay far below 1 MiB.
"""

import ast
import hashlib
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_SEED = 2048  # bytes; longer literals are skipped


def read(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return f.read()


def c_strings(text, callers):
    """The C++ string literals passed first to one of `callers`, or opening a
    case table row when callers contains "{"."""
    out = []
    pattern = r'(?:%s)\(?\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)' % "|".join(re.escape(c) for c in callers)
    for m in re.finditer(pattern, text):
        pieces = re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(1))
        try:
            s = "".join(ast.literal_eval('"' + p + '"') for p in pieces)
        except (ValueError, SyntaxError):
            continue
        if s and len(s.encode("utf-8")) <= MAX_SEED:
            out.append(s)
    return out


def sources(folder):
    folder_path = os.path.join(ROOT, folder)
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder_path)) if n.endswith((".cc", ".h"))]


def write_seeds(out_dir, target, seeds):
    d = os.path.join(out_dir, target)
    os.makedirs(d, exist_ok=True)
    seen = set()
    for seed in seeds:
        data = seed if isinstance(seed, bytes) else seed.encode("utf-8")
        name = hashlib.sha1(data).hexdigest()
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    return len(seen)


def dict_entry(word):
    data = word.encode("utf-8") if isinstance(word, str) else word
    text = "".join(
        chr(b) if 32 <= b < 127 and chr(b) not in '"\\' else "\\x%02X" % b for b in data)
    return '"%s"\n' % text


def write_dict(out_dir, target, words):
    with open(os.path.join(out_dir, target + ".dict"), "w", encoding="ascii") as f:
        for w in sorted(set(words)):
            f.write(dict_entry(w))


def engine_words():
    """Reserved words, function and type names the parser knows."""
    words = set()
    for rel in sources("engine/expr") + sources("engine/sql"):
        words.update(re.findall(r'u"([A-Z][A-Z_]{1,})"', read(rel)))
    return words


def sql_seeds():
    seeds = []
    for rel in sources("tests/engine/sql") + ["tests/support/sql_mutator.h"]:
        seeds += c_strings(read(rel), ["Run", "Query", "CodeOf", "ExecuteScript(std::string_view", "      "])
    golden = os.path.join(ROOT, "tests/tools/golden/sql_select.sql")
    if os.path.exists(golden):
        seeds += [s.strip() for s in read("tests/tools/golden/sql_select.sql").split(";") if s.strip()]
    # Statements over the tables the target prepares (t, u on disk, m in memory).
    seeds += [
        "SELECT * FROM t WHERE a > 1 ORDER BY b DESC",
        "SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 0",
        "SELECT * FROM t INNER JOIN u ON t.a = u.k",
        "SELECT * FROM MEMORY m WHERE b LIKE 'a%'",
        "INSERT INTO t (a, b, d) SELECT a, b, c FROM MEMORY m",
        "UPDATE t SET d = d || 'x', h = NULL WHERE id < 3",
        "START TRANSACTION; DELETE FROM u; ROLLBACK",
        "ALTER TABLE t ADD (z INTEGER DEFAULT 5); SELECT z FROM t",
        "CREATE INDEX ux ON u (w); SELECT * FROM u WHERE w > 10",
        "SELECT * INTO MEMORY q FROM t; SELECT COUNT(*) FROM MEMORY q",
    ]
    return [s for s in seeds if any(k in s.upper() for k in ("SELECT", "INSERT", "UPDATE", "DELETE", "CREATE",
                                                             "ALTER", "DROP", "RENAME", "TRUNCATE", "COMMIT",
                                                             "ROLLBACK", "START"))]


def expression_seeds():
    seeds = []
    for rel in sources("tests/engine/expr"):
        for s in c_strings(read(rel), ["{", "Eval", "EvalText", "EvalTyped", "CodeOf", "ParseForCondition(u"]):
            # The first byte picks the entry point: condition, filter or default value.
            seeds += ["0" + s, "1" + s]
    # Expressions over the fields of the target's record.
    for s in ["SI + SM * I", "L - 1", "UPPER(S) || WS", "CH LIKE 'a%'", "DT + 1 > CURRENT_DATE",
              "EXTRACT(HOUR FROM TS)", "CU * 2", "B AND NB IS NULL", "SUBSTRING(WS FROM 2 FOR 3)",
              "CAST(X AS INTEGER)", "TM - 1000", "SUM(I) + COUNT(*)", "COALESCE(NI, NF, D)"]:
        seeds += ["0" + s, "2" + s, "3" + s]
    return seeds


def copy_text_seeds():
    seeds = c_strings(read("tests/tools/copy_text_test.cc"), ["ParseCopyRow(", "CopyTextToValue(", "{"])
    seeds += [
        "abc\t\xc3\xa9\tx\ty\t-128\t32767\t-2147483648\t9223372036854775807\t255\t65535\t4294967295\t1.5\t"
        "-0.25\t1e300\t2024-02-29\t23:59:59.999\t2024-02-29 12:00:00\t\\\\x4142\tmemo\twide\tt\t12.3456\t\\\\x00ff\t\\\\x01",
        "\\N\t\\N\t\\N\t\\N\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0001-01-01\t00:00:00\t9999-12-31 23:59:59\t\\N",
        "a\\tb\\nc\\\\d\\101\\x41\\v\\f\\b\\r\r\n\\.\n",
    ]
    return seeds


def copy_text_words():
    return ["\\N", "\\\\x", "\\t", "\\n", "\\r", "\\\\", "\\b", "\\f", "\\v", "\\0", "\\x", "\t", "\n", "\r\n",
            "true", "false", "yes", "no", "on", "off", "-", "1e308", "NaN", "inf", "2024-02-29", "23:59:59.999",
            "9999-12-31 23:59:59", "0001-01-01", "\xc3\xa9", "\xe4\xb8\xad", "9223372036854775808", "4294967296"]


def target_seeds(build_dir, target, out_dir):
    """Seeds a target writes itself."""
    exe = os.path.join(build_dir, "fuzz", "fuzz_" + target)
    d = os.path.join(out_dir, target)
    env = dict(os.environ, ORB_FUZZ_WRITE_SEEDS=d)
    subprocess.run([exe], env=env, check=True, stdout=subprocess.DEVNULL)
    return len(os.listdir(d))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    build_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build-fuzz")
    os.makedirs(out_dir, exist_ok=True)
    words = engine_words()
    counts = {
        "sql": write_seeds(out_dir, "sql", sql_seeds()),
        "expression": write_seeds(out_dir, "expression", expression_seeds()),
        "copy_text": write_seeds(out_dir, "copy_text", copy_text_seeds()),
    }
    write_dict(out_dir, "sql", words | {";", "(", ")", ",", "'", "||", "<>", ">=", "<=", ":p", "MEMORY", "t", "u",
                                         "m", "a", "b", "d", "h", "i", "k", "v", "w", "id"})
    write_dict(out_dir, "expression", words | {"SI", "SM", "I", "L", "BY", "W", "CA", "AI", "SG", "D", "X", "CU",
                                                "B", "DT", "TM", "TS", "S", "CH", "WS", "WC", "E", "NI", "NS", "ND",
                                                "NF", "NB", "'", "||", "<>", "%", "_"})
    write_dict(out_dir, "copy_text", copy_text_words())
    # Codec magic: the PPM tags, a zlib header, a bzip2 stream and block start.
    codec_words = [b"\x92", b"\x91", b"\x90", b"\x78\x9c", b"\x78\xda", b"BZh9", b"BZh1", b"1AY&SY", b"\x17rE8P\x90",
                   b"\xff\xff\xff\x7f", b"\x00\x00\x00\x80", b"\x14\x00\x00\x00"]
    write_dict(out_dir, "blob_stream", codec_words)
    write_dict(out_dir, "ppm_codec", codec_words)
    # Database files: the header signature, page sizes and boundary
    # integers (little-endian), and the codec magic of compressed memos.
    file_words = [b"0RBELLE-DATABASE", b"\x00\x10\x00\x00", b"\x00\x20\x00\x00", b"\x00\x40\x00\x00",
                  b"\xff\xff\xff\xff", b"\x00\x00\x00\x00", b"\x01\x00\x00\x00"] + codec_words
    write_dict(out_dir, "open_and_read", file_words)
    for target in ("open_and_read", "blob_stream", "ppm_codec"):
        counts[target] = target_seeds(build_dir, target, out_dir)
    for target, n in counts.items():
        print("%-14s %4d seeds" % (target, n))


if __name__ == "__main__":
    main()
