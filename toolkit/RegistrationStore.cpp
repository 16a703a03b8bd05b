/*
 * Keeps one record per module identity in a record file. Storing and removing are edits run inside
 * the store's update, so read, edit and write form one step under the store lock. The lookup takes
 * no lock: it reads a private copy of the records and runs the same erase on it, only to learn
 * whether the identity was there.
 */
#include "toolkit/RegistrationStore.h"

#include "toolkit/RecordStore.h"
#include "toolkit/VexTools.h"

#include <algorithm>

namespace vextools {

namespace {

// Indexes into a record; the order must match the shape below and the fields StoreRegistration
// pushes.
enum RegistrationField { kIdentity, kValue, kName, kImagePath };

const CRecordStore& RegistrationFile() {
    static const CRecordStore file(
        "registrations.txt",
        "module registrations: {identity GUID}<TAB>value<TAB>name<TAB>image path",
        {FieldKind::Guid, FieldKind::Number, FieldKind::Text, FieldKind::Text});
    return file;
}

// Removes every record of the identity; true when there was one.
bool EraseIdentity(std::vector<Record>& records, const GUID& identity) {
    const auto kept = std::remove_if(records.begin(), records.end(), [&](const Record& record) {
        // Compared as parsed GUIDs, not as text, so a record written with lower-case digits
        // matches too.
        GUID recorded{};
        return ParseGuid(record[kIdentity], recorded) && recorded == identity;
    });
    const bool found = kept != records.end();
    records.erase(kept, records.end());
    return found;
}

} // namespace

int32_t StoreRegistration(const Registration& registration) {
    return RegistrationFile().Update([&](std::vector<Record>& records) {
        // Whether a record was erased does not matter here; a replaced registration moves to the
        // end of the file.
        EraseIdentity(records, registration.identity);
        records.push_back({FormatGuid(registration.identity), FormatNumber(registration.value),
                           registration.name, registration.imagePath});
        return true;
    });
}

int32_t RemoveRegistration(const GUID& identity) {
    return RegistrationFile().Update(
        [&](std::vector<Record>& records) { return EraseIdentity(records, identity); });
}

} // namespace vextools

namespace vextools {

int32_t FindRegistration(const GUID& identity) {
    std::vector<Record> records;
    if (!RegistrationFile().Read(records)) {
        return VEXTOOLS_E_STORE_READ;
    }
    return EraseIdentity(records, identity) ? S_OK : VEXTOOLS_E_NOT_FOUND;
}

} // namespace vextools
