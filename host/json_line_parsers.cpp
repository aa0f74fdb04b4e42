#include "host/json_line_parsers.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "host/json_values.h"
#include "host/step_grammar.h"
#include "host/value_path.h"

namespace zelk::host {
namespace {

// Both parsers say this of a line that nests deeper than kMaxNesting, at
// the first list or object too deep, in the order of the line.
[[noreturn]] void failTooDeep() {
  fail(nullptr, "lists and objects nest deeper than " + std::to_string(kMaxNesting) + " levels");
}

// Parses lines with nlohmann-json. The library keeps the last of duplicate
// keys only, so duplicates are caught while parsing: each open object or
// list keeps its keys or its element count, which also give the path for
// the message, the same as the step's checks give. Owned by the scenario
// checker and used on its thread, one line at a time.
class NlohmannLineParser final : public LineParser {
 public:
  explicit NlohmannLineParser(bool chartSteps) : mChartSteps(chartSteps) {}

  StepAction read(std::string_view line) override {
    mOpen.clear();
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(line, [this](int, Event event, nlohmann::json& parsed) {
        track(event, parsed);
        return true;
      });
    } catch (
        const nlohmann::json::exception& error) {  // a syntax error, or a number beyond a double
      // The library's text starts with its own error code in brackets.
      const std::string text = error.what();
      const auto end = text.find("] ");
      fail(nullptr, "not valid JSON: " + (end == std::string::npos ? text : text.substr(end + 2)));
    }
    return readStep(NlohmannValue(document), mChartSteps);
  }

 private:
  using Event = nlohmann::json::parse_event_t;

  // An object or list being parsed.
  struct Container {
    bool isObject = false;
    std::unordered_set<std::string> keys;
    std::string key;           // the key of the member being parsed
    std::size_t elements = 0;  // the elements of a list parsed so far
  };

  void track(Event event, const nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (mOpen.size() == kMaxNesting) {
          failTooDeep();
        }
        mOpen.push_back({event == Event::object_start, {}, {}, 0});
        break;
      case Event::key:
        addKey(parsed.get<std::string>());
        break;
      case Event::object_end:
      case Event::array_end:
        mOpen.pop_back();
        countElement();
        break;
      case Event::value:
        countElement();
        break;
    }
  }

  // Duplicates are refused in steps only; anything else is refused whole.
  void addKey(const std::string& key) {
    Container& object = mOpen.back();
    if (mOpen.front().isObject && !object.keys.insert(key).second) {
      failAtInnermostObject("duplicate key " + jsonQuoted(key));
    }
    object.key = key;
  }

  void countElement() {
    if (!mOpen.empty() && !mOpen.back().isObject) {
      ++mOpen.back().elements;
    }
  }

  // Fails with `problem` at the innermost open object, whose path the open
  // containers give: the member or element that each one is parsing.
  [[noreturn]] void failAtInnermostObject(const std::string& problem) const {
    if (mOpen.size() < 2) {
      fail(nullptr, problem);
    }
    std::vector<ValuePath> path;
    path.reserve(mOpen.size() - 1);  // the frames point at each other: never moved
    path.emplace_back(mOpen.front().key);
    for (std::size_t i = 1; i + 1 < mOpen.size(); ++i) {
      const Container& container = mOpen[i];
      if (container.isObject) {
        path.emplace_back(path.back(), container.key);
      } else {
        path.emplace_back(path.back(), container.elements);
      }
    }
    fail(path.back(), problem);
  }

  const bool mChartSteps;
  std::vector<Container> mOpen;
};

#if ZELK_HOST_HAS_SIMDJSON
// Parses lines with simdjson, many times faster than nlohmann-json. A line
// that simdjson refuses is parsed again by nlohmann-json, whose messages say
// where in the line the fault is, and which reads some numbers that simdjson
// refuses (integers beyond 64 bits, read as doubles). Owned by the scenario
// checker and used on its thread, one line at a time.
class SimdjsonLineParser final : public LineParser {
 public:
  explicit SimdjsonLineParser(bool chartSteps) : mChartSteps(chartSteps), mFallback(chartSteps) {}

  StepAction read(std::string_view line) override {
    simdjson::dom::element document;
    if (mParser.parse(line.data(), line.size()).get(document) != simdjson::SUCCESS) {
      return mFallback.read(line);
    }
    const SimdjsonValue step(document);
    checkTree(step, nullptr, 1, step.isObject());
    return readStep(step, mChartSteps);
  }

 private:
  // simdjson keeps every member, duplicates too. They are refused before the
  // step is checked, the first in the line first, as nlohmann-json's parse
  // refuses them, so that both parsers report the same; so is a list or
  // object nested too deep, which is checked in the same walk, in the order
  // of the line. simdjson's own limit of nesting lies far beyond, and a line
  // beyond it goes to nlohmann-json, which says the same.
  static void checkTree(const SimdjsonValue& value,
                        const ValuePath* path,
                        std::size_t depth,
                        bool duplicates) {
    if (!value.isArray() && !value.isObject()) {
      return;
    }
    if (depth > kMaxNesting) {
      failTooDeep();
    }
    if (value.isArray()) {
      value.forEachElement([&](std::size_t index, const SimdjsonValue& element) {
        // Under a list at the root no path is shown: duplicates are refused in
        // steps only.
        const ValuePath elementPath = path ? ValuePath(*path, index) : ValuePath("");
        checkTree(element, &elementPath, depth + 1, duplicates);
      });
      return;
    }
    std::unordered_set<std::string_view> keys;
    value.forEachMember([&](std::string_view key, const SimdjsonValue& member) {
      if (duplicates && !keys.insert(key).second) {
        fail(path, "duplicate key " + jsonQuoted(key));
      }
      const ValuePath memberPath = path ? ValuePath(*path, key) : ValuePath(key);
      checkTree(member, &memberPath, depth + 1, duplicates);
    });
  }

  const bool mChartSteps;
  simdjson::dom::parser mParser;
  NlohmannLineParser mFallback;
};
#endif

}  // namespace

bool hasJsonParser(JsonParser parser) {
  return parser == JsonParser::kNlohmann || ZELK_HOST_HAS_SIMDJSON;
}

std::unique_ptr<LineParser> makeLineParser(JsonParser parser, bool chartSteps) {
#if ZELK_HOST_HAS_SIMDJSON
  if (parser == JsonParser::kSimdjson) {
    return std::make_unique<SimdjsonLineParser>(chartSteps);
  }
#endif
  static_cast<void>(parser);
  return std::make_unique<NlohmannLineParser>(chartSteps);
}

}  // namespace zelk::host
