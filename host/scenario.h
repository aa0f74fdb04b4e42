// A scenario: the steps that zelk-host plays against the simulated engine and
// the module, and reading them from JSON Lines text (one step per line).
#ifndef ZELK_HOST_SCENARIO_H_
#define ZELK_HOST_SCENARIO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/chart.h"
#include "host/status.h"
#include "platform/tolvik/engine.h"
#include "simulator/engine_message_catalog.h"

namespace zelk::host {

// The 16-bit numbers of one sensor's L, a and b arrays, already encoded as
// the engine sends them; the three arrays have the same length.
using simulator::SensorNumbers;

// The sensors of an inline color sensor measurement; a client's result has as
// many.
using simulator::kSensorCount;

// An inline color sensor measurement for the engine to send. Without sensors
// the message carries only its three flags; a value.
struct IlsStep {
  bool invalid = false;
  bool first = false;
  bool last = false;
  std::optional<std::array<SensorNumbers, kSensorCount>> sensors;
};

// An engine message: its id and its typed fields, by index; a value.
struct EngineMessage {
  int id = 0;
  std::vector<qor::platform::tolvik::Message::Field> fields;
};

// A message sent exactly as written, field by field; a value.
struct RawMessageStep {
  EngineMessage message;
};

// A component-state notification; a value.
struct ComponentStateStep {
  int component = 0;
  std::array<int, 2> state{};
  std::vector<int> reasons;
};

// What the engine answers from now on to requests for the printer state:
// the state and reasons, or a failure; a value.
struct PrinterStateStep {
  bool fail = false;
  std::array<int, 2> state{};
  std::vector<int> reasons;
};

// A named client subscribes to, or unsubscribes from, the measurement
// server; values.
struct SubscribeStep {
  std::string client;
};
struct UnsubscribeStep {
  std::string client;
};

// The patches that one inline color sensor message of the engine carries:
// 16, 19 or 23 per sensor (arrays of 32, 38 or 46 bytes), and a chart step's
// preferred size when it names none.
inline constexpr std::array<int, 3> kMessageSizes{16, 19, 23};
inline constexpr int kDefaultPatchesPerMessage = 23;

// Which of its chart's patches one message of a chart play carries: in the
// order of the engine's arrays, the `patches` patches from chart patch
// `first` on, then, where the chart's count needs it, repeats of them that
// fill the message to a size the engine sends (padding; patchAt says
// which). A value.
struct ChartMessage {
  std::size_t first = 0;
  std::size_t patches = 0;
};

// The chart patch that position `position` of `message` (from 0, in the
// order of the engine's arrays) plays: its own, or for a position of the
// padding the one that it repeats, the message's patches over again.
inline std::size_t patchAt(const ChartMessage& message, std::size_t position) {
  return message.first + position % message.patches;
}

// What a chart step plays: the chart and the messages that play it as one
// print job, made by the chart loader (ReadOptions) while the scenario is
// read. Only read once made, so any thread may read it; shared by the copies
// of its step.
struct ChartPlay {
  std::shared_ptr<const Chart> chart;
  // Empty where `plan` makes them.
  std::vector<IlsStep> messages;
  // Per message, which patches it carries.
  std::vector<ChartMessage> layout = {};
  // Where set, makes the messages, the same on every call, when the play
  // is played: a scenario of many chart jobs then holds the messages of one
  // job at a time, not of all. Called by one thread at a time.
  std::function<std::vector<IlsStep>()> plan = {};
};

// Where a result that a client receives stands in a chart play: the play,
// or null for a result of no chart, and the message (from 0) that the
// result decodes. The play lives as long as the scenario that holds it. A
// value.
struct ChartPosition {
  const ChartPlay* play = nullptr;
  std::size_t message = 0;

  // The message's place in the chart; null for a result of no chart or
  // past the play's messages.
  const ChartMessage* chartMessage() const {
    return play != nullptr && message < play->layout.size() ? &play->layout[message] : nullptr;
  }
  bool operator==(const ChartPosition&) const = default;
};

// A reference chart played as one print job, `{"file": ..., "patches_per_message": n,
// "sensors": [{"L": dL, "a": da, "b": db}, ...]}`. A value; copies share the
// loaded chart.
struct ChartStep {
  // As written in the scenario; a relative path is relative to the scenario.
  std::string file;
  // The preferred size of its messages, one of kMessageSizes.
  int patchesPerMessage = kDefaultPatchesPerMessage;
  // What each sensor adds to every chart value; zero when not given.
  std::array<LabValue, kSensorCount> deviations{};
  // Made by the chart loader while the scenario is read.
  std::shared_ptr<const ChartPlay> play;
};

using StepAction = std::variant<IlsStep,
                                RawMessageStep,
                                ComponentStateStep,
                                PrinterStateStep,
                                SubscribeStep,
                                UnsubscribeStep,
                                ChartStep>;

// One step and the line it was read from (1 for the first line); a value.
struct Step {
  int line = 0;
  StepAction action;
};

// What the chart steps of a scenario play, in the order of the steps.
using ChartPlays = std::vector<std::shared_ptr<const ChartPlay>>;

// The steps of a scenario, each kept as a compact record (see step_codec.h)
// and rebuilt as a Step when it is visited: a long scenario takes less
// memory than its text. Filled by the scenario reader, then read by any
// number of threads; owned by whoever read it.
class Scenario {
 public:
  // Visits the steps in order, yielding each as a Step by value. A position
  // in its scenario, which must outlive it; copied freely.
  class Iterator {
   public:
    using value_type = Step;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Step operator*() const;
    Iterator& operator++() {
      ++mIndex;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++mIndex;
      return before;
    }
    bool operator==(const Iterator& other) const { return mIndex == other.mIndex; }

   private:
    friend class Scenario;
    Iterator(const Scenario* scenario, std::size_t index) : mScenario(scenario), mIndex(index) {}

    const Scenario* mScenario = nullptr;
    std::size_t mIndex = 0;
  };

  void push_back(const Step& step);
  void clear();

  std::size_t size() const { return mPlaces.size(); }
  bool empty() const { return mPlaces.empty(); }
  // The step at `index`; throws std::out_of_range past the end.
  Step at(std::size_t index) const;
  Step operator[](std::size_t index) const { return at(index); }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  // Where a step's record starts.
  struct Place {
    std::size_t block;
    std::size_t offset;
  };

  // Records go into blocks that are filled and never moved, so that a long
  // scenario is never copied into a larger buffer while it is read.
  std::vector<std::vector<std::uint8_t>> mBlocks;
  std::vector<Place> mPlaces;
  std::vector<std::uint8_t> mRecord;  // the record being added
  // What the chart steps play, which their records index: objects shared
  // with the run, not bytes.
  ChartPlays mChartPlays;
};

// The JSON parsers that the reader can use. Where the faster one is not
// built in (it needs a compiled library that the Windows build lacks), the
// portable one serves.
enum class JsonParser { kSimdjson, kNlohmann };

// Whether this build can read with `parser`.
bool hasJsonParser(JsonParser parser);

// The longest line read by default, in bytes without the line end: far more
// than the longest measurement (1.9 KB for 23 patches), and few enough that
// a text without line ends, such as /dev/zero, fails at once.
inline constexpr std::size_t kDefaultMaxLineBytes = 1024 * 1024;

// The most that the longest line may be set to: 64 MiB, which even the
// 32-bit build can hold, with the memory its parse takes. Memory that runs
// out all the same, for a line or its parse, is an error of that line.
inline constexpr std::size_t kLongestMaxLineBytes = 64 * 1024 * 1024;

// The deepest that lists and objects may nest in a line: a step needs five
// levels, and a line of a million '[' must not take memory for each.
inline constexpr std::size_t kMaxNesting = 64;

// After this many bad lines the rest of the text is not read, which one more
// error says: a text that is not a scenario at all, such as /dev/urandom,
// fails fast.
inline constexpr std::size_t kMaxReportedErrors = 100;

// Makes what a chart step plays, while the scenario is read: reads the chart
// file that it names and plans the chart's messages. The error says what is
// wrong with the chart ("cannot read c.cie: no such file or not readable").
// Called on the reading thread.
using ChartLoader = std::function<Result<std::shared_ptr<const ChartPlay>>(const ChartStep& step)>;

// How a scenario is read; a value.
struct ReadOptions {
  std::size_t maxLineBytes = kDefaultMaxLineBytes;
  JsonParser parser =
      hasJsonParser(JsonParser::kSimdjson) ? JsonParser::kSimdjson : JsonParser::kNlohmann;
  // Without one, chart steps are refused: the build has no colour support.
  ChartLoader chartLoader = {};
};

// The outcome of reading a whole scenario: its steps when every line is
// good and every chart loads, otherwise one "SOURCE:LINE: what is wrong" text
// per bad line, or why the text could not be read. The charts' problems are
// reported only for a text without bad lines, whose problems come first. A
// value, owned by whoever read it.
struct ParsedScenario {
  // What messages call the scenario: the source name it was read with.
  std::string sourceName;
  Scenario steps;
  std::vector<std::string> errors;
  // The system's reason when reading failed (for example "Is a directory");
  // empty when the whole text was read.
  std::string readError;

  bool ok() const { return errors.empty() && readError.empty(); }
};

// Reads every line of `text`; blank lines are skipped, so a text of none but
// blank lines is a scenario without steps. `sourceName` names the text in
// error messages (a file name, for example). A line longer than
// `options.maxLineBytes` is reported and ends the reading, as does the
// kMaxReportedErrors-th bad line. The charts of chart steps are loaded as
// their lines are read, while no line was bad. Never throws for bad input;
// steps are returned only when there is no error.
ParsedScenario parseScenario(std::string_view text,
                             std::string_view sourceName,
                             const ReadOptions& options = {});

// As parseScenario, for the text that `file` reads from its position to its
// end, read line by line: memory stays within the longest line allowed plus
// the steps' records, whatever `file` holds. A read error ends the reading
// and is returned as readError.
ParsedScenario readScenario(std::FILE* file,
                            std::string_view sourceName,
                            const ReadOptions& options = {});

}  // namespace zelk::host

#endif  // ZELK_HOST_SCENARIO_H_
