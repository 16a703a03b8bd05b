/*
 * Turns a store file's text into records and back. A read parses the text it is given; an update
 * parses it, lets the caller edit the vector and formats the result for the file layer to write.
 * Both go through the same parse step, so cut or malformed files are handled and logged alike.
 */
#include "toolkit/RecordStore.h"

#include "toolkit/ProblemLog.h"
#include "toolkit/TextHelpers.h"

namespace vextools {

namespace {

std::string MalformedLinesProblem(const RecordTable& table) {
    return "line " + std::to_string(table.firstBadLine) + ": malformed record (" +
           std::to_string(table.badLines) + " malformed line(s) skipped)";
}

std::string CutFileProblem() {
    return "larger than " + std::to_string(kMaxStoreFileBytes) +
           " bytes; only the whole lines before that are read and the file is not rewritten";
}

} // namespace

CRecordStore::CRecordStore(const char* fileName, const char* comment, RecordShape shape)
    : m_file(fileName), m_comment(comment), m_shape(std::move(shape)) {}

std::vector<Record> CRecordStore::Parse(const StoreText& text) const {
    std::string content = text.content;
    // The cut can fall inside a text field, and a shortened last field would still pass as a
    // well-formed record.
    if (!text.whole) {
        DropCutLine(content);
    }
    RecordTable table = ParseRecords(content, m_shape);
    // One problem is logged per parse: a file both cut and malformed reports only its malformed
    // lines.
    if (table.badLines > 0) {
        ReportFileProblemOnce(text.path, text.stamp, MalformedLinesProblem(table));
    } else if (!text.whole) {
        ReportFileProblemOnce(text.path, text.stamp, CutFileProblem());
    }
    return std::move(table.records);
}

bool CRecordStore::Read(std::vector<Record>& records) const {
    StoreText text;
    if (!m_file.Read(text)) {
        return false;
    }
    records = Parse(text);
    return true;
}

int32_t CRecordStore::Update(const Change& change) const {
    return m_file.Update([this, &change](const StoreText& current) -> std::optional<std::string> {
        std::vector<Record> records = Parse(current);
        if (!change(records)) {
            // No content tells the file layer to leave the file alone; the update still succeeds.
            return std::nullopt;
        }
        return FormatRecords(m_comment, m_shape, records);
    });
}

} // namespace vextools
