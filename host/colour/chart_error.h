// What the colour workflow throws while it reads a chart file or plans a
// chart's messages: the problem with the chart step, as people read it.
#ifndef ZELK_HOST_COLOUR_CHART_ERROR_H_
#define ZELK_HOST_COLOUR_CHART_ERROR_H_

#include <stdexcept>

namespace zelk::host::colour {

// "WHERE: what is wrong", for example "patch A1, sensor 1: L* -7.50 is out
// of the encodable range (0 to 655.35)". Caught where a chart is loaded.
class ChartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_ERROR_H_
