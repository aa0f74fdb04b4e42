// Reading a fuzz input as a sequence of small values, and building engine
// messages from it.
#ifndef ZELK_FUZZ_SUPPORT_FUZZ_INPUT_H_
#define ZELK_FUZZ_SUPPORT_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine.h"

namespace zelk::fuzz {

using qor::platform::tolvik::Message;

// Reads the fuzz input front to back: each value takes the next bytes, and
// an exhausted input reads as zeros. Seeds can thus be written by hand (see
// corpus/generate). Used on the fuzzer's thread only.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

  bool empty() const { return mPosition >= mSize; }

  std::uint8_t byte();
  std::uint16_t uint16();  // little-endian
  std::int32_t int32();    // little-endian

  // Up to `count` bytes, fewer when the input ends first.
  std::vector<std::uint8_t> bytes(std::size_t count);

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
  std::size_t mPosition = 0;
};

// One field of any kind. A kind byte picks it (kind % 4): 0 absent; 1 a
// bool (bit 2 of the kind byte); 2 an int (int32); 3 a byte array: a
// uint16 length and that many bytes, then a byte that picks the length the
// message reports (mode % 3): 0 the true one, 1 the true one plus a signed
// byte, 2 any int32.
Message::Field readField(FuzzInput& input);

// A message with id `id` and `fieldCount` fields read by readField.
std::shared_ptr<Message> readMessage(FuzzInput& input, int id, int fieldCount);

// Stops the fuzzer with `what` when `condition` does not hold: libFuzzer
// records the input that broke a property like any crash.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace zelk::fuzz

#endif  // ZELK_FUZZ_SUPPORT_FUZZ_INPUT_H_
