#include "tools/vexhost/HResultText.h"

#include "vexrsmm/VexErrors.h"

#include <cstdio>

namespace {

struct KnownResult {
    HRESULT hr;
    const char* meaning;
};

// Searched from the top, first match wins. A code without an entry is still reported, as bare hex.
const KnownResult kKnownResults[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_NOTIMPL, "E_NOTIMPL: not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE: no such interface"},
    {E_FAIL, "E_FAIL"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {VexHResult(VEX_ERR_FAILED), "the module failed"},
    {VexHResult(VEX_ERR_UNEXPECTED), "unexpected failure inside the module"},
    {VexHResult(VEX_ERR_INVALID_ARG), "invalid argument"},
    {VexHResult(VEX_ERR_OUT_OF_MEMORY), "the module ran out of memory"},
    {VexHResult(VEX_ERR_ALREADY_STARTED), "the media object is started already"},
    {VexHResult(VEX_ERR_NOT_STARTED), "the media object is not started"},
    {VexHResult(VEX_ERR_THREAD_START), "a thread could not be started"},
    {VexHResult(VEX_ERR_DEVICE_NOT_FOUND), "no device with that identifier"},
    {VexHResult(VEX_ERR_UNAVAILABLE), "the device is in use"},
    {VexHResult(VEX_ERR_NO_DATA_CALLBACK), "no data callback registered"},
    {VexHResult(VEX_ERR_DATA_CALLBACK_SET), "a data callback is registered already"},
    {VexHResult(VEX_ERR_SEND_FAILED), "the phone did not acknowledge the message"},
    {VexHResult(VEX_ERR_PORT_CLOSED), "the phone is not in frame mode: the link is down"},
    {VexHResult(VEX_ERR_PORT_SETUP), "the port cannot be opened or set up"},
};

} // namespace

std::string DescribeHResult(HRESULT hr) {
    // "0x" and eight digits take ten characters plus the closing null. The cast gives %X the
    // unsigned value, so E_FAIL prints as 0x80004005.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
    for (const KnownResult& known : kKnownResults) {
        if (known.hr == hr) {
            return std::string(code) + " (" + known.meaning + ")";
        }
    }
    return code;
}
