// A chart's CGATS text made fit for Little CMS's reader: its first table
// alone, with the header's NUMBER_OF_FIELDS equal to the fields that its
// data format names and NUMBER_OF_SETS checked against its data.
//
// Files that colour tools read may say a NUMBER_OF_FIELDS that differs from
// the fields of their BEGIN_DATA_FORMAT (ColorChecker.ti2 says 9 and names
// 8); other readers count the names, Little CMS refuses such a file. Worse,
// Little CMS 2.14 sizes the data format by the NUMBER_OF_FIELDS in force at
// BEGIN_DATA_FORMAT and the data by the one in force at BEGIN_DATA, and a
// larger count set between the two makes it read past the end of the data
// format's array. Every NUMBER_OF_FIELDS of the table's header is therefore
// set to the count of the names before Little CMS sees the text. The text is
// scanned as Little CMS scans it (separators, line ends, comments, quoted
// strings, its splitting of numbers), so that every keyword that Little CMS
// would take for NUMBER_OF_FIELDS is found; what the scan cannot follow is
// refused, never passed on. A text that includes another file (.INCLUDE),
// which Little CMS would open and read, is refused as well: a chart is read
// from its own text alone.
#ifndef ZELK_HOST_COLOUR_CGATS_COUNTS_H_
#define ZELK_HOST_COLOUR_CGATS_COUNTS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host/status.h"

namespace zelk::host::colour {

// The most values (fields times sets) of one table that Little CMS reads.
inline constexpr std::size_t kMostTableValues = 200000;

// A table ready for Little CMS; a value.
struct CountedTable {
  std::string text;
  std::size_t fields = 0;
  std::size_t sets = 0;
};

// The first table of the CGATS text `text`, its NUMBER_OF_FIELDS made to
// agree with its data format (added before BEGIN_DATA_FORMAT when the header
// has none), everything after its END_DATA left out. The error says what is
// wrong, with the line where the scan found it ("line 12: NUMBER_OF_SETS is
// 30, but the data hold 24 sets"): a text that is not CGATS, an include, a
// symbol where the format allows none, no data format or data, data that
// are not whole sets of the fields, a NUMBER_OF_SETS that is missing or
// disagrees with the data, more than `mostSets` sets or kMostTableValues
// values.
Result<CountedTable> countedFirstTable(std::string_view text, std::size_t mostSets);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CGATS_COUNTS_H_
