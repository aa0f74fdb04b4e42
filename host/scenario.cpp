// A scenario's steps kept as compact records (step_codec.h).
#include "host/scenario.h"

#include <algorithm>

#include "host/step_codec.h"

namespace zelk::host {

Step Scenario::Iterator::operator*() const {
  return mScenario->at(mIndex);
}

void Scenario::push_back(const Step& step) {
  constexpr std::size_t kBlockBytes = 1024 * 1024;
  mRecord.clear();
  appendStepRecord(step, mRecord, mChartPlays);
  // A record is never split between blocks: when the spare capacity is too small, a new block
  // starts and the old block's remaining room stays unused.
  if (mBlocks.empty() || mBlocks.back().capacity() - mBlocks.back().size() < mRecord.size()) {
    // A record larger than a block gets one reserved to its own size, so the insert below never
    // reallocates.
    mBlocks.emplace_back().reserve(std::max(kBlockBytes, mRecord.size()));
  }
  std::vector<std::uint8_t>& block = mBlocks.back();
  // Taken before the insert, while block.size() is still where this record will start.
  mPlaces.push_back({mBlocks.size() - 1, block.size()});
  block.insert(block.end(), mRecord.begin(), mRecord.end());
}

void Scenario::clear() {
  mBlocks = {};
  mPlaces = {};
  mRecord = {};
  mChartPlays = {};
}

Step Scenario::at(std::size_t index) const {
  const Place& place = mPlaces.at(index);
  return decodeStepRecord(mBlocks[place.block], place.offset, mChartPlays);
}

}  // namespace zelk::host
