/*
 * Sends text to an attached debugger and reports true whether or not one listens.
 */
#include "platform/DebugOutput.h"

#include <windows.h>

bool WriteToDebugOutput(const std::string& text) {
    OutputDebugStringA(text.c_str());
    return true;
}
