// farmbench's output: a table per transport with a row for each number of links, or one JSON
// object a row.
#pragma once

#include "bench/farm/LinkFarm.h"

#include <string>

namespace farm {

void PrintTableHeader(Transport transport, const FarmSettings& settings);
void PrintTableRow(const FarmRow& row);
std::string JsonRow(const FarmRow& row);

// A row in which nothing was lost or corrupted and every link was found at the start and again
// after the pull.
bool RowHolds(const FarmRow& row);

} // namespace farm
