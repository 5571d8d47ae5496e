#include "engine/base/ppm_first_model.h"

#include <algorithm>
#include <array>

namespace orb {

namespace {

constexpr uint32_t kNoNode = 0xFFFFFFFFu;
constexpr uint16_t kMaxFreq = 250;  // a symbol above this halves its context

struct FirstState {
  uint8_t symbol;
  uint16_t freq;
  uint32_t successor;  // context after this symbol; 0 = none (max order)
};

struct FirstNode {
  uint32_t suffix;  // context one order shorter; kNoNode for the root
  uint32_t stats;   // first FirstState in the pool
  uint32_t sum;     // sum of the states' frequencies
  uint16_t count;   // states in use
  uint16_t capacity;
  uint8_t order;
};

// The context model shared by encoder and decoder. Contexts form a suffix
// trie: node C holds the symbols seen after the string C, each state points
// to the node of C followed by its symbol, and every node points to the node
// of its string without the first byte. A symbol present in a context is
// present in all its suffixes, so every state below the maximum order has a
// successor node.
class FirstModel {
 public:
  FirstModel(int order, size_t budget_bytes) : FMaxOrder(order), FBudget(budget_bytes) {
    const size_t per_symbol_states = static_cast<size_t>(order + 1) * 512;
    FMargin = per_symbol_states * sizeof(FirstState) + static_cast<size_t>(order + 2) * sizeof(FirstNode);
    Reset();
  }

  bool DecodeSymbol(PpmRangeDecoder& dec, uint8_t* symbol) {
    BeginSymbol();
    uint32_t ctx = FCurrent;
    while (ctx != kNoNode) {
      const FirstNode& n = FNodes[ctx];
      uint32_t cum = 0, distinct = 0;
      for (uint32_t i = 0; i < n.count; ++i) {
        const FirstState& st = FStates[n.stats + i];
        if (FExcluded[st.symbol] == FStamp) continue;
        cum += st.freq;
        ++distinct;
      }
      if (distinct > 0) {
        const uint32_t v = dec.GetFreq(cum + distinct);
        if (dec.failed()) return false;
        if (v < cum) {
          uint32_t acc = 0;
          for (uint32_t i = 0; i < n.count; ++i) {
            const FirstState& st = FStates[n.stats + i];
            if (FExcluded[st.symbol] == FStamp) continue;
            if (v < acc + st.freq) {
              dec.Decode(acc, st.freq);
              *symbol = st.symbol;
              Update(ctx, i, st.symbol);
              return !dec.failed();
            }
            acc += st.freq;
          }
          return false;  // unreachable: v < cum
        }
        dec.Decode(cum, distinct);
        if (dec.failed()) return false;
      }
      ctx = Escape(ctx);
    }
    const uint32_t v = dec.GetFreq(256 - FExcludedCount);
    if (dec.failed()) return false;
    uint32_t seen = 0;
    for (int c = 0; c < 256; ++c) {
      if (FExcluded[c] == FStamp) continue;
      if (seen == v) {
        dec.Decode(v, 1);
        *symbol = static_cast<uint8_t>(c);
        Update(kNoNode, 0, *symbol);
        return !dec.failed();
      }
      ++seen;
    }
    return false;  // unreachable: v < non-excluded count
  }

 private:
  void Reset() {
    FNodes.clear();
    FStates.clear();
    FNodes.push_back(FirstNode{kNoNode, 0, 0, 0, 0, 0});
    FCurrent = 0;
  }

  size_t UsedBytes() const { return FNodes.size() * sizeof(FirstNode) + FStates.size() * sizeof(FirstState); }

  void BeginSymbol() {
    if (UsedBytes() + FMargin > FBudget) Reset();
    if (++FStamp == 0) {
      FExcluded.fill(0);
      FStamp = 1;
    }
    FExcludedCount = 0;
    FPathLength = 0;
  }

  // Excludes the context's symbols and returns the context to try next.
  uint32_t Escape(uint32_t ctx) {
    const FirstNode& n = FNodes[ctx];
    for (uint32_t i = 0; i < n.count; ++i) {
      const uint8_t s = FStates[n.stats + i].symbol;
      if (FExcluded[s] != FStamp) {
        FExcluded[s] = FStamp;
        ++FExcludedCount;
      }
    }
    FPath[FPathLength++] = ctx;
    return n.suffix;
  }

  uint32_t NewNode(uint8_t order, uint32_t suffix) {
    FNodes.push_back(FirstNode{suffix, 0, 0, 0, 0, order});
    return static_cast<uint32_t>(FNodes.size() - 1);
  }

  void AddState(uint32_t ctx, uint8_t symbol, uint32_t successor) {
    FirstNode& n = FNodes[ctx];
    if (n.count == n.capacity) {
      const uint16_t cap = n.capacity == 0 ? 1 : static_cast<uint16_t>(std::min(n.capacity * 2, 256));
      const uint32_t at = static_cast<uint32_t>(FStates.size());
      FStates.resize(FStates.size() + cap);
      std::copy_n(FStates.begin() + n.stats, n.count, FStates.begin() + at);
      n.stats = at;
      n.capacity = cap;
    }
    FStates[n.stats + n.count] = FirstState{symbol, 1, successor};
    ++n.count;
    n.sum += 1;
  }

  void Rescale(uint32_t ctx) {
    FirstNode& n = FNodes[ctx];
    n.sum = 0;
    for (uint32_t i = 0; i < n.count; ++i) {
      FirstState& st = FStates[n.stats + i];
      st.freq = static_cast<uint16_t>((st.freq + 1) / 2);
      n.sum += st.freq;
    }
  }

  uint32_t SuccessorOf(uint32_t ctx, uint8_t symbol) const {
    const FirstNode& n = FNodes[ctx];
    for (uint32_t i = 0; i < n.count; ++i) {
      if (FStates[n.stats + i].symbol == symbol) return FStates[n.stats + i].successor;
    }
    return 0;
  }

  // `found` is the context that coded the symbol (state index `hit`), or
  // kNoNode when it was coded below order 0. Every context escaped from
  // gets the symbol, with a new successor node below the maximum order.
  void Update(uint32_t found, uint32_t hit, uint8_t symbol) {
    uint32_t lower = 0;
    if (found != kNoNode) {
      FirstNode& n = FNodes[found];
      FirstState& st = FStates[n.stats + hit];
      st.freq = static_cast<uint16_t>(st.freq + 2);
      n.sum += 2;
      lower = st.successor;
      if (st.freq > kMaxFreq) Rescale(found);
    }
    for (int j = FPathLength - 1; j >= 0; --j) {
      const uint32_t ctx = FPath[j];
      const uint8_t order = FNodes[ctx].order;
      uint32_t successor = 0;
      if (order < FMaxOrder) successor = NewNode(static_cast<uint8_t>(order + 1), order == 0 ? 0 : lower);
      AddState(ctx, symbol, successor);
      lower = successor;
    }
    const FirstNode& top = FNodes[FCurrent];
    FCurrent = top.order < FMaxOrder ? SuccessorOf(FCurrent, symbol) : SuccessorOf(top.suffix, symbol);
  }

  int FMaxOrder;
  size_t FBudget;
  size_t FMargin = 0;
  std::vector<FirstNode> FNodes;
  std::vector<FirstState> FStates;
  uint32_t FCurrent = 0;
  std::array<uint32_t, 256> FExcluded{};
  uint32_t FStamp = 0;
  uint32_t FExcludedCount = 0;
  std::array<uint32_t, kPpmFirstMaxOrder + 1> FPath{};
  int FPathLength = 0;
};

}  // namespace

bool PpmFirstModelDecode(int order, size_t budget_bytes, uint64_t length, PpmRangeDecoder& dec,
                         std::vector<uint8_t>& out) {
  FirstModel model(order, budget_bytes);
  for (uint64_t i = 0; i < length; ++i) {
    uint8_t symbol = 0;
    if (!model.DecodeSymbol(dec, &symbol)) return false;
    out.push_back(symbol);
  }
  return !dec.failed();
}

}  // namespace orb
