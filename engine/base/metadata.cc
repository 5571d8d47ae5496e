/*
 * Keeps named metadata objects, each with an object id and schema members, and a list class that
 * owns them through unique_ptr in a vector. Each list writes a count and then each item; it reads
 * them back by asking CreateDef for a blank item and letting that item load itself. CreateDef must
 * therefore be provided by a subclass for loading or assigning to work. Lookup by name compares
 * ANSI names byte by byte after upper-casing, and wide names are converted to ANSI first.
 */
#include "engine/base/metadata.h"

#include "engine/base/metadata_io.h"
#include "engine/base/orb_exception.h"
#include "engine/platform/codepage.h"
#include "engine/platform/text_case.h"
#include "engine/base/stream.h"

namespace orb {

namespace {

// Codes passed to the stream helpers and to RaiseORB so that each failure can be told apart.
constexpr int32_t kErrSaveNameLength = 10164;
constexpr int32_t kErrSaveName = 10165;
constexpr int32_t kErrLoadNameLength = 10166;
constexpr int32_t kErrLoadName = 10167;
constexpr int32_t kErrSaveObjectId = 10168;
constexpr int32_t kErrLoadObjectId = 10169;
constexpr int32_t kErrSaveCount = 10158;
constexpr int32_t kErrLoadCount = 10159;
constexpr int32_t kErrDuplicateName = 10424;
constexpr int32_t kErrNotOverridden = 30339;

[[noreturn]] void RaiseListIndex(int32_t index) {
  throw Exception(*TryFormat("List index out of bounds (%d)", FormatArgs{index}));
}

// The lists never hold a missing definition.
void CheckDef(const std::unique_ptr<TORBMetaObjectDef>& def) {
  if (!def) throw Exception(std::string(kMsgNilPointer));
}

}  // namespace

// Cuts the text to at most kMaxShortStringLength bytes and keeps shorter text whole.
std::string ToShortString(std::string_view ansi_text) {
  return std::string(ansi_text.substr(0, kMaxShortStringLength));
}

// The wide text is converted to ANSI first, so the limit counts the converted bytes.
std::string ToShortString(std::u16string_view text) { return ToShortString(WideToAnsi(text)); }

// TORBMetaObjectDef

void TORBMetaObjectDef::Assign(const TORBMetaObjectDef& source) {
  // The schema name and id are copied too, although the stream form carries only the name and the
  // object id.
  FName = source.FName;
  FObjectID = source.FObjectID;
  FSchemaName = source.FSchemaName;
  FSchemaID = source.FSchemaID;
}

void TORBMetaObjectDef::LoadFromStream(TStream& stream) {
  // The name length is one byte, followed by that many name bytes and a 32-bit id. All three are
  // read into locals before any member is set, so a read that throws leaves the old name and id in
  // place.
  const uint8_t length = metaio::LoadU8(stream, kErrLoadNameLength);
  std::string name = metaio::LoadBytes(stream, length, kErrLoadName);
  const int32_t object_id = metaio::LoadI32(stream, kErrLoadObjectId);
  FName = std::move(name);
  FObjectID = object_id;
}

void TORBMetaObjectDef::SaveToStream(TStream& stream) const {
  // The length goes out as one byte, matching what the loader reads.
  metaio::SaveU8(stream, static_cast<uint8_t>(FName.size()), kErrSaveNameLength);
  metaio::SaveBytes(stream, FName, kErrSaveName);
  metaio::SaveI32(stream, FObjectID, kErrSaveObjectId);
}

std::u16string TORBMetaObjectDef::GetWideName() const { return AnsiToWide(FName); }

void TORBMetaObjectDef::SetName(std::string_view ansi_name) { FName = ToShortString(ansi_name); }

void TORBMetaObjectDef::SetName(std::u16string_view name) { FName = ToShortString(name); }

// TORBMetaObjectDefs

TORBMetaObjectDef* TORBMetaObjectDefs::InternalAddCreated() {
  // AddDef returns the new index, which is used to hand back a raw pointer; the list keeps
  // ownership.
  const int32_t index = AddDef(CreateDef());
  return FDefsList[static_cast<size_t>(index)].get();
}

std::unique_ptr<TORBMetaObjectDef> TORBMetaObjectDefs::CreateDef() const {
  // The base list cannot make items. Loading, assigning and InternalAddCreated on a list whose
  // class does not override CreateDef raise kErrNotOverridden.
  RaiseORB(kErrNotOverridden, "The method '%s' is not overrided in class '%s'",
           {"InternalAddCreated", ClassName()});
}

std::unique_ptr<TORBMetaObjectDef> TORBMetaObjectDefs::LoadDef(TStream& stream) {
  std::unique_ptr<TORBMetaObjectDef> def = CreateDef();
  def->LoadFromStream(stream);
  return def;
}

void TORBMetaObjectDefs::LoadFromStream(TStream& stream) {
  // Clearing first makes a load replace the list rather than append to it. FLoadedItemCount stays
  // 0 if reading the count throws, and once read it keeps the stream's count even when a later
  // item fails to load.
  Clear();
  FLoadedItemCount = 0;
  const int32_t count = metaio::LoadCount(stream, kErrLoadCount);
  FLoadedItemCount = count;
  for (int32_t i = 0; i < count; ++i) AddDef(LoadDef(stream));
}

void TORBMetaObjectDefs::SaveToStream(TStream& stream) const {
  metaio::SaveI32(stream, GetCount(), kErrSaveCount);
  for (const auto& def : FDefsList) def->SaveToStream(stream);
}

void TORBMetaObjectDefs::Assign(const TORBMetaObjectDefs& source) {
  // Without this guard, Clear would destroy the very items the loop is about to copy.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FDefsList) {
    // Names are checked only against the items already copied. A source holding two names that are
    // equal ignoring case therefore raises partway through, leaving this list with the items
    // copied before the duplicate.
    if (GetDefNumberByName(std::string_view(def->GetName())) >= 0)
      RaiseORB(kErrDuplicateName, "Duplicate field name %s", {Ansi(def->GetName())});
    std::unique_ptr<TORBMetaObjectDef> copy = CreateDef();
    copy->Assign(*def);
    AddDef(std::move(copy));
  }
}

void TORBMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index);
  FDefsList.erase(FDefsList.begin() + index);
}

// The item is erased and then inserted at new_index in the shortened vector. With 5 items, moving
// 1 to 3 leaves it at index 3. Both indices are checked against the count before the erase, so
// new_index = count - 1 still works and inserts at the end.
void TORBMetaObjectDefs::Move(int32_t cur_index, int32_t new_index) {
  if (cur_index == new_index) return;
  CheckIndex(cur_index);
  CheckIndex(new_index);
  std::unique_ptr<TORBMetaObjectDef> def = std::move(FDefsList[static_cast<size_t>(cur_index)]);
  FDefsList.erase(FDefsList.begin() + cur_index);
  FDefsList.insert(FDefsList.begin() + new_index, std::move(def));
}

void TORBMetaObjectDefs::Clear() { FDefsList.clear(); }

void TORBMetaObjectDefs::RaiseIndexOutOfBounds(int32_t index) { RaiseListIndex(index); }

namespace {

// Equal once both are upper-cased byte by byte (as UpperCaseA does).
bool SameUpperA(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // When the raw bytes are equal, the case mapping is skipped.
    if (a[i] != b[i] && UpperCharA(static_cast<unsigned char>(a[i])) != UpperCharA(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

int32_t TORBMetaObjectDefs::GetDefNumberByName(std::string_view ansi_name) const {
  // This is a linear search that returns the first match, or -1 when no name matches.
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (SameUpperA(FDefsList[i]->GetName(), ansi_name)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TORBMetaObjectDefs::GetDefNumberByName(std::u16string_view name) const {
  // The wide name is converted to ANSI so that it is compared under the same rule as the stored
  // names.
  return GetDefNumberByName(std::string_view(WideToAnsi(name)));
}

TORBMetaObjectDef* TORBMetaObjectDefs::GetDefByName(std::string_view ansi_name) const {
  const int32_t index = GetDefNumberByName(ansi_name);
  return index < 0 ? nullptr : FDefsList[static_cast<size_t>(index)].get();
}

TORBMetaObjectDef* TORBMetaObjectDefs::GetDefByName(std::u16string_view name) const {
  return GetDefByName(std::string_view(WideToAnsi(name)));
}

// This is a linear search that returns the first item with the id, or -1 when there is none.
int32_t TORBMetaObjectDefs::GetDefNumberByObjectId(int32_t object_id) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i]->FObjectID == object_id) return static_cast<int32_t>(i);
  return -1;
}

TORBMetaObjectDef* TORBMetaObjectDefs::GetDefByObjectId(int32_t object_id) const {
  const int32_t index = GetDefNumberByObjectId(object_id);
  return index < 0 ? nullptr : FDefsList[static_cast<size_t>(index)].get();
}

int32_t TORBMetaObjectDefs::AddDef(std::unique_ptr<TORBMetaObjectDef> def) {
  // A null definition raises before the list takes ownership.
  CheckDef(def);
  FDefsList.push_back(std::move(def));
  return static_cast<int32_t>(FDefsList.size()) - 1;
}

void TORBMetaObjectDefs::InsertDef(int32_t index, std::unique_ptr<TORBMetaObjectDef> def) {
  CheckDef(def);
  // Unlike CheckIndex, this test allows index == count, which appends the item.
  if (index < 0 || index > GetCount()) RaiseListIndex(index);
  FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TORBMetaObjectDefs::SetDefAt(int32_t index, std::unique_ptr<TORBMetaObjectDef> def) {
  CheckDef(def);
  CheckIndex(index);
  // The replaced definition is destroyed here, so any pointer to it obtained earlier, for example
  // from GetDefByName, no longer refers to a live object.
  FDefsList[static_cast<size_t>(index)] = std::move(def);
}

void TORBMetaObjectDefs::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseListIndex(index);
}

}  // namespace orb
