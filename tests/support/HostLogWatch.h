// The module's log entries as the host of the tests sees them, through the loaded toolkit.
#pragma once

#include "vexrsmm/ComTypes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The toolkit's log entries while the watch lives, through the toolkit's log sink (the module
// logs through the same loaded toolkit); a test can wait for entries that threads write.
class CHostLogWatch {
public:
    CHostLogWatch();
    CHostLogWatch(const CHostLogWatch&) = delete;
    CHostLogWatch& operator=(const CHostLogWatch&) = delete;
    ~CHostLogWatch();

    std::vector<std::string> Lines() const;
    size_t Count() const;
    size_t CountContaining(const std::string& text) const;
    // Waits until count entries contain the text; false on time-out.
    bool WaitForContaining(const std::string& text, size_t count, uint32_t timeoutMs);

private:
    static int Collect(void* context, const char* line);
    size_t CountContainingLocked(const std::string& text) const;

    mutable std::mutex m_lock; // guards m_lines
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// The text of a logged HRESULT, as the log writes it with its context value.
std::string LoggedResult(HRESULT hr, uint32_t context);
