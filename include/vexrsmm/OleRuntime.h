// The string and task-memory runtime that hosts share with the module (libvexole.so).
//
// A BSTR points at its first character; the four bytes before it hold the length in bytes and
// a 16-bit zero always follows the text.
#pragma once

#include "vexrsmm/ComTypes.h"

#if defined(VEXOLE_BUILD)
#define VEXOLE_API VEX_EXPORT
#else
#define VEXOLE_API extern "C"
#endif

VEXOLE_API BSTR VEXAPI SysAllocString(const OLECHAR* text);
VEXOLE_API BSTR VEXAPI SysAllocStringLen(const OLECHAR* text, uint32_t length);
VEXOLE_API BSTR VEXAPI SysAllocStringByteLen(const char* bytes, uint32_t byteLength);
VEXOLE_API uint32_t VEXAPI SysStringLen(BSTR text);
VEXOLE_API uint32_t VEXAPI SysStringByteLen(BSTR text);
VEXOLE_API void VEXAPI SysFreeString(BSTR text);
VEXOLE_API void* VEXAPI CoTaskMemAlloc(size_t size);
VEXOLE_API void VEXAPI CoTaskMemFree(void* block);
