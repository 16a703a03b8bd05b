// The phone simulator on the far end of a COM port for the host program's tests: a terminal
// line links itself (--com N in its arguments); a network line is mapped here.
#pragma once

#include "HostRun.h"
#include "platform/ComPortNames.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline void StartPhoneOnPort(CPhoneProcess& phone, const std::vector<std::string>& args,
                             const CTempStore& store, unsigned port) {
    ASSERT_TRUE(phone.Start(args, {"VEX_HOME=" + store.Path()}));
    const std::string ready = phone.WaitForReady();
    ASSERT_FALSE(ready.empty());
    if (ready.rfind(kNetworkPortScheme, 0) == 0) {
        ASSERT_EQ(hostrun::RunHost({"map", std::to_string(port), ready}).exitCode,
                  hostrun::kExitOk);
    }
}
