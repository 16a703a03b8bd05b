/*
 * Each poll opens the file afresh, reads from the remembered offset to the end and feeds the
 * decoder only lines whose end has arrived.
 */
#include "tools/vexhost/TraceFollower.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr size_t kReadChunkBytes = 64 * 1024;

} // namespace

std::string CTraceFollower::Poll() {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(m_path, error);
    // A file that is not there yet is no failure; the next poll looks again.
    if (error) {
        return std::string();
    }
    if (size < m_offset) {
        m_offset = 0;
        // The rest of this record went with the old contents.
        m_partial.clear();
    }
    std::ifstream file(m_path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(m_offset));
    std::string out;
    char chunk[kReadChunkBytes];
    // The last, short read fails but still delivers bytes, which gcount reveals.
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        const auto got = static_cast<size_t>(file.gcount());
        m_offset += got;
        m_partial.append(chunk, got);
    }
    size_t start = 0;
    for (size_t end; (end = m_partial.find('\n', start)) != std::string::npos; start = end + 1) {
        out += m_decoder.Feed(m_partial.substr(start, end - start));
    }
    m_partial.erase(0, start);
    return out;
}
