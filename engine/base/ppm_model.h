#pragma once

// The PPM codec's context model: contexts up to a maximum order kept as a
// suffix tree in one fixed memory arena, with
//   - binary contexts (one symbol seen) coded as an adaptive bit whose
//     probability is shared by contexts of like frequency, run length and
//     neighbourhood;
//   - secondary escape estimation: in contexts with several symbols the
//     escape frequency comes from adaptive SEE cells chosen by the number
//     of symbols, the symbols excluded and the parent's size;
//   - information inheritance: a symbol added to a context, and a context
//     created for a new string, start with a frequency estimated from the
//     shorter context that predicted it;
//   - symbol exclusion after each escape.
// Contexts are created lazily: a new string first points into a copy of
// the recent text and becomes a real context only when it occurs again.
// When the arena is full the model restarts from its initial state; the
// encoder and the decoder do so at the same symbol, so a block decodes
// with exactly the memory its header names.
//
// The model does not depend on the byte order or the pointer size: the
// arena holds 32-bit offsets, and the coded form is that of the range coder.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/ppm_range_coder.h"

namespace orb {

inline constexpr int kPpmModelMinOrder = 2;
inline constexpr int kPpmModelMaxOrder = 64;
inline constexpr size_t kPpmModelMinMemory = size_t{1} << 16;
inline constexpr size_t kPpmModelMaxMemory = size_t{0xFFFFFFFF} - 64;

class PpmModel {
 public:
  // REQUIRES: kPpmModelMinOrder <= max_order <= kPpmModelMaxOrder;
  // kPpmModelMinMemory <= memory_bytes <= kPpmModelMaxMemory.
  // Allocation failure throws std::bad_alloc.
  PpmModel(int max_order, size_t memory_bytes);
  ~PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  void EncodeSymbol(PpmRangeEncoder& rc, uint8_t symbol);

  // The next symbol, or -1 when the coded data is damaged (a value outside
  // the coded total, or an escape past the order-0 context).
  int DecodeSymbol(PpmRangeDecoder& rc);

 private:
  struct State;
  struct Context;
  struct See {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
  };
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };

  // Arena references.
  uint8_t* Ptr(uint32_t ref) const { return FBase + ref; }
  uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - FBase); }
  Context* Ctx(uint32_t ref) const;
  State* Stats(const Context* c) const;
  static State* OneState(Context* c);

  // Unit allocator.
  unsigned U2I(unsigned nu) const { return FUnits2Indx[nu - 1]; }
  unsigned I2U(unsigned indx) const { return FIndx2Units[indx]; }
  void InsertNode(void* node, unsigned indx);
  void* RemoveNode(unsigned indx);
  void SplitBlock(void* ptr, unsigned old_indx, unsigned new_indx);
  void GlueFreeBlocks();
  void* AllocUnitsRare(unsigned indx);
  void* AllocUnits(unsigned indx);

  // Model.
  void RestartModel();
  Context* CreateSuccessors();
  void UpdateModel();
  void Rescale();
  static void UpdateSee(See* see);
  See* MakeEscFreq(unsigned num_masked, uint32_t* esc_freq);
  uint16_t* BinSumm();
  void NextContext();
  void Update1();
  void Update1First();
  void Update2();
  void UpdateBin();

  std::unique_ptr<uint8_t, FreeDeleter> FMemory;
  uint8_t* FBase = nullptr;
  uint32_t FSize = 0;
  int FMaxOrder;

  Context* FMinContext = nullptr;
  Context* FMaxContext = nullptr;
  State* FFoundState = nullptr;
  unsigned FOrderFall = 0;
  unsigned FInitEsc = 0;
  unsigned FPrevSuccess = 0;
  unsigned FHiBitsFlag = 0;
  int32_t FRunLength = 0;
  int32_t FInitRL = 0;

  uint8_t* FText = nullptr;
  uint8_t* FUnitsStart = nullptr;
  uint8_t* FLoUnit = nullptr;
  uint8_t* FHiUnit = nullptr;
  unsigned FGlueCount = 0;

  static constexpr int kNumIndexes = 38;
  uint8_t FIndx2Units[kNumIndexes];
  uint8_t FUnits2Indx[128];
  uint32_t FFreeList[kNumIndexes];
  uint8_t FNS2Indx[256];
  uint8_t FNS2BSIndx[256];
  uint8_t FHB2Flag[256];
  See FDummySee;
  See FSee[25][16];
  uint16_t FBinSumm[128][64];
  uint8_t FMask[256];
};

}  // namespace orb
