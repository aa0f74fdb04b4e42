// Read-only views of parsed JSON values, one per JSON library, with the same
// few operations, so that the scenario reader checks steps the same way
// whichever library parsed the line. Used by the scenario reader only.
#ifndef ZELK_HOST_JSON_VALUES_H_
#define ZELK_HOST_JSON_VALUES_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#if ZELK_HOST_HAS_SIMDJSON
#include <simdjson.h>
#endif

#include "host/number_text.h"

namespace zelk::host {

// `text` in double quotes, escaped as in JSON, so that a message stays on one
// line whatever the scenario holds.
inline std::string jsonQuoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::optional<int> toInt(std::int64_t value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// A value of a document parsed by nlohmann-json; the document outlives it.
// A view, copied freely on the reading thread.
class NlohmannValue {
 public:
  explicit NlohmannValue(const nlohmann::json& value) : mValue(&value) {}

  bool isNull() const { return mValue->is_null(); }
  bool isBool() const { return mValue->is_boolean(); }
  bool isInteger() const { return mValue->is_number_integer(); }
  bool isNumber() const { return mValue->is_number(); }
  bool isString() const { return mValue->is_string(); }
  bool isArray() const { return mValue->is_array(); }
  bool isObject() const { return mValue->is_object(); }

  bool boolean() const { return mValue->get<bool>(); }
  double number() const { return mValue->get<double>(); }
  std::string_view string() const { return mValue->get_ref<const std::string&>(); }
  // The integer when it fits in an int; call only when isInteger().
  std::optional<int> integer() const {
    if (mValue->is_number_unsigned()) {
      const auto value = mValue->get<std::uint64_t>();
      return value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                 ? std::nullopt
                 : std::optional<int>(static_cast<int>(value));
    }
    return toInt(mValue->get<std::int64_t>());
  }
  std::string text() const {
    return mValue->is_number_float() ? numberText(mValue->get<double>()) : mValue->dump();
  }

  std::size_t size() const { return mValue->size(); }
  // Calls visit(index, element) for each element of an array.
  template <typename Visit>
  void forEachElement(Visit visit) const {
    std::size_t index = 0;
    for (const nlohmann::json& element : *mValue) {
      visit(index++, NlohmannValue(element));
    }
  }
  // Calls visit(key, value) for each member of an object.
  template <typename Visit>
  void forEachMember(Visit visit) const {
    for (auto member = mValue->begin(); member != mValue->end(); ++member) {
      visit(std::string_view(member.key()), NlohmannValue(member.value()));
    }
  }

 private:
  const nlohmann::json* mValue;
};

#if ZELK_HOST_HAS_SIMDJSON
// A value of a document parsed by simdjson; the parser keeps the document
// until its next parse. A view, copied freely on the reading thread.
class SimdjsonValue {
 public:
  explicit SimdjsonValue(simdjson::dom::element value) : mValue(value) {}

  bool isNull() const { return is(Type::NULL_VALUE); }
  bool isBool() const { return is(Type::BOOL); }
  bool isInteger() const { return is(Type::INT64) || is(Type::UINT64); }
  bool isNumber() const { return isInteger() || is(Type::DOUBLE); }
  bool isString() const { return is(Type::STRING); }
  bool isArray() const { return is(Type::ARRAY); }
  bool isObject() const { return is(Type::OBJECT); }

  bool boolean() const { return mValue.get_bool().value_unsafe(); }
  double number() const { return mValue.get_double().value_unsafe(); }
  std::string_view string() const { return mValue.get_string().value_unsafe(); }
  // The integer when it fits in an int; call only when isInteger(). A
  // UINT64 value is always above the largest int64.
  std::optional<int> integer() const {
    return is(Type::INT64) ? toInt(mValue.get_int64().value_unsafe()) : std::nullopt;
  }
  std::string text() const {
    if (is(Type::INT64)) {
      return std::to_string(mValue.get_int64().value_unsafe());
    }
    if (is(Type::UINT64)) {
      return std::to_string(mValue.get_uint64().value_unsafe());
    }
    return numberText(number());
  }

  std::size_t size() const {
    return is(Type::ARRAY) ? mValue.get_array().value_unsafe().size()
                           : mValue.get_object().value_unsafe().size();
  }
  template <typename Visit>
  void forEachElement(Visit visit) const {
    // A copy: value_unsafe() of the temporary result refers into it.
    const simdjson::dom::array array = mValue.get_array().value_unsafe();
    std::size_t index = 0;
    for (const simdjson::dom::element element : array) {
      visit(index++, SimdjsonValue(element));
    }
  }
  template <typename Visit>
  void forEachMember(Visit visit) const {
    const simdjson::dom::object object = mValue.get_object().value_unsafe();
    for (const simdjson::dom::key_value_pair member : object) {
      visit(member.key, SimdjsonValue(member.value));
    }
  }

 private:
  using Type = simdjson::dom::element_type;
  bool is(Type type) const { return mValue.type() == type; }

  simdjson::dom::element mValue;
};
#endif

}  // namespace zelk::host

#endif  // ZELK_HOST_JSON_VALUES_H_
