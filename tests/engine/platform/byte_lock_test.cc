/*
 * Tests byte-range locking on TPlatformFile through two handles, a_ and b_, on one file in one
 * process, and through a child process driven by LockChild. The tests cover conflicts between
 * handles of the same process and each handle's registry of held ranges, where relocking is
 * refused and unlocking must match a held range exactly. Further tests check that probes take no
 * lock and exercise the OtherLockEnd and TestLockExcept queries. The remaining tests cover release
 * on close and on process kill, refusal of invalid ranges, and offsets beyond 32 bits.
 */
#include "engine/platform/byte_lock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/platform/file.h"
#include "tests/engine/platform/platform_test_util.h"

namespace orb {
namespace {

using testing::LockChild;
using testing::ScratchDir;

// Each test gets a fresh file, opened twice read/write with no sharing restriction, so locks are
// the only thing that separates the two handles.
class ByteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(FPath) << "some data";
    ASSERT_TRUE(a_.Open(FPath, FileAccess::kReadWrite, FileShare::kDenyNone, FileDisposition::kOpenExisting).Ok());
    ASSERT_TRUE(b_.Open(FPath, FileAccess::kReadWrite, FileShare::kDenyNone, FileDisposition::kOpenExisting).Ok());
  }

  // TestLock counts the handle's own locks, while IsLockedByOther does not (shown at 494 and 495).
  // A failing status is recorded as a non-fatal failure, and the helper then returns false.
  static bool Locked(TPlatformFile& f, int64_t offset, int64_t length) {
    bool locked = false;
    EXPECT_TRUE(f.TestLock(offset, length, &locked).Ok());
    return locked;
  }
  static bool LockedByOther(TPlatformFile& f, int64_t offset, int64_t length) {
    bool locked = false;
    EXPECT_TRUE(f.IsLockedByOther(offset, length, &locked).Ok());
    return locked;
  }

  ScratchDir FDir;
  // This initializer uses FDir, so FDir must stay declared before FPath.
  std::string FPath = FDir.File("locks.bin");
  TPlatformFile a_, b_;
};

TEST_F(ByteLockTest, TwoOpenFilesOfOneProcessConflict) {
  // a_ holds bytes 10 to 14: bytes 10, 12 and 14 conflict, while 9 and 15 lie just outside the
  // range.
  ASSERT_TRUE(a_.Lock(10, 5).Ok());
  for (int64_t offset : {10, 12, 14}) {
    PlatformStatus s = b_.Lock(offset, 1);
    EXPECT_TRUE(s.IsLockConflict()) << offset << ": " << s.Text();
  }
  EXPECT_TRUE(b_.Lock(5, 10).IsLockConflict());  // partial overlap
  EXPECT_TRUE(b_.Lock(15, 1).Ok());
  EXPECT_TRUE(b_.Lock(9, 1).Ok());

  EXPECT_TRUE(Locked(b_, 10, 1));
  EXPECT_TRUE(LockedByOther(b_, 14, 1));
  EXPECT_TRUE(Locked(a_, 10, 1));          // its own lock counts for the probe
  EXPECT_FALSE(LockedByOther(a_, 10, 5));  // but is nobody else's
  // HoldsLock is true for a range that only overlaps a held one: 12 to 111 meets 10 to 14.
  EXPECT_TRUE(a_.HoldsLock(12, 100));
  EXPECT_FALSE(b_.HoldsLock(10, 5));
  EXPECT_FALSE(Locked(a_, 16, 100));
}

TEST_F(ByteLockTest, RegistryRefusesRelockAndUnheldUnlock) {
  ASSERT_TRUE(a_.Lock(100, 10).Ok());
  // The same handle cannot relock overlapping bytes: 109 to 113 and 95 to 100 each meet 100 to
  // 109.
  EXPECT_TRUE(a_.Lock(100, 10).IsLockConflict());
  EXPECT_TRUE(a_.Lock(109, 5).IsLockConflict());
  EXPECT_TRUE(a_.Lock(95, 6).IsLockConflict());
  EXPECT_TRUE(a_.Lock(110, 1).Ok());  // adjacent is fine
  EXPECT_TRUE(a_.Lock(99, 1).Ok());

  // An unlock must name a range exactly as this handle locked it; anything else gives ENOLCK.
  EXPECT_EQ(a_.Unlock(200, 1).Code(), ENOLCK);
  EXPECT_EQ(a_.Unlock(100, 5).Code(), ENOLCK);  // not as it was locked
  EXPECT_EQ(b_.Unlock(100, 10).Code(), ENOLCK);  // another file's lock
  EXPECT_TRUE(b_.Lock(100, 1).IsLockConflict());

  ASSERT_TRUE(a_.Unlock(100, 10).Ok());
  EXPECT_EQ(a_.Unlock(100, 10).Code(), ENOLCK);
  // Unlocking one range leaves its neighbours held.
  EXPECT_TRUE(b_.Lock(110, 1).IsLockConflict());
  EXPECT_TRUE(b_.Lock(99, 1).IsLockConflict());
  // With 100 to 109 free again, b_ can take that exact range while a_ still holds 99 and 110.
  ASSERT_TRUE(b_.Lock(100, 10).Ok());
  EXPECT_TRUE(a_.Lock(105, 1).IsLockConflict());
}

TEST_F(ByteLockTest, ProbeTakesNoLock) {
  // Probing a free range leaves it free for everyone.
  EXPECT_FALSE(Locked(b_, 50, 10));
  EXPECT_FALSE(b_.HoldsLock(50, 10));
  ASSERT_TRUE(a_.Lock(50, 10).Ok());
  // Probing a held range does not disturb the holder.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Locked(b_, 55, 1));
  TPlatformFile c;
  ASSERT_TRUE(c.Open(FPath, FileAccess::kReadWrite, FileShare::kDenyNone, FileDisposition::kOpenExisting).Ok());
  EXPECT_TRUE(c.Lock(50, 1).IsLockConflict());
  ASSERT_TRUE(a_.Unlock(50, 10).Ok());
  EXPECT_FALSE(Locked(b_, 50, 10));
  EXPECT_TRUE(b_.Lock(50, 10).Ok());
}

// The end of another file's lock at a byte covers the bytes it locked one
// by one (a run of reserved page numbers), and its own locks never count.
TEST_F(ByteLockTest, OtherLockEndSpansARunLockedByteByByte) {
  // Bytes base to base+9 and base+12 are locked one at a time, which leaves a gap at base+10 and
  // base+11.
  const int64_t base = int64_t{1} << 61;
  for (int64_t i = 0; i < 10; ++i) ASSERT_TRUE(a_.Lock(base + i, 1).Ok());
  ASSERT_TRUE(a_.Lock(base + 12, 1).Ok());
  int64_t end = -1;
  // Example: the run from base+3 continues through base+9, so the end is base+10. A free byte
  // returns itself, and a_ returns the start because its own locks do not count.
  ASSERT_TRUE(b_.OtherLockEnd(base + 3, &end).Ok());
  EXPECT_EQ(end, base + 10);
  ASSERT_TRUE(b_.OtherLockEnd(base + 10, &end).Ok());
  EXPECT_EQ(end, base + 10);  // free
  ASSERT_TRUE(b_.OtherLockEnd(base + 12, &end).Ok());
  EXPECT_EQ(end, base + 13);
  ASSERT_TRUE(a_.OtherLockEnd(base + 3, &end).Ok());
  EXPECT_EQ(end, base + 3);  // its own
  ASSERT_TRUE(a_.Unlock(base + 5, 1).Ok());
  ASSERT_TRUE(b_.OtherLockEnd(base + 3, &end).Ok());
  // Unlocking base+5 splits the run, so the end from base+3 becomes base+5.
  EXPECT_EQ(end, base + 5);
}

// The probe around a held byte sees every other lock in the range, this
// file's other locks included, and never the held byte itself.
TEST_F(ByteLockTest, ProbeAroundAHeldByte) {
  auto except = [](TPlatformFile& f, int64_t offset, int64_t length, int64_t held) {
    bool locked = false;
    PlatformStatus s = f.TestLockExcept(offset, length, held, &locked);
    EXPECT_TRUE(s.Ok()) << s.Text();
    return locked;
  };
  ASSERT_TRUE(a_.Lock(20, 1).Ok());
  // Range 16 to 23 with only byte 20 held, and the held byte alone, both probe as free.
  EXPECT_FALSE(except(a_, 16, 8, 20));
  EXPECT_FALSE(except(a_, 20, 1, 20));
  // Another file's lock on either side, at the range's ends.
  for (int64_t other : {16, 19, 21, 23}) {
    SCOPED_TRACE(other);
    ASSERT_TRUE(b_.Lock(other, 1).Ok());
    EXPECT_TRUE(except(a_, 16, 8, 20));
    ASSERT_TRUE(b_.Unlock(other, 1).Ok());
  }
  // A lock of another process.
  LockChild child({FPath, "none", "lock", "22", "1"});
  ASSERT_EQ(child.ReadUntilReady()[1], "lock ok");
  EXPECT_TRUE(except(a_, 16, 8, 20));
  // The child locks byte 22; range 16 to 21 (length 6) does not reach it.
  EXPECT_FALSE(except(a_, 16, 6, 20));
  child.Release();
  // This file's own other locks count, as for TestLock.
  for (int64_t own : {17, 22}) {
    SCOPED_TRACE(own);
    ASSERT_TRUE(a_.Lock(own, 1).Ok());
    EXPECT_TRUE(except(a_, 16, 8, 20));
    ASSERT_TRUE(a_.Unlock(own, 1).Ok());
  }
  // The byte has to be held, alone, inside the range.
  bool locked = false;
  // Byte 21 is not held by a_, and b_ holds nothing, so both give ENOLCK; a held byte outside the
  // range gives EINVAL; byte 40 held as part of 40 to 41 is not held alone, which gives ENOLCK.
  EXPECT_EQ(a_.TestLockExcept(16, 8, 21, &locked).Code(), ENOLCK);
  EXPECT_EQ(b_.TestLockExcept(16, 8, 20, &locked).Code(), ENOLCK);
  EXPECT_EQ(a_.TestLockExcept(21, 8, 20, &locked).Code(), EINVAL);
  ASSERT_TRUE(a_.Lock(40, 2).Ok());
  EXPECT_EQ(a_.TestLockExcept(36, 8, 40, &locked).Code(), ENOLCK);
}

TEST_F(ByteLockTest, CloseReleasesEverything) {
  ASSERT_TRUE(a_.Lock(0, 1).Ok());
  ASSERT_TRUE(a_.Lock(1000, 3).Ok());
  ASSERT_TRUE(a_.Close().Ok());
  EXPECT_FALSE(Locked(b_, 0, 2000));
  EXPECT_TRUE(b_.Lock(0, 1).Ok());
  EXPECT_TRUE(b_.Lock(1000, 3).Ok());
  // Reopened, the object starts with an empty registry.
  ASSERT_TRUE(a_.Open(FPath, FileAccess::kReadWrite, FileShare::kDenyNone, FileDisposition::kOpenExisting).Ok());
  EXPECT_FALSE(a_.HoldsLock(0, 2000));
  EXPECT_EQ(a_.Unlock(0, 1).Code(), ENOLCK);
}

TEST_F(ByteLockTest, RangesOutsideTheLockableAreaAreRefused) {
  struct Case {
    int64_t offset, length;
  };
  const Case bad[] = {{0, 0}, {5, -1}, {-1, 1}, {kShareSentinelOffset, 1}, {kShareSentinelOffset - 1, 2},
                      {INT64_MAX, 1}};
  for (const Case& c : bad) {
    SCOPED_TRACE(::testing::Message() << c.offset << "," << c.length);
    EXPECT_EQ(a_.Lock(c.offset, c.length).Code(), EINVAL);
    EXPECT_EQ(a_.Unlock(c.offset, c.length).Code(), EINVAL);
    bool locked;
    EXPECT_EQ(a_.TestLock(c.offset, c.length, &locked).Code(), EINVAL);
  }
  EXPECT_TRUE(a_.Lock(kShareSentinelOffset - 1, 1).Ok());
  TPlatformFile closed;
  // A handle that was never opened gives EBADF.
  EXPECT_EQ(closed.Lock(0, 1).Code(), EBADF);
}

TEST_F(ByteLockTest, LocksPastFourGigabytes) {
  // far is 2^32 + 17; byte 17 staying free shows that offsets are not cut to their low 32 bits.
  const int64_t far = (int64_t{1} << 32) + 17;
  ASSERT_TRUE(a_.Lock(far, 2).Ok());
  EXPECT_TRUE(b_.Lock(far + 1, 1).IsLockConflict());
  EXPECT_TRUE(b_.Lock(17, 1).Ok());  // the same low 32 bits
  EXPECT_TRUE(Locked(b_, far, 1));
}

TEST_F(ByteLockTest, ReadOnlyAccessStillLocks) {
  TPlatformFile r;
  ASSERT_TRUE(r.Open(FPath, FileAccess::kRead, FileShare::kDenyNone, FileDisposition::kOpenExisting).Ok());
  ASSERT_TRUE(r.Lock(7, 1).Ok());
  EXPECT_TRUE(a_.Lock(7, 1).IsLockConflict());
}

TEST_F(ByteLockTest, LocksOfAnotherProcess) {
  // Arguments are the path, a sharing mode, then commands; the child answers each one with a line
  // and finishes with "ready".
  LockChild child({FPath, "none", "lock", "100", "10", "lock", "300", "1"});
  std::vector<std::string> lines = child.ReadUntilReady();
  ASSERT_EQ(lines, (std::vector<std::string>{"open ok", "lock ok", "lock ok", "ready"}));

  EXPECT_TRUE(a_.Lock(105, 1).IsLockConflict());
  EXPECT_TRUE(a_.Lock(300, 1).IsLockConflict());
  EXPECT_TRUE(Locked(a_, 109, 1));
  EXPECT_TRUE(LockedByOther(a_, 90, 20));
  // Bytes 110 to 299 lie between the child's two locks.
  EXPECT_FALSE(Locked(a_, 110, 190));
  EXPECT_TRUE(a_.Lock(110, 1).Ok());

  child.Release();
  EXPECT_FALSE(Locked(b_, 100, 10));
  EXPECT_TRUE(b_.Lock(100, 10).Ok());
  EXPECT_TRUE(b_.Lock(300, 1).Ok());
}

TEST_F(ByteLockTest, LocksOfAKilledProcessAreReleased) {
  LockChild child({FPath, "none", "lock", "0", "4"});
  ASSERT_EQ(child.ReadUntilReady()[1], "lock ok");
  EXPECT_TRUE(a_.Lock(2, 1).IsLockConflict());
  // The locks disappear once the child is killed, without any unlock.
  child.Kill();
  EXPECT_TRUE(a_.Lock(2, 1).Ok());
}

TEST_F(ByteLockTest, OtherProcessSeesLocksOfThisOne) {
  ASSERT_TRUE(a_.Lock(20, 5).Ok());
  // Byte 24 is inside a_'s range 20 to 24, byte 22 is busy, byte 25 is just past the end, and 0 to
  // 19 is free.
  LockChild child({FPath, "none", "probe", "24", "1", "lock", "22", "1", "lock", "25", "1", "probe", "0", "20"});
  EXPECT_EQ(child.ReadUntilReady(),
            (std::vector<std::string>{"open ok", "probe locked", "lock busy", "lock ok", "probe free", "ready"}));
  child.Release();
}

}  // namespace
}  // namespace orb
