// A table of calls with bad arguments or in a wrong state, each with the code it must answer and
// the number of log entries it must write (the failure convention: one entry for a thrown
// failure, none for a refusal returned directly).
#pragma once

#include "support/HostLogWatch.h"
#include "support/ModuleHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

struct BadCall {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
    size_t logEntries; // entries the call writes
};

inline void ExpectBadCalls(const std::vector<BadCall>& calls, CHostLogWatch& logWatch) {
    for (const BadCall& bad : calls) {
        SCOPED_TRACE(bad.what);
        const size_t before = logWatch.Count();
        EXPECT_EQ(bad.call(), bad.expected);
        const size_t written = logWatch.Count() - before;
        EXPECT_EQ(written, bad.logEntries) << ::testing::PrintToString(logWatch.Lines());
        if (bad.logEntries == 1 && written == 1) {
            EXPECT_NE(logWatch.Lines().back().find(LoggedResult(bad.expected, 0)),
                      std::string::npos);
        }
    }
}
