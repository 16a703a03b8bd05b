// Custom data items: a named 32-bit value under a GUID, kept in $VEX_HOME/customdata.txt as
//   {item GUID}<TAB>value<TAB>name
// Names are compared exactly (UTF-8 bytes); of two lines for one item and name the later wins.
#pragma once

#include "vexrsmm/ComTypes.h"

#include <string>

namespace vextools {

int32_t StoreCustomDataItem(const GUID& item, const std::string& name, uint32_t value);
// VEXTOOLS_E_NOT_FOUND when there is no such item, VEXTOOLS_E_STORE_READ when the store cannot
// be read.
int32_t FindCustomDataItem(const GUID& item, const std::string& name, uint32_t& value);

} // namespace vextools
