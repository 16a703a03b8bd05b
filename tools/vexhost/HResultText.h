// HRESULTs as a person reads them: "0x8004360B (the phone is not in frame mode)".
#pragma once

#include "vexrsmm/ComTypes.h"

#include <string>

std::string DescribeHResult(HRESULT hr);
