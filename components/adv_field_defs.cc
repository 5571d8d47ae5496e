/*
 * Converts field definitions between four forms and normalizes them: the component's advanced
 * definitions (TORBAdvFieldDefs, an owning list of TORBAdvFieldDef), the host framework's
 * TFieldDefs, and the engine's pair of field definitions plus constraint definitions. Going to the
 * engine, per-field rules (required, min/max) become separate not-null and check constraints, and
 * index definitions add more constraints. Coming back, those constraints are folded into the
 * matching field by name. AutoCorrectAdvFieldDefs coerces defaults, limits and sizes to each
 * field's base type, and CheckAdvFieldDefs runs the engine's new-field checks over the list.
 */
#include "components/adv_field_defs.h"

#include "components/field_defs.h"
#include "engine/base/orb_exception.h"
#include "engine/cursor/table_checks.h"
#include "engine/platform/codepage.h"
#include "engine/platform/text_case.h"

namespace orb {

namespace {

// Engine field names are cut to this many characters in AdvToEngineFieldDefs.
constexpr size_t kMaxFieldNameLength = 255;

// True for a null value and for a string or wide-string value whose ANSI text is empty; any other
// type is never empty, so a numeric zero counts as a value.
bool HasEmptyText(const TORBVariant& value) {
  if (value.IsNull()) return true;
  if (!IsStringFieldType(value.DataType()) && !IsWideStringFieldType(value.DataType())) return false;
  return value.AsAnsiString().empty();
}

// Null of `type` for a missing or empty value, else the value in `type`.
void CorrectValue(TORBVariant& value, TORBBaseFieldType type) {
  // An empty string becomes a null typed as `type`, so a blank limit is not cast, for example to a
  // number.
  if (HasEmptyText(value)) {
    value.Clear(type);
    return;
  }
  // bftUnknown leaves the value in whatever type it already has.
  if (type != bftUnknown && value.DataType() != type) value.Cast(type);
}

}  // namespace

// Deep copy: each item is copy-constructed into a new object. The self-check is needed because
// clearing FItems first would destroy the items being copied.
void TORBAdvFieldDefs::Assign(const TORBAdvFieldDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& item : source.FItems) FItems.push_back(std::make_unique<TORBAdvFieldDef>(*item));
}

// Items are held through unique_ptr, so the returned reference stays valid while the list grows,
// until that item is deleted or the list is cleared.
TORBAdvFieldDef& TORBAdvFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TORBAdvFieldDef>());
  return *FItems.back();
}

TORBAdvFieldDef& TORBAdvFieldDefs::Add(std::string name, TORBAdvancedFieldType data_type, int32_t size,
                                       bool required, TCompressionAlgorithm algorithm, uint8_t mode) {
  TORBAdvFieldDef& def = AddFieldDef();
  def.FName = std::move(name);
  def.FDataType = data_type;
  def.FSize = size;
  def.FRequired = required;
  def.FBLOBCompressionAlgorithm = algorithm;
  def.FBLOBCompressionMode = mode;
  return def;
}

// Removes only the first definition whose name matches as SameName compares; raises 30349 when
// none matches.
void TORBAdvFieldDefs::DeleteFieldDef(std::string_view name) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (SameName((*it)->FName, name)) {
      FItems.erase(it);
      return;
    }
  RaiseORB(30349, "Field '%s' not found", {std::string(name)});
}

// First match by SameName, or nullptr; the pointer is owned by the list.
TORBAdvFieldDef* TORBAdvFieldDefs::Find(std::string_view name) const {
  for (const auto& item : FItems)
    if (SameName(item->FName, name)) return item.get();
  return nullptr;
}

// --- conversions ---

void HostToAdvFieldDefs(const TFieldDefs& source, TORBAdvFieldDefs& dest) {
  // Rebuilds dest from scratch in source order; the compression settings take Add's defaults,
  // since the host form carries none.
  dest.Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const TFieldDef& host = source[i];
    dest.Add(host.Name(), FieldTypeToORBAdvFieldType(host.DataType()), host.Size(), host.Required());
  }
}

// The reverse of HostToAdvFieldDefs; only name, mapped type, size and required survive, and
// defaults, limits, autoinc and BLOB settings are dropped.
void AdvToHostFieldDefs(const TORBAdvFieldDefs& source, TFieldDefs& dest) {
  dest.Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TORBAdvFieldDef& def = source.Defs(i);
    dest.Add(def.FName, ORBAdvFieldTypeToFieldType(def.FDataType), def.FSize, def.FRequired);
  }
}

void AdvToEngineFieldDefs(const TORBAdvFieldDefs& source, const TORBIndexDefs& indexes, bool temporary,
                          TORBFieldDefs& fields, TORBConstraintDefs& constraints) {
  fields.Clear();
  constraints.Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TORBAdvFieldDef& adv = source.Defs(i);
    TORBFieldDef* def = fields.AddCreated();
    // A 300-character name is stored as its first 255 characters; shorter names pass unchanged.
    def->SetName(std::string_view(adv.FName).substr(0, kMaxFieldNameLength));
    def->SetFieldDefDataType(adv.FDataType, adv.FSize);
    def->FBLOBCompressionAlgorithm = static_cast<TORBCompressionAlgorithm>(adv.FBLOBCompressionAlgorithm);
    def->FBLOBCompressionMode = adv.FBLOBCompressionMode;
    // A block size of 0 or less selects DefaultBLOBBlockSize.
    def->FBLOBBlockSize = adv.FBLOBBlockSize < 1 ? DefaultBLOBBlockSize : adv.FBLOBBlockSize;
    def->FAutoincIncrement = adv.FAutoincIncrement;
    def->FAutoincInitialValue = adv.FAutoincInitialValue;
    def->FAutoincMinValue = adv.FAutoincMinValue;
    def->FAutoincMaxValue = adv.FAutoincMaxValue;
    def->FAutoincCycled = adv.FAutoincCycled;
    def->FDefaultValue = adv.FDefaultValue;
    // Called after FDefaultValue is set, since it works from that value.
    def->CreateDefaultValueExprIfNeeded();
    // Temporary tables get field definitions only: no not-null, check or index constraints.
    if (temporary) continue;
    if (adv.FRequired) constraints.AddNotNull()->SetColumnName(def->GetName());
    // One check constraint holds both limits; when only one is set, the other is copied as null.
    if (!adv.FMinValue.IsNull() || !adv.FMaxValue.IsNull()) {
      TORBConstraintDefCheck* check = constraints.AddCheck();
      check->SetColumnName(def->GetName());
      check->FMinValue = adv.FMinValue;
      check->FMaxValue = adv.FMaxValue;
    }
  }
  // Index constraints come after every field's constraints, and are skipped for temporary tables
  // like the rest.
  if (temporary) return;
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    AddConstraintForIndex(*static_cast<const TORBIndexDef*>(indexes.GetDef(i)), constraints);
}

void EngineToAdvFieldDefs(const TORBFieldDefs& fields, const TORBConstraintDefs& constraints,
                          TORBAdvFieldDefs& dest) {
  // Fields are filled first, because the constraint pass below finds its target field by name in
  // dest.
  dest.Clear();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TORBFieldDef* def = fields.GetDef(i);
    TORBAdvFieldDef& adv = dest.AddFieldDef();
    adv.FName = def->GetName();
    adv.FObjectID = def->FObjectID;
    adv.FDataType = def->FAdvancedFieldType;
    // GUID fields carry size 0 here; AutoCorrectAdvFieldDefs sets them to 38.
    adv.FSize = def->FAdvancedFieldType == aftGuid ? 0 : def->FFieldSize;
    adv.FDefaultValue = def->FDefaultValue;
    adv.FAutoincIncrement = def->FAutoincIncrement;
    adv.FAutoincInitialValue = def->FAutoincInitialValue;
    adv.FAutoincMinValue = def->FAutoincMinValue;
    adv.FAutoincMaxValue = def->FAutoincMaxValue;
    adv.FAutoincCycled = def->FAutoincCycled;
    adv.FBLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(def->FBLOBCompressionAlgorithm);
    adv.FBLOBCompressionMode = def->FBLOBCompressionMode;
    adv.FBLOBBlockSize = def->FBLOBBlockSize;
  }
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TORBConstraintDef* constraint = constraints.GetDef(i);
    switch (constraint->GetConstraintType()) {
      case ctNotNull: {
        const auto* not_null = static_cast<const TORBConstraintDefNotNull*>(constraint);
        TORBAdvFieldDef* adv = dest.Find(not_null->GetColumnName());
        // A constraint naming a field that is absent raises, reporting the column's object id
        // rather than its name.
        if (adv == nullptr) RaiseORB(30031, "Field #%d not found", {not_null->FColumnObjectID});
        adv->FRequired = true;
        break;
      }
      case ctCheck: {
        const auto* check = static_cast<const TORBConstraintDefCheck*>(constraint);
        TORBAdvFieldDef* adv = dest.Find(check->GetColumnName());
        if (adv == nullptr) RaiseORB(30032, "Field #%d not found", {check->FColumnObjectID});
        adv->FMinValue = check->FMinValue;
        adv->FMaxValue = check->FMaxValue;
        break;
      }
      case ctPK:
      case ctUnique:
        break;  // carried by the index definitions
      default:
        // Any other constraint type stops the conversion with 30039.
        RaiseORB(30039, "Not implemented yet");
    }
  }
}

void EngineToHostFieldDefs(const TORBFieldDefs& fields, const TORBConstraintDefs& constraints, TFieldDefs& dest) {
  dest.Clear();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TORBFieldDef* def = fields.GetDef(i);
    const TORBAdvancedFieldType aft = def->FAdvancedFieldType;
    const TFieldType type = ORBAdvFieldTypeToFieldType(aft);
    int32_t size = 0;
    // GUID host fields get the size 38; sizeable types keep the engine size, all others 0.
    if (type == ftGuid)
      size = 38;
    else if (IsSizebleFieldType(aft))
      size = def->FFieldSize;
    bool required = false;
    // Autoinc fields are never reported as required, even with a not-null constraint; otherwise
    // the scan stops at the first not-null constraint naming this field.
    if (!IsAutoincFieldType(aft))
      for (int32_t c = 0; c < constraints.GetCount() && !required; ++c) {
        const TORBConstraintDef* constraint = constraints.GetDef(c);
        required = constraint->GetConstraintType() == ctNotNull &&
                   SameName(static_cast<const TORBConstraintDefNotNull*>(constraint)->GetColumnName(), def->GetName());
      }
    dest.Add(def->GetName(), type, size, required);
  }
}

void AutoCorrectAdvFieldDefs(TORBAdvFieldDefs& defs) {
  for (int32_t i = 0; i < defs.Count(); ++i) {
    TORBAdvFieldDef& def = defs.Defs(i);
    const TORBBaseFieldType bft = AdvancedFieldTypeToBaseFieldType(def.FDataType);
    // A blank default becomes a typed null rather than a value to cast.
    if (HasEmptyText(def.FDefaultValue)) {
      def.FDefaultValue.Clear(bft);
    } else if (bft != bftUnknown && def.FDefaultValue.DataType() != bft) {
      // A default that does not convert is an expression the engine
      // evaluates for each new record: it stays text.
      TORBVariant cast = def.FDefaultValue;
      try {
        cast.Cast(bft);
        def.FDefaultValue = std::move(cast);
      } catch (const EORBException&) {
      }
    }
    // Limits are normalized the same way, through CorrectValue.
    CorrectValue(def.FMinValue, bft);
    CorrectValue(def.FMaxValue, bft);
    // Only string, wide-string, bytes and varbytes types keep a size; every other type is set to
    // 0.
    if (!IsStringFieldType(bft) && !IsWideStringFieldType(bft) && bft != bftBytes && bft != bftVarBytes)
      def.FSize = 0;
    // Runs after the zeroing above, so a GUID always ends with size 38 whatever its base type.
    if (def.FDataType == aftGuid) def.FSize = 38;
  }
}

// Raises at the first definition the engine's check rejects; positions are passed 1-based and
// names as UTF-8, and compression counts as enabled for any algorithm other than caNone.
void CheckAdvFieldDefs(const TORBAdvFieldDefs& defs, const std::string& table_name) {
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TORBAdvFieldDef& def = defs.Defs(i);
    CheckNewFieldDef(i + 1, AnsiToUtf8(def.FName), def.FDataType, def.FSize, def.FBLOBCompressionAlgorithm != caNone,
                     def.FBLOBCompressionMode, AnsiToUtf8(table_name));
  }
}

}  // namespace orb
