// An inline color sensor message for tests: boolean and byte-array fields
// set by index, any length the engine might claim, and a log of every field
// read.
#ifndef ZELK_TESTS_SUPPORT_FAKE_ILS_MESSAGE_H_
#define ZELK_TESTS_SUPPORT_FAKE_ILS_MESSAGE_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "accessor.h"
#include "engine_message_catalog.h"

namespace zelk::testing {

// Safe to read from any thread; set fields before handing it on. Held by
// the test and by whoever it is handed to.
class FakeIlsMessage : public qor::iface::tolvik::IMessage {
 public:
  explicit FakeIlsMessage(int id = zelk::simulator::kInlineColorSensorMessageId) : mId(id) {}

  void setBool(int field, bool value) { mBools[field] = value; }

  // A byte array whose GetByteArray storage holds exactly `bytes` (rounded
  // up to whole elements) and which reports `length` bytes.
  void setBytes(int field, std::vector<std::uint8_t> bytes, int length) {
    mArrays[field] = {std::move(bytes), length};
  }
  void setBytes(int field, const std::vector<std::uint8_t>& bytes) {
    setBytes(field, bytes, static_cast<int>(bytes.size()));
  }

  std::set<int> fieldsRead() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRead;
  }

  int GetId() override { return mId; }

  int GetInt(int field) override {
    noteRead(field);
    return 0;
  }

  bool GetBool(int field) override {
    noteRead(field);
    const auto found = mBools.find(field);
    return found != mBools.end() && found->second;
  }

  std::vector<int> GetByteArray(int field, int& length) override {
    noteRead(field);
    const auto found = mArrays.find(field);
    if (found == mArrays.end()) {
      length = 0;
      return {};
    }
    const auto& bytes = found->second.bytes;
    std::vector<int> storage((bytes.size() + sizeof(int) - 1) / sizeof(int));
    if (!bytes.empty()) {
      std::memcpy(storage.data(), bytes.data(), bytes.size());
    }
    length = found->second.length;
    return storage;
  }

 private:
  struct Array {
    std::vector<std::uint8_t> bytes;
    int length;
  };

  void noteRead(int field) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRead.insert(field);
  }

  int mId;
  std::map<int, bool> mBools;
  std::map<int, Array> mArrays;
  mutable std::mutex mMutex;
  std::set<int> mRead;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_FAKE_ILS_MESSAGE_H_
