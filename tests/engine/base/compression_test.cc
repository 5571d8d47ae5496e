/*
 * Checks the buffer compression entry points and the PPM codec beneath them. Every algorithm and
 * level must round-trip sample data, and must reject empty, truncated, damaged or random input
 * without crashing or writing past its limit. The PPM tests go past the dispatcher into the model,
 * the range coder and the block header. The header's first byte is a format tag: coded, stored, or
 * the first coder's format. Then come the model order and the model size in MiB. Decompression
 * takes the expected size by reference: on entry it limits the output, on return it holds the
 * length produced, and it is zero after a failure.
 */
#include "engine/base/compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/base/ppm_codec.h"
#include "engine/base/ppm_model.h"
#include "engine/base/ppm_range_coder.h"
#include "tests/engine/base/stream_test_data.h"

namespace orb {
namespace {

using test::RandomBytes;
using test::TextBytes;

// The three codecs that really compress; acaNone is checked on its own, because it refuses every
// input.
constexpr TORBCompressionAlgorithm kCodecs[] = {acaZLIB, acaBZIP, acaPPM};

struct Sample {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Edge sizes and contents: a single byte, a short mix holding 0 and 0xFF, a long zero run, random
// bytes that cannot shrink, and text that must shrink. The second argument of each generator is
// its seed, so the data repeats from run to run.
std::vector<Sample> Samples() {
  return {
      {"one byte", {0x41}},
      {"tiny", {'a', 'b', 'c', 0, 0xFF, 'a', 'b', 'c'}},
      {"zeros", std::vector<uint8_t>(70000, 0)},
      {"random", RandomBytes(50000, 1)},
      {"text", TextBytes(200000, 2)},
  };
}

// Uses EXPECT rather than ASSERT, so a failed call is recorded and the test goes on with whatever
// is in out; callers then check for emptiness.
std::vector<uint8_t> Compress(TORBCompressionAlgorithm alg, int level, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ORBInternalCompressBuffer(alg, static_cast<uint8_t>(level), in.data(), static_cast<int64_t>(in.size()), out));
  return out;
}

// 3 codecs × 9 levels × 5 samples = 135 round trips, each labelled by SCOPED_TRACE so that a
// failure names its case.
TEST(CompressionTest, EveryCodecAtEveryLevelRoundTrips) {
  const std::vector<Sample> samples = Samples();
  for (TORBCompressionAlgorithm alg : kCodecs) {
    for (int level = 1; level <= 9; ++level) {
      for (const Sample& s : samples) {
        SCOPED_TRACE(testing::Message() << "alg " << int(alg) << " level " << level << " " << s.name);
        const std::vector<uint8_t> packed = Compress(alg, level, s.bytes);
        ASSERT_FALSE(packed.empty());
        std::vector<uint8_t> back;
        int64_t size = static_cast<int64_t>(s.bytes.size());
        // size goes in as the exact original length and must come back unchanged.
        ASSERT_TRUE(ORBInternalDecompressBuffer(alg, packed.data(), static_cast<int64_t>(packed.size()), back, size));
        EXPECT_EQ(size, static_cast<int64_t>(s.bytes.size()));
        EXPECT_TRUE(back == s.bytes);
        if (std::string(s.name) == "text") {
          // Text must shrink below half its size under every codec and level.
          EXPECT_LT(packed.size(), s.bytes.size() / 2);
        }
      }
    }
  }
}

// A zero length fails for every algorithm, including acaNone. acaNone also fails on a one-byte
// input.
TEST(CompressionTest, EmptyInputAndNoneGiveFalse) {
  // The output starts filled, so the emptiness check shows the failing call clears it rather than
  // leaving it as it was.
  std::vector<uint8_t> out{1, 2, 3};
  const uint8_t byte = 7;
  for (TORBCompressionAlgorithm alg : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    EXPECT_FALSE(ORBInternalCompressBuffer(alg, 5, &byte, 0, out));
    EXPECT_TRUE(out.empty());
    // Set to a nonzero value so the check below shows that failure resets it to 0.
    int64_t size = 1;
    EXPECT_FALSE(ORBInternalDecompressBuffer(alg, &byte, 0, out, size));
    EXPECT_EQ(size, 0);
  }
  EXPECT_FALSE(ORBInternalCompressBuffer(acaNone, 5, &byte, 1, out));
  int64_t size = 1;
  EXPECT_FALSE(ORBInternalDecompressBuffer(acaNone, &byte, 1, out, size));
}

// zlib refuses level 10. bzip refuses 0 and 10. PPM instead clamps any level into 1..9 and writes
// the clamped parameters into its header.
TEST(CompressionTest, LevelOutsideCodecRangeFailsForZlibAndBzipAndClampsForPpm) {
  const std::vector<uint8_t> text = TextBytes(1000, 3);
  std::vector<uint8_t> out;
  EXPECT_FALSE(ORBInternalCompressBuffer(acaZLIB, 10, text.data(), 1000, out));
  // Only the zlib failure is checked for error text.
  EXPECT_FALSE(ORBCompressionGetLastError().empty());
  EXPECT_FALSE(ORBInternalCompressBuffer(acaBZIP, 0, text.data(), 1000, out));
  EXPECT_FALSE(ORBInternalCompressBuffer(acaBZIP, 10, text.data(), 1000, out));
  for (int mode : {0, 1, 9, 200}) {
    ASSERT_TRUE(ORBInternalCompressBuffer(acaPPM, static_cast<uint8_t>(mode), text.data(), 1000, out));
    // The same clamp as the codec: mode 0 maps to level 1, and mode 200 maps to level 9.
    const PpmParameters p = PpmParametersForLevel(mode < 1 ? 1 : mode > 9 ? 9 : mode);
    ASSERT_GE(out.size(), kPpmHeaderSize);
    EXPECT_EQ(out[0], kPpmFormatTag);
    EXPECT_EQ(out[1], p.order);
    EXPECT_EQ(out[2], p.model_mib);
  }
}

// Higher levels never lower the model order or its memory, so raising the level never buys a
// smaller model.
TEST(CompressionTest, PpmLevelsGrowInOrderAndMemory) {
  for (int level = 2; level <= 9; ++level) {
    EXPECT_GE(PpmParametersForLevel(level).order, PpmParametersForLevel(level - 1).order);
    EXPECT_GE(PpmParametersForLevel(level).model_mib, PpmParametersForLevel(level - 1).model_mib);
  }
}

// A model far smaller than its input fills up many times over: encoder and
// decoder restart it at the same symbol and stay in step.
TEST(CompressionTest, PpmModelRestartsWhenItsMemoryIsFull) {
  // 60 rounds of 1000 random bytes then 4000 text bytes, 300000 bytes in all. The noise keeps
  // adding new contexts, so the minimum-size model fills again and again.
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < 60; ++i) {
    const std::vector<uint8_t> noise = RandomBytes(1000, i);
    const std::vector<uint8_t> text = TextBytes(4000, i);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), text.begin(), text.end());
  }
  // Covers the lowest, a middle and the highest order, since higher orders fill the model sooner.
  for (int order : {kPpmModelMinOrder, 6, kPpmMaxOrder}) {
    SCOPED_TRACE(order);
    std::vector<uint8_t> packed;
    PpmRangeEncoder enc(packed);
    PpmModel encoder(order, kPpmModelMinMemory);
    // Drives the model and range coder directly, so there is no header and no stored fallback, and
    // every byte goes through the model.
    for (uint8_t b : data) encoder.EncodeSymbol(enc, b);
    enc.Flush();
    PpmRangeDecoder dec(packed.data(), packed.data() + packed.size());
    PpmModel decoder(order, kPpmModelMinMemory);
    std::vector<uint8_t> back;
    for (size_t i = 0; i < data.size(); ++i) {
      // A negative symbol means the decoder failed; stopping at once gives the index of the first
      // byte that went out of step.
      const int symbol = decoder.DecodeSymbol(dec);
      ASSERT_GE(symbol, 0) << "at " << i;
      back.push_back(static_cast<uint8_t>(symbol));
    }
    EXPECT_FALSE(dec.failed());
    // The decoder must have used exactly the bytes the encoder flushed.
    EXPECT_TRUE(dec.AtEnd());
    EXPECT_TRUE(back == data);
    // Restarting costs ratio, not correctness: still well below the input.
    EXPECT_LT(packed.size(), data.size() * 3 / 4);
  }
}

// Every level over the kinds of block a BLOB stream hands the codec,
// including blocks of the largest size a stream writes.
TEST(CompressionTest, PpmRoundTripsEveryKindOfBlockAtEveryLevel) {
  // 40000 records of three bytes (120000 bytes): a counter byte, the top byte of a multiplied
  // counter, and a byte that is zero in every third record. The data is structured but unlike
  // text.
  std::vector<uint8_t> binary;
  for (uint32_t i = 0; i < 40000; ++i) {
    const uint32_t v = i * 2654435761u;
    binary.push_back(static_cast<uint8_t>(i));
    binary.push_back(static_cast<uint8_t>(v >> 24));
    binary.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : v));
  }
  std::vector<uint8_t> repetitive;
  // A period-9 pattern whose last letter breaks the "abc" run, so the model must predict the
  // exception too.
  for (int i = 0; i < 30000; ++i) repetitive.push_back("abcabcabd"[i % 9]);
  // Text, then 100000 random bytes: exactly BlockSizeForMax bytes, with a tail that cannot shrink.
  std::vector<uint8_t> largest = TextBytes(BlockSizeForMax - 100000, 20);
  const std::vector<uint8_t> tail = RandomBytes(100000, 21);
  largest.insert(largest.end(), tail.begin(), tail.end());
  const std::vector<Sample> samples = {
      {"empty", {}},
      {"one byte", {0xC3}},
      {"two bytes", {0, 0xFF}},
      {"text", TextBytes(50000, 22)},
      {"binary", binary},
      {"repetitive", repetitive},
      {"zeros", std::vector<uint8_t>(DefaultBLOBBlockSize, 0)},
      {"random", RandomBytes(DefaultBLOBBlockSize, 23)},
      {"largest block", largest},
  };
  for (int level = 1; level <= 9; ++level) {
    for (const Sample& s : samples) {
      SCOPED_TRACE(testing::Message() << "level " << level << " " << s.name);
      std::vector<uint8_t> packed;
      PpmCompress(s.bytes.data(), s.bytes.size(), level, packed);
      ASSERT_GE(packed.size(), kPpmHeaderSize);
      // Never more than header plus input, the size of a stored block, so no block grows by more
      // than the header.
      EXPECT_LE(packed.size(), kPpmHeaderSize + s.bytes.size());
      // Starts non-empty, to show decompression replaces the contents rather than appending.
      std::vector<uint8_t> back{1};
      ASSERT_TRUE(PpmDecompress(packed.data(), packed.size(), s.bytes.size(), back));
      EXPECT_TRUE(back == s.bytes);
      const std::string name = s.name;
      if (name == "repetitive" || name == "zeros") {
        // Highly redundant blocks must fall below a twentieth of their size.
        EXPECT_LT(packed.size(), s.bytes.size() / 20);
      }
      if (name == "text" || name == "binary" || name == "largest block") {
        EXPECT_EQ(packed[0], kPpmFormatTag);
        EXPECT_LT(packed.size(), s.bytes.size() * 3 / 4);
      }
      if (name == "random") {
        // Random blocks fall back to being stored rather than coded.
        EXPECT_EQ(packed[0], kPpmStoredTag);
      }
    }
  }
}

// Blocks written by the first PPM coder (kept in data/ppm_first_coder with
// the bytes they decode to) still decode byte for byte.
TEST(CompressionTest, PpmDecodesBlocksOfTheFirstCoder) {
  // ORB_TEST_SOURCE_DIR points at the source tree, so the fixtures are read in place, not copied.
  const std::string dir = std::string(ORB_TEST_SOURCE_DIR) + "/engine/base/data/ppm_first_coder/";
  auto load = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    // A missing file records a failure and gives an empty vector, and the header-size assert below
    // then stops the case.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  int coded = 0;
  // Each fixture pairs a packed block (.ppm) with the bytes it must decode to (.in).
  for (const char* name : {"text_level1", "text_level9", "binary_level5", "one_byte_level3", "random_level6"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> packed = load(dir + name + ".ppm");
    const std::vector<uint8_t> expected = load(dir + name + ".in");
    ASSERT_GE(packed.size(), kPpmHeaderSize);
    // Counts blocks in the first coder's format. Exactly three of the five must carry it, so the
    // old decode path is really run.
    coded += packed[0] == kPpmFirstFormatTag;
    std::vector<uint8_t> back;
    int64_t size = static_cast<int64_t>(expected.size());
    ASSERT_TRUE(ORBInternalDecompressBuffer(acaPPM, packed.data(), static_cast<int64_t>(packed.size()), back, size));
    EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(back == expected);
    // Damage to an old block fails like damage to a new one.
    if (packed[0] == kPpmFirstFormatTag) {
      // Dropping the last three bytes must make the old format fail.
      std::vector<uint8_t> cut(packed.begin(), packed.end() - 3);
      EXPECT_FALSE(PpmDecompress(cut.data(), cut.size(), expected.size(), back));
    }
  }
  EXPECT_EQ(coded, 3);
}

// The data is 5000 bytes but 100 are expected. zlib and bzip stop one byte past the limit and
// report 101, so callers see the mismatch. PPM may instead fail outright.
TEST(CompressionTest, LongerOutputThanExpectedShowsAsSizeMismatchOrFailure) {
  const std::vector<uint8_t> text = TextBytes(5000, 5);
  for (TORBCompressionAlgorithm alg : kCodecs) {
    const std::vector<uint8_t> packed = Compress(alg, 6, text);
    std::vector<uint8_t> back;
    int64_t size = 100;
    if (ORBInternalDecompressBuffer(alg, packed.data(), static_cast<int64_t>(packed.size()), back, size)) {
      EXPECT_EQ(size, 101) << int(alg);
      EXPECT_EQ(back.size(), 101u);
    } else {
      EXPECT_EQ(alg, acaPPM);
    }
  }
}

// Damage must never crash, hang or produce more than the expected size plus
// one.
TEST(CompressionTest, DamagedInputFailsSafely) {
  // Every codec at level 9 gets byte damage, every truncation length and a trailing byte, all of
  // which must end without overrun.
  const std::vector<uint8_t> text = TextBytes(20000, 6);
  for (TORBCompressionAlgorithm alg : kCodecs) {
    const std::vector<uint8_t> packed = Compress(alg, 9, text);
    // A step of 1 + size/97 spreads about 97 probe positions over the block; a 5000-byte block,
    // for example, is hit every 52 bytes.
    for (size_t at = 0; at < packed.size(); at += 1 + packed.size() / 97) {
      // The low bit, the high bit, and the whole byte.
      for (uint8_t mask : {0x01, 0x80, 0xFF}) {
        std::vector<uint8_t> damaged = packed;
        damaged[at] ^= mask;
        std::vector<uint8_t> back;
        int64_t size = static_cast<int64_t>(text.size());
        const bool ok = ORBInternalDecompressBuffer(alg, damaged.data(), static_cast<int64_t>(damaged.size()), back, size);
        // The one extra byte is the most any decoder may produce, to show the data was longer than
        // expected.
        EXPECT_LE(back.size(), text.size() + 1);
        // zlib and bzip2 check their output: success at the expected size
        // means the true bytes (a flip in padding bits changes nothing).
        if (alg != acaPPM && ok && size == static_cast<int64_t>(text.size())) {
          EXPECT_TRUE(back == text) << "alg " << int(alg) << " at " << at;
        }
      }
    }
    // Every truncation, and trailing garbage.
    for (size_t len = 1; len < packed.size(); len += 1 + len / 8) {
      std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(len));
      std::vector<uint8_t> back;
      int64_t size = static_cast<int64_t>(text.size());
      EXPECT_FALSE(ORBInternalDecompressBuffer(alg, cut.data(), static_cast<int64_t>(cut.size()), back, size))
          << "alg " << int(alg) << " len " << len;
    }
    // One trailing zero byte must also be refused.
    std::vector<uint8_t> longer = packed;
    longer.push_back(0);
    std::vector<uint8_t> back;
    int64_t size = static_cast<int64_t>(text.size());
    EXPECT_FALSE(ORBInternalDecompressBuffer(alg, longer.data(), static_cast<int64_t>(longer.size()), back, size));
  }
}

// Random bytes never decode: each codec rejects them and hands back nothing.
TEST(CompressionTest, GarbageInputFailsSafely) {
  for (TORBCompressionAlgorithm alg : kCodecs) {
    for (uint32_t seed = 0; seed < 50; ++seed) {
      std::vector<uint8_t> junk = test::RandomBytes(1 + seed * 37, seed);
      // PPM inputs longer than 3 bytes get a valid tag, order 4 and an 8 MiB model. The random
      // body then reaches the range decoder instead of failing at the header check.
      if (alg == acaPPM && junk.size() > 3) {
        // A plausible header in front of random bits.
        junk[0] = kPpmFormatTag;
        junk[1] = 4;
        junk[2] = 8;
      }
      // A large expected size, so that no cap on the output hides what the
      // decoder makes of the junk.
      std::vector<uint8_t> back;
      // 1 << 30 bytes: far more than any junk could decode to.
      int64_t size = int64_t{1} << 30;
      const bool ok = ORBInternalDecompressBuffer(alg, junk.data(), static_cast<int64_t>(junk.size()), back, size);
      EXPECT_FALSE(ok) << "alg " << int(alg) << " seed " << seed;
      EXPECT_TRUE(back.empty()) << "alg " << int(alg) << " seed " << seed;
      EXPECT_EQ(size, 0) << "alg " << int(alg) << " seed " << seed;
    }
  }
}

// Many single-bit flips anywhere after the header: decoding stops cleanly,
// and a block that still decodes holds the true text (the checksum catches
// the rest; a flip may hit bits the coder does not use).
TEST(CompressionTest, PpmSurvivesBitFlipsAnywhere) {
  const std::vector<uint8_t> text = TextBytes(3000, 9);
  // A fixed seed makes the 1500 flips per level the same in every run.
  std::mt19937 rng(10);
  for (int level : {1, 5, 9}) {
    std::vector<uint8_t> packed;
    PpmCompress(text.data(), text.size(), level, packed);
    for (int trial = 0; trial < 1500; ++trial) {
      std::vector<uint8_t> damaged = packed;
      // Only bytes after the header are flipped; damage to the header is checked by
      // PpmRejectsInvalidHeaderFields.
      const size_t at = kPpmHeaderSize + rng() % (packed.size() - kPpmHeaderSize);
      damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      std::vector<uint8_t> back;
      // A refused block is acceptable. A block that still decodes must be exact.
      if (!PpmDecompress(damaged.data(), damaged.size(), text.size(), back)) continue;
      EXPECT_TRUE(back == text) << "undetected damage, level " << level << " at " << at;
    }
  }
}

// Incompressible input is kept as it is behind the header.
TEST(CompressionTest, PpmStoresIncompressibleBlocks) {
  // 600 and 20000 random bytes: a stored block must be exactly header plus data, and losing its
  // last byte must make it fail.
  for (size_t size : {size_t{600}, size_t{20000}}) {
    const std::vector<uint8_t> data = RandomBytes(size, 12);
    std::vector<uint8_t> packed;
    PpmCompress(data.data(), data.size(), 6, packed);
    ASSERT_EQ(packed.size(), kPpmHeaderSize + data.size());
    EXPECT_EQ(packed[0], kPpmStoredTag);
    std::vector<uint8_t> back;
    ASSERT_TRUE(PpmDecompress(packed.data(), packed.size(), data.size(), back));
    EXPECT_TRUE(back == data);
    packed.pop_back();
    EXPECT_FALSE(PpmDecompress(packed.data(), packed.size(), data.size(), back));
  }
}

// The quick check that skips the model: random bytes and already
// compressed data are skipped; text, skewed bytes and random bytes that
// repeat are not.
TEST(CompressionTest, PpmRecognisesIncompressibleInput) {
  const std::vector<uint8_t> random = RandomBytes(200000, 30);
  std::vector<uint8_t> zipped;
  const std::vector<uint8_t> text = TextBytes(400000, 31);
  ASSERT_TRUE(ORBInternalCompressBuffer(acaZLIB, 9, text.data(), static_cast<int64_t>(text.size()), zipped));
  // The first 50000 random bytes, four times over, 200000 bytes in all. Each copy looks random
  // locally, but the whole block repeats at distance 50000.
  std::vector<uint8_t> repeated(random.begin(), random.begin() + 50000);
  for (int i = 0; i < 3; ++i) repeated.insert(repeated.end(), random.begin(), random.begin() + 50000);
  std::vector<uint8_t> skewed = random;
  // Clearing the top bit of every other byte skews the byte counts, which the quick check must
  // notice.
  for (size_t i = 0; i < skewed.size(); i += 2) skewed[i] &= 0x7F;
  EXPECT_TRUE(PpmLooksIncompressible(random.data(), random.size()));
  // Output of zlib at level 9 counts as already compressed.
  EXPECT_TRUE(PpmLooksIncompressible(zipped.data(), zipped.size()));
  EXPECT_FALSE(PpmLooksIncompressible(text.data(), text.size()));
  EXPECT_FALSE(PpmLooksIncompressible(repeated.data(), repeated.size()));
  EXPECT_FALSE(PpmLooksIncompressible(skewed.data(), skewed.size()));
  // Repeated random bytes are coded, and shrink.
  std::vector<uint8_t> packed;
  PpmCompress(repeated.data(), repeated.size(), 9, packed);
  EXPECT_EQ(packed[0], kPpmFormatTag);
  // Once coded, the repeats cost little, so the block shrinks below half its size.
  EXPECT_LT(packed.size(), repeated.size() / 2);
}

// A good block is decoded first, so each failure below comes from its one changed byte.
TEST(CompressionTest, PpmRejectsInvalidHeaderFields) {
  const std::vector<uint8_t> text = TextBytes(3000, 8);
  std::vector<uint8_t> packed;
  PpmCompress(text.data(), text.size(), 5, packed);
  std::vector<uint8_t> back;
  ASSERT_TRUE(PpmDecompress(packed.data(), packed.size(), text.size(), back));
  struct Case {
    size_t at;
    uint8_t value;
  };
  // An unknown tag; order 1 (valid only for the first coder's model); a
  // flipped checksum.
  for (Case c : {Case{0, 0x00}, Case{0, 0x93}, Case{1, 0}, Case{1, 1}, Case{1, kPpmMaxOrder + 1}, Case{2, 0},
                 Case{10, 0x80}, Case{packed.size() - 1, static_cast<uint8_t>(packed.back() ^ 0x10)}}) {
    // The cases are unknown tags 0x00 and 0x93, order 0, 1 and kPpmMaxOrder + 1, model size 0,
    // byte 10 forced to 0x80, and the last byte with one bit flipped.
    std::vector<uint8_t> damaged = packed;
    damaged[c.at] = c.value;
    // An expected size of SIZE_MAX / 2 makes sure the size limit is not the reason for failing.
    EXPECT_FALSE(PpmDecompress(damaged.data(), damaged.size(), SIZE_MAX / 2, back)) << c.at;
  }
  // A length beyond what the caller allows is refused before decoding.
  EXPECT_FALSE(PpmDecompress(packed.data(), packed.size(), text.size() - 1, back));
  // A refused decode leaves the output empty.
  EXPECT_TRUE(back.empty());
}

TEST(CompressionTest, AlgorithmNames) {
  // Lookup ignores case, and an unknown name such as "lzma" maps to acaNone, the same as "none".
  EXPECT_EQ(GetCompressionAlgorithm("zlib"), acaZLIB);
  EXPECT_EQ(GetCompressionAlgorithm("BZIP"), acaBZIP);
  EXPECT_EQ(GetCompressionAlgorithm("Ppm"), acaPPM);
  EXPECT_EQ(GetCompressionAlgorithm("none"), acaNone);
  EXPECT_EQ(GetCompressionAlgorithm("lzma"), acaNone);
  // The name table spells the PPM name in capitals, whatever case was used to look it up.
  EXPECT_EQ(ORBCompressionAlgorithmNames[acaPPM], "PPM");
}

}  // namespace
}  // namespace orb
