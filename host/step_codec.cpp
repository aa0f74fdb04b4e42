/*
 * Turns a step into a compact run of bytes and back. appendStepRecord writes the line number, one
 * byte for the kind of action and then the action's fields; decodeStepRecord reads them back in
 * the same order. A record holds no field names and no total length, so each write overload and
 * its read counterpart must agree on order and encoding, and the caller must remember where each
 * record starts. A chart step's loaded play stays an object: its record holds an index into the
 * ChartPlays list, so decoding needs the list that the writing filled.
 */
#include "host/step_codec.h"

#include <bit>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace zelk::host {
namespace {

using Field = qor::platform::tolvik::Message::Field;
using Bytes = qor::platform::tolvik::Message::Bytes;

// The kinds of a raw message's fields in their records.
enum class FieldTag : std::uint8_t { kEmpty, kInt, kFalse, kTrue, kBytes, kBytesWithLength };

// The flags of an ILS step's record.
enum IlsFlag : std::uint8_t { kInvalid = 1, kFirst = 2, kLast = 4, kHasSensors = 8 };

// Writes numbers in 7-bit groups, low group first, so that small numbers,
// the most common ones, take one byte.
class RecordWriter {
 public:
  explicit RecordWriter(std::vector<std::uint8_t>& out) : mOut(out) {}

  void unsignedNumber(std::uint64_t value) {
    // The top bit of a byte says that another group follows. 300 gives 0xAC (its low seven bits,
    // 0x2C, with the top bit set), then 300 >> 7 = 2 ends the number as 0x02.
    while (value >= 0x80) {
      mOut.push_back(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    mOut.push_back(static_cast<std::uint8_t>(value));
  }
  // Zigzag: 0, -1, 1, -2 ... become 0, 1, 2, 3 ..., small in either sign.
  void signedNumber(int value) {
    const auto wide = static_cast<std::int64_t>(value);
    // The shift by 63 gives 0 or all ones, so the XOR flips the doubled bits of negative values
    // only: -2 doubles to -4 and becomes 3. Doubling in 64 bits keeps the smallest int from
    // overflowing.
    unsignedNumber(static_cast<std::uint64_t>((wide << 1) ^ (wide >> 63)));
  }
  void byte(std::uint8_t value) { mOut.push_back(value); }
  void numbers(const std::vector<int>& values) {
    unsignedNumber(values.size());
    for (const int value : values) {
      signedNumber(value);
    }
  }
  // Two bytes each, most significant first, written in place: the bulk of a
  // measurement's record.
  void numbers(const std::vector<std::uint16_t>& values) {
    unsignedNumber(values.size());
    const std::size_t start = mOut.size();
    mOut.resize(start + 2 * values.size());
    // Taken after the resize, which may move the buffer.
    std::uint8_t* out = mOut.data() + start;
    for (const std::uint16_t value : values) {
      *out++ = static_cast<std::uint8_t>(value >> 8);
      *out++ = static_cast<std::uint8_t>(value & 0xFF);
    }
  }
  void bytes(const std::vector<std::uint8_t>& data) {
    unsignedNumber(data.size());
    mOut.insert(mOut.end(), data.begin(), data.end());
  }
  void text(const std::string& value) {
    unsignedNumber(value.size());
    mOut.insert(mOut.end(), value.begin(), value.end());
  }
  // Eight bytes, most significant first.
  void pattern(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      mOut.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }

 private:
  std::vector<std::uint8_t>& mOut;
};

// Reads what RecordWriter wrote. Records come only from RecordWriter, so a
// record that ends early is a fault of this program, not of the scenario.
class RecordReader {
 public:
  RecordReader(const std::vector<std::uint8_t>& records, std::size_t offset)
      : mRecords(records), mPosition(offset) {}

  std::uint8_t byte() {
    // The end checked is that of the whole buffer, since a record does not store its own length.
    if (mPosition >= mRecords.size()) {
      throw std::logic_error("a step record ends early");
    }
    return mRecords[mPosition++];
  }
  std::uint64_t unsignedNumber() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t group = byte();
      // The inverse of the writer's loop: 0xAC 0x02 gives 0x2C | 2 << 7 = 44 + 256 = 300.
      value |= static_cast<std::uint64_t>(group & 0x7F) << shift;
      if ((group & 0x80) == 0) {
        return value;
      }
    }
  }
  int signedNumber() {
    const std::uint64_t zigzag = unsignedNumber();
    // The lowest bit holds the sign and the rest the magnitude: 3 gives 1 ^ -1 = -2, and 4 gives 2
    // ^ 0 = 2.
    return static_cast<int>(static_cast<std::int64_t>(zigzag >> 1) ^
                            -static_cast<std::int64_t>(zigzag & 1));
  }
  template <typename Number>
  std::vector<Number> numbers() {
    // Each element takes at least one byte, so count() can limit the allocation by the bytes left;
    // for 16-bit numbers, which take two, byte() catches a shortage that remains.
    std::vector<Number> values(count());
    for (Number& value : values) {
      if constexpr (std::is_same_v<Number, int>) {
        value = signedNumber();
      } else {
        // Read in a statement of its own because the operands of | have no fixed order of
        // evaluation; two byte() calls in one expression could swap the halves.
        const std::uint8_t high = byte();
        value = static_cast<Number>(high << 8 | byte());
      }
    }
    return values;
  }
  std::vector<std::uint8_t> bytes() {
    // Must come before `begin` is computed, as reading the count moves mPosition. The check in
    // count() also keeps the range below within the buffer.
    const std::size_t size = count();
    const auto begin = mRecords.begin() + static_cast<std::ptrdiff_t>(mPosition);
    mPosition += size;
    return {begin, begin + static_cast<std::ptrdiff_t>(size)};
  }
  std::string text() {
    const auto data = bytes();
    return {data.begin(), data.end()};
  }
  std::uint64_t pattern() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      value = value << 8 | byte();
    }
    return value;
  }

 private:
  // A count, checked against what is left so that a bad record cannot ask
  // for a huge allocation.
  std::size_t count() {
    const std::uint64_t value = unsignedNumber();
    // The subtraction cannot wrap: unsignedNumber() has just read a byte within the buffer, so
    // mPosition is at most its size.
    if (value > mRecords.size() - mPosition) {
      throw std::logic_error("a step record ends early");
    }
    return static_cast<std::size_t>(value);
  }

  // Referred to, not copied: the buffer must outlive the reader and stay unchanged while it reads.
  const std::vector<std::uint8_t>& mRecords;
  std::size_t mPosition;
};

void write(const IlsStep& step, RecordWriter& out) {
  // A message that is first and last and has sensors gets 2 | 4 | 8 = 14. The flag for sensors
  // keeps a message without them distinct from one whose arrays are empty.
  out.byte(static_cast<std::uint8_t>((step.invalid ? kInvalid : 0) | (step.first ? kFirst : 0) |
                                     (step.last ? kLast : 0) | (step.sensors ? kHasSensors : 0)));
  if (step.sensors) {
    // The number of sensors is not written, because kSensorCount fixes it for the reader too; each
    // array carries its own length.
    for (const SensorNumbers& sensor : *step.sensors) {
      out.numbers(sensor.lightness);
      out.numbers(sensor.a);
      out.numbers(sensor.b);
    }
  }
}

void write(const Field& field, RecordWriter& out) {
  if (const int* number = std::get_if<int>(&field)) {
    out.byte(static_cast<std::uint8_t>(FieldTag::kInt));
    out.signedNumber(*number);
  } else if (const bool* flag = std::get_if<bool>(&field)) {
    // A bool needs no byte beyond its tag, which already holds the value.
    out.byte(static_cast<std::uint8_t>(*flag ? FieldTag::kTrue : FieldTag::kFalse));
  } else if (const Bytes* bytes = std::get_if<Bytes>(&field)) {
    out.byte(static_cast<std::uint8_t>(bytes->reportedLength ? FieldTag::kBytesWithLength
                                                             : FieldTag::kBytes));
    // The reported length is kept apart from the count that bytes() writes, so the two may differ
    // and both come back as they were.
    if (bytes->reportedLength) {
      out.signedNumber(*bytes->reportedLength);
    }
    out.bytes(bytes->data);
  } else {
    out.byte(static_cast<std::uint8_t>(FieldTag::kEmpty));
  }
}

void write(const RawMessageStep& step, RecordWriter& out) {
  out.signedNumber(step.message.id);
  out.unsignedNumber(step.message.fields.size());
  for (const Field& field : step.message.fields) {
    write(field, out);
  }
}

void write(const ComponentStateStep& step, RecordWriter& out) {
  out.signedNumber(step.component);
  out.signedNumber(step.state[0]);
  out.signedNumber(step.state[1]);
  out.numbers(step.reasons);
}

void write(const PrinterStateStep& step, RecordWriter& out) {
  out.byte(step.fail ? 1 : 0);
  out.signedNumber(step.state[0]);
  out.signedNumber(step.state[1]);
  out.numbers(step.reasons);
}

void write(const SubscribeStep& step, RecordWriter& out) {
  out.text(step.client);
}

void write(const UnsubscribeStep& step, RecordWriter& out) {
  out.text(step.client);
}

// The components of a chart step's deviations, L, a and b of each sensor.
template <typename Chart>
auto deviationComponents(Chart& step) {
  using Component = std::conditional_t<std::is_const_v<Chart>, const double*, double*>;
  // A const step yields const pointers for writing and a mutable one yields pointers to fill, so
  // both directions share one order. The pointers lead into the step and are valid only while it
  // lives.
  std::array<Component, 3 * kSensorCount> components{};
  for (std::size_t sensor = 0; sensor < step.deviations.size(); ++sensor) {
    auto& value = step.deviations[sensor];
    // Three slots per sensor: the second sensor's L, a and b are components 3, 4 and 5.
    components[3 * sensor] = &value.lightness;
    components[3 * sensor + 1] = &value.a;
    components[3 * sensor + 2] = &value.b;
  }
  return components;
}

// A chart step: its file, its patches per message, a mask of the deviation
// components that are not zero, each of those as its 64-bit pattern (so
// that it comes back exactly), and the index of its loaded chart.
void write(const ChartStep& step, RecordWriter& out, ChartPlays& charts) {
  out.text(step.file);
  out.signedNumber(step.patchesPerMessage);
  const auto components = deviationComponents(step);
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Compares the bit pattern, not the number, so that -0.0, which equals 0.0, is still written
    // and keeps its sign. With one bit per component, 3 * kSensorCount must not exceed 64.
    mask |= std::bit_cast<std::uint64_t>(*components[i]) != 0 ? std::uint64_t{1} << i : 0;
  }
  out.unsignedNumber(mask);
  for (std::size_t i = 0; i < components.size(); ++i) {
    if ((mask >> i & 1) != 0) {
      out.pattern(std::bit_cast<std::uint64_t>(*components[i]));
    }
  }
  // The list's size before the push is the index that this play is about to get: 0 for the first
  // chart step. Swapping the two lines would make each record name the place after its own.
  out.unsignedNumber(charts.size());
  charts.push_back(step.play);
}

void read(ChartStep& step, RecordReader& in, const ChartPlays& charts) {
  step.file = in.text();
  step.patchesPerMessage = in.signedNumber();
  const std::uint64_t mask = in.unsignedNumber();
  const auto components = deviationComponents(step);
  // Takes the patterns in the ascending order of bits in which they were written; a clear bit
  // consumes nothing from the record.
  for (std::size_t i = 0; i < components.size(); ++i) {
    *components[i] = (mask >> i & 1) != 0 ? std::bit_cast<double>(in.pattern()) : 0.0;
  }
  const std::uint64_t chart = in.unsignedNumber();
  if (chart >= charts.size()) {
    throw std::logic_error("a chart step record names a chart that is not there");
  }
  step.play = charts[chart];
}

// The steps whose records hold nothing but their bytes.
template <typename Action>
void write(const Action& step, RecordWriter& out, ChartPlays&) {
  // Overload resolution prefers the ChartStep function to this template, so only the other steps
  // arrive here and drop the list that they do not need.
  write(step, out);
}
template <typename Action>
void read(Action& step, RecordReader& in, const ChartPlays&) {
  // The two-argument overloads are declared further down; the call depends on Action, so they are
  // found through RecordReader's namespace when the template is instantiated.
  read(step, in);
}

void read(IlsStep& step, RecordReader& in) {
  const std::uint8_t flags = in.byte();
  step.invalid = (flags & kInvalid) != 0;
  step.first = (flags & kFirst) != 0;
  step.last = (flags & kLast) != 0;
  if ((flags & kHasSensors) != 0) {
    // Creates the array first, so that the loop has its fixed number of sensors to fill.
    step.sensors.emplace();
    for (SensorNumbers& sensor : *step.sensors) {
      sensor.lightness = in.numbers<std::uint16_t>();
      sensor.a = in.numbers<std::uint16_t>();
      sensor.b = in.numbers<std::uint16_t>();
    }
  }
}

Field readField(RecordReader& in) {
  switch (static_cast<FieldTag>(in.byte())) {
    case FieldTag::kInt:
      return Field{std::in_place_type<int>, in.signedNumber()};
    case FieldTag::kFalse:
      return Field{std::in_place_type<bool>, false};
    case FieldTag::kTrue:
      return Field{std::in_place_type<bool>, true};
    case FieldTag::kBytes:
      return Bytes{in.bytes(), std::nullopt};
    case FieldTag::kBytesWithLength: {
      // Read before the braces below, whose initializers run left to right: inside them, the data
      // would be read ahead of the length that was written first.
      const int length = in.signedNumber();
      return Bytes{in.bytes(), length};
    }
    case FieldTag::kEmpty:
      break;
  }
  return Field{};
}

void read(RawMessageStep& step, RecordReader& in) {
  step.message.id = in.signedNumber();
  const std::uint64_t count = in.unsignedNumber();
  // The count is not used to reserve memory: each field takes at least its tag byte, so too large
  // a count ends in byte()'s exception.
  for (std::uint64_t i = 0; i < count; ++i) {
    step.message.fields.push_back(readField(in));
  }
}

void read(ComponentStateStep& step, RecordReader& in) {
  step.component = in.signedNumber();
  // A braced list is evaluated left to right, so state[0] is read first, as it was written.
  step.state = {in.signedNumber(), in.signedNumber()};
  step.reasons = in.numbers<int>();
}

void read(PrinterStateStep& step, RecordReader& in) {
  step.fail = in.byte() != 0;
  step.state = {in.signedNumber(), in.signedNumber()};
  step.reasons = in.numbers<int>();
}

void read(SubscribeStep& step, RecordReader& in) {
  step.client = in.text();
}

void read(UnsubscribeStep& step, RecordReader& in) {
  step.client = in.text();
}

// The action of kind `index` (its index in StepAction), read from `in`.
template <std::size_t... Kinds>
StepAction readAction(std::size_t index,
                      RecordReader& in,
                      const ChartPlays& charts,
                      std::index_sequence<Kinds...>) {
  StepAction action;
  // Tries each kind until one matches, as || stops at the first true. For index 1, kind 0 gives
  // false, then a RawMessageStep is created in `action` and filled in place; the comma turns the
  // void read into true. An index past the last kind leaves `known` false.
  const bool known =
      ((index == Kinds ? (read(action.emplace<Kinds>(), in, charts), true) : false) || ...);
  if (!known) {
    throw std::logic_error("a step record has an unknown kind");
  }
  return action;
}

}  // namespace

void appendStepRecord(const Step& step, std::vector<std::uint8_t>& records, ChartPlays& charts) {
  RecordWriter out(records);
  out.unsignedNumber(static_cast<std::uint64_t>(step.line));
  out.byte(static_cast<std::uint8_t>(step.action.index()));
  std::visit([&](const auto& action) { write(action, out, charts); }, step.action);
}

Step decodeStepRecord(const std::vector<std::uint8_t>& records,
                      std::size_t offset,
                      const ChartPlays& charts) {
  RecordReader in(records, offset);
  Step step;
  step.line = static_cast<int>(in.unsignedNumber());
  const std::size_t kind = in.byte();
  // The sequence has one number per alternative of StepAction, so a new alternative is tried
  // without a change here but needs its own write and read.
  step.action =
      readAction(kind, in, charts, std::make_index_sequence<std::variant_size_v<StepAction>>{});
  return step;
}

}  // namespace zelk::host
