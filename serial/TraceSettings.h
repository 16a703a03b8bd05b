// Whether and where a port is traced, read when the port opens: the environment's VEX_TRACE
// names the file; otherwise a non-zero registry value "Trace" under the configuration key traces
// COMn to $VEX_HOME/log/trace-comN.txt, a name of the module's, which is therefore never reached
// through a link. The size limit in bytes comes from VEX_TRACE_LIMIT, else
// the registry value "TraceLimit", else the default of 64 MiB.
#pragma once

#include "serial/WireTrace.h"

#include <string>

// The settings for port name "COMn"; an empty path when the port is not traced.
TraceSettings ReadTraceSettings(const std::string& portName);
