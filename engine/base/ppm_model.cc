/*
 * Codes one byte at a time with a PPM context model kept in a single arena of 12-byte units, where
 * every link is a 32-bit offset from FBase. EncodeSymbol and DecodeSymbol start at FMinContext. A
 * context with several symbols codes by cumulative frequency, and a one-symbol context codes a
 * binary probability taken from FBinSumm. On an escape, both mask the symbols already seen and
 * follow Suffix links, taking escape frequencies from SEE cells. After a hit, the
 * Update1/Update1First/Update2/UpdateBin paths raise counts, call Rescale past kMaxFreq, and then
 * move on through NextContext or UpdateModel, which adds the symbol to escaped contexts and builds
 * new contexts through CreateSuccessors. Memory comes from a size-class allocator with free lists
 * and glueing, and any allocation failure or text overrun calls RestartModel at the same symbol in
 * both coders.
 */
#include "engine/base/ppm_model.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace orb {

namespace {

// One Context or two States per unit, as the static_assert in the constructor checks; the 256 root
// states take 128 units.
constexpr unsigned kUnitSize = 12;
// Any frequency above this makes Rescale halve the context's counts.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// Scale of binary probabilities, 1 << 14 = 16384, the value a certain hit would approach.
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);

// Initial escape frequency of a context grown from a binary one, by the
// binary context's escape probability.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Initial escape probabilities of binary contexts, by the parent's size.
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

constexpr uint32_t UnitsToBytes(unsigned nu) { return nu * kUnitSize; }

uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t Load16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Adaptation step of a binary probability, about prob / 128 rounded: prob 8000 gives (8000 + 32)
// >> 7 = 62.
unsigned GetMean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// One symbol of a context: 6 bytes, byte members only so that a context's
// single state may overlay its frequency sum and stats reference.
//   [0] symbol  [1] frequency  [2..5] successor: 0 none, below the units
//   area a position in the text copy, else a context
struct PpmModel::State {
  uint8_t Symbol;
  uint8_t Freq;
  // Bytes rather than a uint32_t, so the struct has no 4-byte alignment and stays 6 bytes.
  uint8_t Successor[4];

  uint32_t GetSuccessor() const { return Load32(Successor); }
  void SetSuccessor(uint32_t v) { Store32(Successor, v); }
};

// One context: 12 bytes (one unit). With one symbol its state lives in
// bytes 2..7 instead of SummFreq and Stats.
struct PpmModel::Context {
  // 1 marks a binary context whose state overlays SummFreq and Stats; the root holds all 256
  // symbols.
  uint16_t NumStats;
  // Sum of the state frequencies plus the escape share; after a restart the root has 256 states of
  // 1 and a sum of 257.
  uint16_t SummFreq;
  uint32_t Stats;
  // Next shorter context; 0 only at the root.
  uint32_t Suffix;
};


void PpmModel::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

PpmModel::Context* PpmModel::Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(FBase + ref); }

PpmModel::State* PpmModel::Stats(const Context* c) const { return reinterpret_cast<State*>(FBase + c->Stats); }

// Bytes 2..7 cover SummFreq and Stats but leave Suffix intact.
PpmModel::State* PpmModel::OneState(Context* c) { return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(c) + 2); }

PpmModel::PpmModel(int max_order, size_t memory_bytes) : FMaxOrder(max_order) {
  static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);
  // Whole units; zeroed, so the text copy reads the same in both coders
  // even where it was never written.
  FSize = static_cast<uint32_t>(memory_bytes / kUnitSize * kUnitSize);
  // One unit more than FSize is allocated and zeroed.
  FMemory.reset(static_cast<uint8_t*>(std::calloc(FSize + kUnitSize, 1)));
  if (!FMemory) throw std::bad_alloc();
  // Offset 0 stays unused: a zero reference means "none".
  FBase = FMemory.get();

  // Builds 38 size classes: 1-4 units in steps of 1, then 6-12 by 2, 15-24 by 3 and 28-128 by 4.
  // FUnits2Indx maps nu-1 to the smallest class that holds nu units, so 5 units map to class 4 of
  // 6 units.
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      FUnits2Indx[k++] = static_cast<uint8_t>(i);
    } while (--step);
    FIndx2Units[i] = static_cast<uint8_t>(k);
  }
  // Column offset of a binary context by its parent's symbol count: 1 symbol gives 0, 2 give 2,
  // 3-11 give 4, 12 or more give 6.
  FNS2BSIndx[0] = 0 << 1;
  FNS2BSIndx[1] = 1 << 1;
  std::memset(FNS2BSIndx + 2, 2 << 1, 9);
  std::memset(FNS2BSIndx + 11, 3 << 1, 256 - 11);
  // SEE row by unmasked symbols minus one: 0, 1, 2, then rows one wider each time (3 once, 4
  // twice, 5 three times...), so index 255 lands on row 24, the last of FSee.
  unsigned i = 0;
  for (; i < 3; ++i) FNS2Indx[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, step = 1; i < 256; ++i) {
    FNS2Indx[i] = static_cast<uint8_t>(m);
    if (--step == 0) step = (++m) - 2;
  }
  // Symbols from 0x40 up give flag 8, an offset into the SEE and binary columns.
  std::memset(FHB2Flag, 0, 0x40);
  std::memset(FHB2Flag + 0x40, 8, 0x100 - 0x40);
  RestartModel();
}

PpmModel::~PpmModel() = default;

// ---- Unit allocator ----
// The arena: [text copy | free | units for states and contexts (growing up
// from FUnitsStart to FLoUnit) | free | contexts (growing down to FHiUnit)].
// Freed state vectors go to free lists by size class; glueing merges
// adjacent free blocks when a size class runs dry.

void PpmModel::InsertNode(void* node, unsigned indx) {
  Store32(node, FFreeList[indx]);
  FFreeList[indx] = Ref(node);
}

// The caller must have checked that the list is not empty.
void* PpmModel::RemoveNode(unsigned indx) {
  uint8_t* node = Ptr(FFreeList[indx]);
  FFreeList[indx] = Load32(node);
  return node;
}

// Frees the units after the first I2U(new_indx). A remainder with no exact class is split into the
// next smaller class plus a piece of nu-k units at index nu-k-1; for example, 128 units cut to 1
// leave 127, which becomes 124 plus 3.
void PpmModel::SplitBlock(void* ptr, unsigned old_indx, unsigned new_indx) {
  const unsigned nu = I2U(old_indx) - I2U(new_indx);
  uint8_t* p = static_cast<uint8_t*>(ptr) + UnitsToBytes(I2U(new_indx));
  unsigned i = U2I(nu);
  if (I2U(i) != nu) {
    const unsigned k = I2U(--i);
    InsertNode(p + UnitsToBytes(k), nu - k - 1);
  }
  InsertNode(p, i);
}

// A free block while glueing: [0..1] stamp (0 free, 1 guard; a state or a
// context has a non-zero first 16 bits there), [2..3] units, [4..7] next.
void PpmModel::GlueFreeBlocks() {
  // After a glue, 255 failed class searches may take units below FUnitsStart before the next glue.
  FGlueCount = 255;
  // A guard stamp, so merging never runs into the unlisted gap between FLoUnit and FHiUnit.
  if (FLoUnit != FHiUnit) Store16(FLoUnit, 1);

  // Moves every free list into one chain linked at bytes 4..7, with each block stamped free and
  // sized by its class; the old link is read before it is overwritten.
  uint32_t n = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    const uint16_t nu = FIndx2Units[i];
    uint32_t next = FFreeList[i];
    FFreeList[i] = 0;
    while (next != 0) {
      uint8_t* node = Ptr(next);
      const uint32_t here = next;
      next = Load32(node);
      Store16(node, 0);
      Store16(node + 2, nu);
      Store32(node + 4, n);
      n = here;
    }
  }
  // Each block absorbs the free blocks that follow it in memory while the total stays below
  // 0x10000. Absorbed blocks get size 0 and are unlinked when the walk reaches them.
  uint32_t head = n;
  uint32_t* prev_link = &head;
  uint8_t* prev_node = nullptr;
  while (n != 0) {
    uint8_t* node = Ptr(n);
    uint32_t nu = Load16(node + 2);
    const uint32_t next = Load32(node + 4);
    if (nu == 0) {
      if (prev_node) {
        Store32(prev_node + 4, next);
      } else {
        *prev_link = next;
      }
      n = next;
      continue;
    }
    prev_node = node;
    for (;;) {
      uint8_t* node2 = node + UnitsToBytes(nu);
      nu += Load16(node2 + 2);
      if (Load16(node2) != 0 || nu >= 0x10000) break;
      Store16(node + 2, static_cast<uint16_t>(nu));
      Store16(node2 + 2, 0);
    }
    n = next;
  }
  // Hands merged blocks back to the lists in 128-unit pieces plus a remainder split as in
  // SplitBlock: 301 units give 128, 128, 44 and 1.
  for (n = head; n != 0;) {
    uint8_t* node = Ptr(n);
    unsigned nu = Load16(node + 2);
    n = Load32(node + 4);
    if (nu == 0) continue;
    for (; nu > 128; nu -= 128, node += UnitsToBytes(128)) InsertNode(node, kNumIndexes - 1);
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
      const unsigned k = I2U(--i);
      InsertNode(node + UnitsToBytes(k), nu - k - 1);
    }
    InsertNode(node, i);
  }
}

// Order of fallbacks: glue when the counter is spent and retry the exact class; else split the
// smallest larger free block; else take units downward from FUnitsStart, but only while strictly
// more than the request remains above the text.
void* PpmModel::AllocUnitsRare(unsigned indx) {
  if (FGlueCount == 0) {
    GlueFreeBlocks();
    if (FFreeList[indx] != 0) return RemoveNode(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      const uint32_t num_bytes = UnitsToBytes(I2U(indx));
      --FGlueCount;
      if (static_cast<uint32_t>(FUnitsStart - FText) > num_bytes) {
        FUnitsStart -= num_bytes;
        return FUnitsStart;
      }
      return nullptr;
    }
  } while (FFreeList[i] == 0);
  void* block = RemoveNode(i);
  SplitBlock(block, i, indx);
  return block;
}

// The exact free list first, then the gap shared with contexts growing down from FHiUnit, then the
// rare path; null only from the rare path.
void* PpmModel::AllocUnits(unsigned indx) {
  if (FFreeList[indx] != 0) return RemoveNode(indx);
  const uint32_t num_bytes = UnitsToBytes(I2U(indx));
  if (static_cast<uint32_t>(FHiUnit - FLoUnit) >= num_bytes) {
    void* p = FLoUnit;
    FLoUnit += num_bytes;
    return p;
  }
  return AllocUnitsRare(indx);
}

// ---- Model ----

void PpmModel::RestartModel() {
  std::memset(FFreeList, 0, sizeof(FFreeList));
  FText = FBase + 4;  // references into the text are never 0
  FHiUnit = FBase + FSize;
  FLoUnit = FUnitsStart = FHiUnit - FSize / 8 / kUnitSize * 7 * kUnitSize;
  FGlueCount = 0;

  // FOrderFall rises on each escape and falls in UpdateModel; at 0 new successors become real
  // contexts at once instead of text positions.
  FOrderFall = static_cast<unsigned>(FMaxOrder);
  // Starts negative, as in order 6 giving -7; BinSumm reads its sign bit (uint32 >> 26 & 0x20) as
  // column offset 32.
  FRunLength = FInitRL = -(FMaxOrder < 12 ? FMaxOrder : 12) - 1;
  FPrevSuccess = 0;

  // The root context takes the top unit, and its 256 states take the first 128 units of the units
  // area.
  FHiUnit -= kUnitSize;
  Context* mc = reinterpret_cast<Context*>(FHiUnit);
  State* s = reinterpret_cast<State*>(FLoUnit);
  FLoUnit += UnitsToBytes(256 / 2);
  FMaxContext = FMinContext = mc;
  FFoundState = s;
  mc->NumStats = 256;
  mc->SummFreq = 256 + 1;
  mc->Stats = Ref(s);
  mc->Suffix = 0;
  for (unsigned i = 0; i < 256; ++i, ++s) {
    s->Symbol = static_cast<uint8_t>(i);
    s->Freq = 1;
    s->SetSuccessor(0);
  }
  // Each row i (binary frequency i+1) gets eight start values repeated over its 64 columns, each
  // kBinScale less a share that shrinks as the row grows.
  for (unsigned i = 0; i < 128; ++i) {
    for (unsigned k = 0; k < 8; ++k) {
      const uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) FBinSumm[i][k + m] = val;
    }
  }
  // Cell rows start with an escape estimate of Summ >> Shift = 5i + 10: 10 for row 0, 130 for row
  // 24.
  for (unsigned i = 0; i < 25; ++i) {
    const unsigned summ = (5 * i + 10) << (kPeriodBits - 4);
    for (unsigned k = 0; k < 16; ++k) {
      FSee[i][k].Summ = static_cast<uint16_t>(summ);
      FSee[i][k].Shift = kPeriodBits - 4;
      FSee[i][k].Count = 4;
    }
  }
  // Used for 256-symbol contexts; a Shift of kPeriodBits keeps UpdateSee from changing it.
  FDummySee.Summ = 0;
  FDummySee.Shift = kPeriodBits;
  FDummySee.Count = 64;
}

// Called when the found state's successor points into the text copy: makes
// real contexts for that string, from the shortest missing order up, and
// links them from the states that lead there. Null when memory runs out.
PpmModel::Context* PpmModel::CreateSuccessors() {
  Context* c = FMinContext;
  uint32_t up_branch = FFoundState->GetSuccessor();
  State* ps[kPpmModelMaxOrder + 1];
  unsigned num_ps = 0;
  // ps collects the states whose successor still points at text and must be relinked to a new
  // context.
  if (FOrderFall != 0) ps[num_ps++] = FFoundState;
  const uint8_t symbol = FFoundState->Symbol;
  // The symbol's state is searched without bound, so every suffix must already hold it. The walk
  // stops at the first state whose successor is not this text position: that is the real context
  // to build on.
  while (c->Suffix != 0) {
    c = Ctx(c->Suffix);
    State* s;
    if (c->NumStats != 1) {
      for (s = Stats(c); s->Symbol != symbol; ++s) {
      }
    } else {
      s = OneState(c);
    }
    const uint32_t successor = s->GetSuccessor();
    if (successor != up_branch) {
      c = Ctx(successor);
      if (num_ps == 0) return c;
      break;
    }
    ps[num_ps++] = s;
  }
  if (num_ps == 0) return c;

  // The byte after the matched string in the text becomes the one symbol of each new context,
  // whose successor is the next text position.
  const uint8_t new_symbol = *Ptr(up_branch);
  ++up_branch;
  uint8_t new_freq;
  // Inherited start frequency: cf = 3 with s0 = 20 - 4 - 3 = 13 gives 1 + (15 > 13) = 2; cf = 10
  // with s0 = 5 gives 1 + (24 / 10 + 1) = 4.
  if (c->NumStats == 1) {
    new_freq = OneState(c)->Freq;
  } else {
    State* s;
    for (s = Stats(c); s->Symbol != new_symbol; ++s) {
    }
    const uint32_t cf = static_cast<uint32_t>(s->Freq) - 1;
    const uint32_t s0 = static_cast<uint32_t>(c->SummFreq) - c->NumStats - cf;
    new_freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : (2 * cf + s0 - 1) / (2 * s0) + 1));
  }
  // Builds binary contexts from the shortest missing order upward, each one's Suffix being the
  // previous; units come from the top gap, then class 0, then the rare path.
  do {
    Context* c1;
    if (FHiUnit != FLoUnit) {
      FHiUnit -= kUnitSize;
      c1 = reinterpret_cast<Context*>(FHiUnit);
    } else if (FFreeList[0] != 0) {
      c1 = static_cast<Context*>(RemoveNode(0));
    } else {
      c1 = static_cast<Context*>(AllocUnitsRare(0));
      if (c1 == nullptr) return nullptr;
    }
    c1->NumStats = 1;
    State* one = OneState(c1);
    one->Symbol = new_symbol;
    one->Freq = new_freq;
    one->SetSuccessor(up_branch);
    c1->Suffix = Ref(c);
    ps[--num_ps]->SetSuccessor(Ref(c1));
    c = c1;
  } while (num_ps != 0);
  return c;
}

void PpmModel::UpdateModel() {
  State* fs = FFoundState;
  const uint8_t symbol = fs->Symbol;
  // Only a symbol still below 31 gains in the shorter context: +1 up to 32 if binary, else +2
  // below 115, with one swap toward the front.
  if (fs->Freq < kMaxFreq / 4 && FMinContext->Suffix != 0) {
    // The symbol also gains in the next shorter context.
    Context* c = Ctx(FMinContext->Suffix);
    if (c->NumStats == 1) {
      State* s = OneState(c);
      if (s->Freq < 32) ++s->Freq;
    } else {
      State* s = Stats(c);
      if (s->Symbol != symbol) {
        do {
          ++s;
        } while (s->Symbol != symbol);
        if (s[0].Freq >= s[-1].Freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->Freq < kMaxFreq - 9) {
        s->Freq = static_cast<uint8_t>(s->Freq + 2);
        c->SummFreq = static_cast<uint16_t>(c->SummFreq + 2);
      }
    }
  }

  // At full order there is no text pointer to extend, so real contexts are made now.
  if (FOrderFall == 0) {
    Context* cs = CreateSuccessors();
    if (cs == nullptr) {
      RestartModel();
      return;
    }
    FMinContext = FMaxContext = cs;
    fs->SetSuccessor(Ref(cs));
    return;
  }

  *FText++ = symbol;
  // The text copy ends where the units area begins; reaching it forces a restart.
  if (FText >= FUnitsStart) {
    RestartModel();
    return;
  }
  // Text references lie below FUnitsStart and contexts above it, so a successor no greater than
  // Ref(FText) still points at text.
  uint32_t max_successor = Ref(FText);
  uint32_t min_successor = fs->GetSuccessor();
  if (min_successor != 0) {
    if (min_successor <= max_successor) {
      Context* cs = CreateSuccessors();
      if (cs == nullptr) {
        RestartModel();
        return;
      }
      min_successor = Ref(cs);
    }
    if (--FOrderFall == 0) {
      max_successor = min_successor;
      if (FMaxContext != FMinContext) --FText;
    }
  } else {
    fs->SetSuccessor(max_successor);
    min_successor = Ref(FMinContext);
  }

  // If the symbol was found without escaping, no shorter context needs it.
  Context* mc = FMinContext;
  Context* c = FMaxContext;
  FMaxContext = FMinContext = Ctx(min_successor);
  if (c == mc) return;

  // Add the symbol to every context escaped from, with a frequency
  // inherited from the context that coded it.
  const unsigned ns = mc->NumStats;
  // s0 is the coding context's mass beyond one count per symbol, leaving out the found symbol's
  // extra count.
  const unsigned fs_freq = fs->Freq;
  const unsigned s0 = mc->SummFreq - ns - (fs_freq - 1);
  // Visits each escaped context, from FMaxContext down to the coding context.
  do {
    const unsigned ns1 = c->NumStats;
    uint32_t sum;
    if (ns1 != 1) {
      // Two states fill a unit, so an even count means the array is full; it moves only when the
      // new count needs a larger class.
      if ((ns1 & 1) == 0) {
        const unsigned old_nu = ns1 >> 1;
        const unsigned i = U2I(old_nu);
        if (i != U2I(old_nu + 1)) {
          void* ptr = AllocUnits(i + 1);
          if (ptr == nullptr) {
            RestartModel();
            return;
          }
          void* old_ptr = Stats(c);
          std::memcpy(ptr, old_ptr, UnitsToBytes(old_nu));
          InsertNode(old_ptr, i);
          c->Stats = Ref(ptr);
        }
      }
      sum = c->SummFreq;
      // Small contexts next to large ones get +1, or +3 when much smaller and still sparse.
      sum += static_cast<uint32_t>((2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sum <= 8 * ns1)));
    } else {
      // A binary context gets a one-unit array; its state's count is doubled up to 29 and capped
      // at 120 from 30 on. FInitEsc, from the last binary miss, seeds the escape.
      State* s = static_cast<State*>(AllocUnits(0));
      if (s == nullptr) {
        RestartModel();
        return;
      }
      State* one = OneState(c);
      unsigned freq = one->Freq;
      *s = *one;
      c->Stats = Ref(s);
      freq = freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4;
      s->Freq = static_cast<uint8_t>(freq);
      sum = freq + FInitEsc + (ns > 3);
    }
    State* s = Stats(c) + ns1;
    // New frequency by ratio: fs_freq 2, sum 10, s0 20 give cf 64 and sf 30, so 1 + 1 + 0 = 2 with
    // sum + 3.
    uint32_t cf = 2 * (sum + 6) * fs_freq;
    const uint32_t sf = s0 + sum;
    s->Symbol = symbol;
    c->NumStats = static_cast<uint16_t>(ns1 + 1);
    s->SetSuccessor(max_successor);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      sum += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      sum += cf;
    }
    c->SummFreq = static_cast<uint16_t>(sum);
    s->Freq = static_cast<uint8_t>(cf);
    c = Ctx(c->Suffix);
  } while (c != mc);
}

// Halves the frequencies of the current context, keeping them sorted;
// symbols that fall to 0 leave a maximum-order context.
void PpmModel::Rescale() {
  State* stats = Stats(FMinContext);
  State* s = FFoundState;
  // Moves the found state to the front, shifting the others down.
  if (s != stats) {
    const State tmp = *s;
    do {
      s[0] = s[-1];
    } while (--s != stats);
    *s = tmp;
  }
  unsigned sum_freq = s->Freq;
  unsigned esc_freq = FMinContext->SummFreq - sum_freq;
  // Outside full order the adder keeps every halved count at least 1; at full order a count of 1
  // falls to 0 and is dropped. The first state also gets +4 before halving.
  const unsigned adder = FOrderFall != 0;
  sum_freq = (sum_freq + 4 + adder) >> 1;
  unsigned i = FMinContext->NumStats - 1u;
  s->Freq = static_cast<uint8_t>(sum_freq);
  // Insertion sort keeps the states in descending frequency.
  do {
    unsigned freq = (++s)->Freq;
    esc_freq -= freq;
    freq = (freq + adder) >> 1;
    sum_freq += freq;
    s->Freq = static_cast<uint8_t>(freq);
    if (freq > s[-1].Freq) {
      const State tmp = *s;
      State* s1 = s;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);

  // Zero states sit at the end; each one removed adds 1 to the escape.
  if (s->Freq == 0) {
    i = 0;
    do {
      ++i;
    } while ((--s)->Freq == 0);
    esc_freq += i;
    Context* mc = FMinContext;
    const unsigned num_stats = mc->NumStats;
    const unsigned num_stats_new = num_stats - i;
    mc->NumStats = static_cast<uint16_t>(num_stats_new);
    const unsigned n0 = (num_stats + 1) >> 1;
    // With one symbol left the context becomes binary: its count and the escape are halved
    // together until the escape is at most 1, and the array is freed.
    if (num_stats_new == 1) {
      unsigned freq = stats->Freq;
      do {
        esc_freq >>= 1;
        freq = (freq + 1) >> 1;
      } while (esc_freq > 1);
      State* one = OneState(mc);
      *one = *stats;
      one->Freq = static_cast<uint8_t>(freq);
      FFoundState = one;
      InsertNode(stats, U2I(n0));
      return;
    }
    // The array moves to an exact free block when its class shrinks, else it is split in place.
    const unsigned n1 = (num_stats_new + 1) >> 1;
    if (n0 != n1) {
      const unsigned i0 = U2I(n0);
      const unsigned i1 = U2I(n1);
      if (i0 != i1) {
        if (FFreeList[i1] != 0) {
          void* ptr = RemoveNode(i1);
          std::memcpy(ptr, stats, UnitsToBytes(n1));
          InsertNode(stats, i0);
          mc->Stats = Ref(ptr);
        } else {
          SplitBlock(stats, i0, i1);
        }
      }
    }
  }
  // Escape halved rounding up: 7 becomes 4.
  FMinContext->SummFreq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  FFoundState = Stats(FMinContext);
}

// The escape frequency of the current context (after `num_masked` symbols
// were excluded) from its SEE cell.
PpmModel::See* PpmModel::MakeEscFreq(unsigned num_masked, uint32_t* esc_freq) {
  const Context* mc = FMinContext;
  const unsigned num_stats = mc->NumStats;
  if (num_stats == 256) {
    *esc_freq = 1;
    return &FDummySee;
  }
  const unsigned non_masked = num_stats - num_masked;
  // Columns: +1 when fewer unmasked symbols than the parent has beyond this context, +2 for a
  // sparse sum, +4 when most symbols are masked, +8 from FHiBitsFlag.
  See* see = &FSee[FNS2Indx[non_masked - 1]]
                  [(non_masked < static_cast<unsigned>(Ctx(mc->Suffix)->NumStats) - num_stats) +
                   2 * static_cast<unsigned>(mc->SummFreq < 11 * num_stats) +
                   4 * static_cast<unsigned>(num_masked > non_masked) + FHiBitsFlag];
  // Summ 80 with Shift 3 gives 10 and leaves 70; the result is at least 1.
  const unsigned summ = see->Summ;
  const unsigned r = summ >> see->Shift;
  see->Summ = static_cast<uint16_t>(summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

// A SEE cell that predicted well adapts more slowly from then on.
void PpmModel::UpdateSee(See* see) {
  // Doubling Summ while Shift rises keeps the estimate, but halves later steps; Count restarts at
  // 3 << old Shift, so Shift 3 gives 24.
  if (see->Shift < kPeriodBits && --see->Count == 0) {
    see->Summ = static_cast<uint16_t>(see->Summ << 1);
    see->Count = static_cast<uint8_t>(3 << see->Shift++);
  }
}

uint16_t* PpmModel::BinSumm() {
  State* one = OneState(FMinContext);
  // FFoundState is still the previous symbol here.
  FHiBitsFlag = FHB2Flag[FFoundState->Symbol];
  // The row is frequency - 1 (at most 127 since UpdateBin caps at 128); the column adds 1 + 6 + 8
  // + 16 + 32 at most, which is 63.
  return &FBinSumm[one->Freq - 1u][FPrevSuccess + FNS2BSIndx[Ctx(FMinContext->Suffix)->NumStats - 1u] + FHiBitsFlag +
                                   2u * FHB2Flag[one->Symbol] + ((static_cast<uint32_t>(FRunLength) >> 26) & 0x20)];
}

void PpmModel::NextContext() {
  Context* c = Ctx(FFoundState->GetSuccessor());
  // Only a successor above FText is a real context; 0 and text references both lie below it.
  if (FOrderFall == 0 && reinterpret_cast<uint8_t*>(c) > FText) {
    FMaxContext = FMinContext = c;
  } else {
    UpdateModel();
  }
}

void PpmModel::Update1() {
  State* s = FFoundState;
  // +4, with one swap forward when it passes its neighbour; Rescale runs only after such a swap.
  const unsigned freq = s->Freq + 4u;
  FMinContext->SummFreq = static_cast<uint16_t>(FMinContext->SummFreq + 4);
  s->Freq = static_cast<uint8_t>(freq);
  if (freq > s[-1].Freq) {
    std::swap(s[0], s[-1]);
    FFoundState = --s;
    if (freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmModel::Update1First() {
  State* s = FFoundState;
  Context* mc = FMinContext;
  const unsigned freq = s->Freq;
  const unsigned summ_freq = mc->SummFreq;
  // A hit on the front state holding more than half of the sum counts as a success and extends the
  // run.
  FPrevSuccess = 2 * freq > summ_freq;
  FRunLength = static_cast<int32_t>(static_cast<uint32_t>(FRunLength) + FPrevSuccess);
  mc->SummFreq = static_cast<uint16_t>(summ_freq + 4);
  s->Freq = static_cast<uint8_t>(freq + 4);
  if (freq + 4 > kMaxFreq) Rescale();
  NextContext();
}

void PpmModel::Update2() {
  State* s = FFoundState;
  const unsigned freq = s->Freq + 4u;
  // After an escape the run restarts, and UpdateModel must add the symbol to the escaped contexts.
  FRunLength = FInitRL;
  FMinContext->SummFreq = static_cast<uint16_t>(FMinContext->SummFreq + 4);
  s->Freq = static_cast<uint8_t>(freq);
  if (freq > kMaxFreq) Rescale();
  UpdateModel();
}

void PpmModel::UpdateBin() {
  const unsigned freq = FFoundState->Freq;
  // Capped at 128 so BinSumm's row stays below 128.
  FFoundState->Freq = static_cast<uint8_t>(freq + (freq < 128));
  FPrevSuccess = 1;
  FRunLength = static_cast<int32_t>(static_cast<uint32_t>(FRunLength) + 1);
  NextContext();
}

void PpmModel::EncodeSymbol(PpmRangeEncoder& rc, uint8_t symbol) {
  if (FMinContext->NumStats != 1) {
    State* s = Stats(FMinContext);
    // The front state codes as [0, freq) and the rest cumulatively; an escape is [sum, SummFreq).
    if (s->Symbol == symbol) {
      rc.Encode(0, s->Freq, FMinContext->SummFreq);
      FFoundState = s;
      Update1First();
      return;
    }
    FPrevSuccess = 0;
    uint32_t sum = s->Freq;
    unsigned i = FMinContext->NumStats - 1u;
    do {
      if ((++s)->Symbol == symbol) {
        rc.Encode(sum, s->Freq, FMinContext->SummFreq);
        FFoundState = s;
        Update1();
        return;
      }
      sum += s->Freq;
    } while (--i);
    FHiBitsFlag = FHB2Flag[FFoundState->Symbol];
    std::memset(FMask, 0xFF, sizeof(FMask));
    FMask[s->Symbol] = 0;
    i = FMinContext->NumStats - 1u;
    do {
      FMask[(--s)->Symbol] = 0;
    } while (--i);
    rc.Encode(sum, FMinContext->SummFreq - sum, FMinContext->SummFreq);
  } else {
    uint16_t* prob = BinSumm();
    State* s = OneState(FMinContext);
    if (s->Symbol == symbol) {
      // Bit 0 is a hit; the probability moves 128 - mean toward kBinScale, or loses mean on a
      // miss. prob >> 10 then picks one of the 16 kExpEscape entries.
      rc.EncodeBit0(*prob);
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - GetMean(*prob));
      FFoundState = s;
      UpdateBin();
      return;
    }
    rc.EncodeBit1(*prob);
    *prob = static_cast<uint16_t>(*prob - GetMean(*prob));
    FInitEsc = kExpEscape[*prob >> 10];
    std::memset(FMask, 0xFF, sizeof(FMask));
    FMask[s->Symbol] = 0;
    FPrevSuccess = 0;
  }
  // Contexts whose count equals the masked count are skipped. A hit keeps summing the unmasked
  // states after it, so the total covers them all; masked states add 0 through the 0x00/0xFF mask.
  for (;;) {
    const unsigned num_masked = FMinContext->NumStats;
    do {
      ++FOrderFall;
      if (FMinContext->Suffix == 0) return;  // unreachable: order 0 holds every symbol
      FMinContext = Ctx(FMinContext->Suffix);
    } while (FMinContext->NumStats == num_masked);
    uint32_t esc_freq;
    See* see = MakeEscFreq(num_masked, &esc_freq);
    State* s = Stats(FMinContext);
    uint32_t sum = 0;
    unsigned i = FMinContext->NumStats;
    do {
      const unsigned cur = s->Symbol;
      if (cur == symbol) {
        const uint32_t low = sum;
        State* s1 = s;
        do {
          sum += s->Freq & FMask[s->Symbol];
          ++s;
        } while (--i);
        rc.Encode(low, s1->Freq, sum + esc_freq);
        UpdateSee(see);
        FFoundState = s1;
        Update2();
        return;
      }
      sum += s->Freq & FMask[cur];
      FMask[cur] = 0;
      ++s;
    } while (--i);
    rc.Encode(sum, esc_freq, sum + esc_freq);
    // On an escape the cell gains the total, and on a hit it loses the estimate in MakeEscFreq.
    see->Summ = static_cast<uint16_t>(see->Summ + sum + esc_freq);
  }
}

// Mirrors EncodeSymbol step by step, so both models stay in step and restart at the same symbol.
int PpmModel::DecodeSymbol(PpmRangeDecoder& rc) {
  if (FMinContext->NumStats != 1) {
    State* s = Stats(FMinContext);
    const uint32_t count = rc.GetFreq(FMinContext->SummFreq);
    if (rc.failed()) return -1;
    uint32_t hi = s->Freq;
    if (count < hi) {
      rc.Decode(0, s->Freq);
      FFoundState = s;
      const uint8_t symbol = s->Symbol;
      Update1First();
      return symbol;
    }
    FPrevSuccess = 0;
    unsigned i = FMinContext->NumStats - 1u;
    do {
      if ((hi += (++s)->Freq) > count) {
        rc.Decode(hi - s->Freq, s->Freq);
        FFoundState = s;
        const uint8_t symbol = s->Symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    FHiBitsFlag = FHB2Flag[FFoundState->Symbol];
    rc.Decode(hi, FMinContext->SummFreq - hi);
    std::memset(FMask, 0xFF, sizeof(FMask));
    FMask[s->Symbol] = 0;
    i = FMinContext->NumStats - 1u;
    do {
      FMask[(--s)->Symbol] = 0;
    } while (--i);
  } else {
    uint16_t* prob = BinSumm();
    if (rc.DecodeBit(*prob) == 0) {
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - GetMean(*prob));
      FFoundState = OneState(FMinContext);
      const uint8_t symbol = FFoundState->Symbol;
      UpdateBin();
      return symbol;
    }
    *prob = static_cast<uint16_t>(*prob - GetMean(*prob));
    FInitEsc = kExpEscape[*prob >> 10];
    std::memset(FMask, 0xFF, sizeof(FMask));
    FMask[OneState(FMinContext)->Symbol] = 0;
    FPrevSuccess = 0;
  }
  // Unmasked states of the current level; their sum plus the escape equals the encoder's sum +
  // esc_freq.
  State* ps[256];
  for (;;) {
    const unsigned num_masked = FMinContext->NumStats;
    do {
      ++FOrderFall;
      if (FMinContext->Suffix == 0) return -1;  // escape past order 0: damaged
      FMinContext = Ctx(FMinContext->Suffix);
    } while (FMinContext->NumStats == num_masked);
    uint32_t hi = 0;
    State* s = Stats(FMinContext);
    unsigned num = 0;
    for (unsigned i = FMinContext->NumStats; i != 0; --i, ++s) {
      if (FMask[s->Symbol] != 0) {
        hi += s->Freq;
        ps[num++] = s;
      }
    }
    uint32_t freq_sum;
    See* see = MakeEscFreq(num_masked, &freq_sum);
    freq_sum += hi;
    const uint32_t count = rc.GetFreq(freq_sum);
    if (rc.failed()) return -1;
    if (count < hi) {
      unsigned k = 0;
      // Since count < hi, the walk stops within the collected states.
      for (hi = ps[0]->Freq; hi <= count; hi += ps[++k]->Freq) {
      }
      s = ps[k];
      rc.Decode(hi - s->Freq, s->Freq);
      UpdateSee(see);
      FFoundState = s;
      const uint8_t symbol = s->Symbol;
      Update2();
      return symbol;
    }
    rc.Decode(hi, freq_sum - hi);
    see->Summ = static_cast<uint16_t>(see->Summ + freq_sum);
    // Masks this level's symbols for the next suffix, as the encoder does while summing.
    for (unsigned k = 0; k < num; ++k) FMask[ps[k]->Symbol] = 0;
  }
}

}  // namespace orb
