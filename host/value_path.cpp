#include "host/value_path.h"

#include <vector>

namespace zelk::host {

// Walks the chain rather than recursing: a line may nest values deeply.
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
      text += ((*frame)->mParent == nullptr ? "" : ".") + std::string((*frame)->mKey);
    }
  }
  return text;
}

void fail(const ValuePath* path, const std::string& problem) {
  throw LineError(path == nullptr ? problem : path->text() + ": " + problem);
}

}  // namespace zelk::host
