/*
 * Keeps named 32-bit values under GUIDs as records of a text store. Storing replaces the records
 * that hold the same item and name, and finding returns the last such record. Both use one shared
 * store object and one matching rule, so they agree on what counts as the same entry.
 */
#include "toolkit/CustomDataStore.h"

#include "toolkit/RecordStore.h"
#include "toolkit/VexTools.h"

#include <algorithm>

namespace vextools {

namespace {

// Indexes into a Record, in the order of the field kinds given to the store below; change both
// together.
enum CustomDataField { kItem, kValue, kName };

const CRecordStore& CustomDataFile() {
    static const CRecordStore file("customdata.txt",
                                   "custom data items: {item GUID}<TAB>value<TAB>name",
                                   {FieldKind::Guid, FieldKind::Number, FieldKind::Text});
    return file;
}

bool IsItem(const Record& record, const GUID& item, const std::string& name) {
    GUID recorded{};
    return record[kName] == name && ParseGuid(record[kItem], recorded) && recorded == item;
}

} // namespace

int32_t StoreCustomDataItem(const GUID& item, const std::string& name, uint32_t value) {
    return CustomDataFile().Update([&](std::vector<Record>& records) {
        // Removing all matches before appending also clears duplicates.
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const Record& r) { return IsItem(r, item, name); }),
                      records.end());
        records.push_back({FormatGuid(item), FormatNumber(value), name});
        return true;
    });
}

int32_t FindCustomDataItem(const GUID& item, const std::string& name, uint32_t& value) {
    std::vector<Record> records;
    if (!CustomDataFile().Read(records)) {
        return VEXTOOLS_E_STORE_READ;
    }
    // Searching from the end makes the later of two matching records win.
    const auto found = std::find_if(records.rbegin(), records.rend(),
                                    [&](const Record& r) { return IsItem(r, item, name); });
    if (found == records.rend()) {
        return VEXTOOLS_E_NOT_FOUND;
    }
    return ParseNumber((*found)[kValue], value) ? S_OK : VEXTOOLS_E_STORE_READ;
}

} // namespace vextools
