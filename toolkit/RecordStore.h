// A record file of the store (RecordFile.h for its text, StoreFile.h for how it is written).
#pragma once

#include "toolkit/RecordFile.h"
#include "toolkit/StoreFile.h"

#include <functional>

namespace vextools {

class CRecordStore {
public:
    CRecordStore(const char* fileName, const char* comment, RecordShape shape);

    // The well-formed records in file order; false when the file exists but cannot be read.
    // Malformed lines are skipped and logged once per version of the file.
    bool Read(std::vector<Record>& records) const;

    // Under the store lock: change edits the current records and returns whether it changed
    // them; changed records are written back. Malformed lines do not survive a rewrite.
    using Change = std::function<bool(std::vector<Record>& records)>;
    int32_t Update(const Change& change) const;

private:
    std::vector<Record> Parse(const StoreText& text) const;

    CStoreFile m_file;
    const char* m_comment;
    RecordShape m_shape;
};

} // namespace vextools
