#include "host/value_path.h"

#include <vector>

#include "host/control_escape.h"

namespace zelk::host {

// Walks the chain rather than recursing. Keys are outside text: a NUL or a
// line end in one must neither cut nor break the message.
std::string ValuePath::text() const {
  std::vector<const ValuePath*> frames;
  for (const ValuePath* frame = this; frame != nullptr; frame = frame->mParent) {
    frames.push_back(frame);
  }
  std::string text;
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    if ((*frame)->mIndex) {
      text += "[" + std::to_string(*(*frame)->mIndex) + "]";
    } else {
      text += ((*frame)->mParent == nullptr ? "" : ".") + escapeControlCharacters((*frame)->mKey);
    }
  }
  return text;
}

void fail(const ValuePath* path, const std::string& problem) {
  throw LineError(path == nullptr ? problem : path->text() + ": " + problem);
}

}  // namespace zelk::host
