// The accessor messaging library's concrete message: typed fields by index.
#include <cstring>
#include <utility>

#include "engine.h"

namespace qor::platform::tolvik {
namespace {

// The field at `index`, or nullptr when there is none.
const Message::Field* fieldAt(const std::vector<Message::Field>& fields, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= fields.size()) {
    return nullptr;
  }
  return &fields[static_cast<std::size_t>(index)];
}

}  // namespace

Message::Message(int id, std::vector<Field> fields) : mId(id), mFields(std::move(fields)) {}

int Message::GetId() {
  return mId;
}

int Message::GetInt(int field) {
  const Field* value = fieldAt(mFields, field);
  // std::get_if matches the exact kind without converting, so a field holding true reads as 0
  // here, not as 1.
  const int* number = value != nullptr ? std::get_if<int>(value) : nullptr;
  return number != nullptr ? *number : 0;
}

bool Message::GetBool(int field) {
  const Field* value = fieldAt(mFields, field);
  const bool* flag = value != nullptr ? std::get_if<bool>(value) : nullptr;
  return flag != nullptr && *flag;
}

std::vector<int> Message::GetByteArray(int field, int& length) {
  // Set before the early return, so an absent field or one of another kind reports 0 with the
  // empty vector.
  length = 0;
  const Field* value = fieldAt(mFields, field);
  const Bytes* bytes = value != nullptr ? std::get_if<Bytes>(value) : nullptr;
  if (bytes == nullptr) {
    return {};
  }
  // Rounds up to whole ints: with 4-byte ints, 5 bytes need (5 + 3) / 4 = 2 elements. The zero
  // fill gives the 3 spare bytes a defined value.
  std::vector<int> packed((bytes->data.size() + sizeof(int) - 1) / sizeof(int), 0);
  if (!bytes->data.empty()) {
    std::memcpy(packed.data(), bytes->data.data(), bytes->data.size());
  }
  // The length counts bytes, not elements of packed. A reportedLength replaces only this number;
  // packed still holds the true data.
  length = bytes->reportedLength.value_or(static_cast<int>(bytes->data.size()));
  return packed;
}

void Message::setField(int index, Field value) {
  if (index < 0) {
    return;
  }
  const auto position = static_cast<std::size_t>(index);
  if (position >= mFields.size()) {
    // Setting field 3 of a message with one field grows it to four, leaving 1 and 2 as monostate.
    mFields.resize(position + 1);
  }
  mFields[position] = std::move(value);
}

const std::vector<Message::Field>& Message::fields() const {
  return mFields;
}

}  // namespace qor::platform::tolvik
