/*
 * Turns raw fuzz bytes into numbers, byte arrays and message fields, all through one read position
 * that only moves forward. Wider values are built from single bytes, so the order of calls decides
 * where each byte lands. A message gets its full field count even when the input runs out: the
 * remaining fields read kind 0 and become absent.
 */
#include "fuzz_input.h"

#include <algorithm>

namespace zelk::fuzz {

std::uint8_t FuzzInput::byte() {
  return empty() ? 0 : mData[mPosition++];
}

std::uint16_t FuzzInput::uint16() {
  // Read in its own statement because the operands of | have no fixed order; bytes 34 12 give
  // 0x1234.
  const std::uint16_t low = byte();
  return static_cast<std::uint16_t>(low | byte() << 8);
}

std::int32_t FuzzInput::int32() {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Widened to unsigned first: a byte of 0x80 or more shifted by 24 would not fit an int.
    value |= static_cast<std::uint32_t>(byte()) << shift;
  }
  return static_cast<std::int32_t>(value);
}

std::vector<std::uint8_t> FuzzInput::bytes(std::size_t count) {
  const std::size_t available = std::min(count, mSize - std::min(mPosition, mSize));
  std::vector<std::uint8_t> taken(mData + mPosition, mData + mPosition + available);
  mPosition += available;
  return taken;
}

namespace {

Message::Bytes readByteArray(FuzzInput& input) {
  Message::Bytes array;
  array.data = input.bytes(input.uint16());
  const int trueLength = static_cast<int>(array.data.size());
  switch (input.byte() % 3) {
    case 1:
      // With 3 bytes read, a next byte of 0xFF reports 2 and 0x80 reports -125.
      array.reportedLength = trueLength + static_cast<std::int8_t>(input.byte());
      break;
    case 2:
      array.reportedLength = input.int32();
      break;
    default:
      break;
  }
  return array;
}

}  // namespace

Message::Field readField(FuzzInput& input) {
  const std::uint8_t kind = input.byte();
  switch (kind % 4) {
    case 1:
      return (kind & 4) != 0;
    case 2:
      return static_cast<int>(input.int32());
    case 3:
      return readByteArray(input);
    default:
      return std::monostate{};
  }
}

std::shared_ptr<Message> readMessage(FuzzInput& input, int id, int fieldCount) {
  std::vector<Message::Field> fields;
  fields.reserve(static_cast<std::size_t>(fieldCount));
  for (int field = 0; field < fieldCount; ++field) {
    fields.push_back(readField(input));
  }
  return std::make_shared<Message>(id, std::move(fields));
}

}  // namespace zelk::fuzz
