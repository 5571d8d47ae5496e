#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/variant.h"

namespace orb {

class TORBExprNodeParam;

// A named SQL parameter value. A statement kept parsed (sql_prepared.h)
// shares its parameters with its tokens and the nodes parsed from them:
// a value set in place is what the next run reads, without lexing or
// parsing again.
class TORBSQLParam : public TORBVariant {
 public:
  explicit TORBSQLParam(TORBBaseFieldType type = bftUnknown) : TORBVariant(type) {}
  ~TORBSQLParam();
  // The nodes are not copied: they stand for the original.
  TORBSQLParam(const TORBSQLParam& other) : TORBVariant(other.DataType()), Name(other.Name) { Assign(other, true); }
  TORBSQLParam& operator=(const TORBSQLParam&) = delete;

  // Gives every node that stands for this parameter its current value.
  void RefreshNodes() const;

  std::u16string Name;
  // Set by a parser that let the value itself, not only its type, decide
  // what it read (a table name, an alias, a TOP count, an ORDER BY item, a
  // LIKE pattern or escape, a select-list value whose size the result
  // takes): a statement kept parsed is read again when the value changes.
  mutable bool FValueUsed = false;

 private:
  friend class TORBExprNodeParam;
  // The nodes reading this parameter; each registers itself while it
  // lives.
  mutable std::vector<TORBExprNodeParam*> FNodes;
};

// The parameter values handed to the lexer; owns its items (shared with
// the tokens of a lexer that shares them).
class TORBSQLParams {
 public:
  int32_t Count() const { return static_cast<int32_t>(FParams.size()); }
  TORBSQLParam* Item(int32_t index) const { return FParams.at(static_cast<size_t>(index)).get(); }
  // The item at `index`, for a holder that shares it.
  std::shared_ptr<TORBSQLParam> Shared(int32_t index) const { return FParams.at(static_cast<size_t>(index)); }
  // Replaces (and frees) the item at `index`.
  void SetItem(int32_t index, std::unique_ptr<TORBSQLParam> param);
  // Appends a null parameter of kind bftUnknown and returns it.
  TORBSQLParam* AddCreated();
  void Clear() { FParams.clear(); }
  // Case-insensitive; null when absent.
  TORBSQLParam* GetParamByName(std::u16string_view name) const;
  // The same, shared; -1 when absent.
  int32_t IndexOfName(std::u16string_view name) const;

 private:
  std::vector<std::shared_ptr<TORBSQLParam>> FParams;
};

}  // namespace orb
