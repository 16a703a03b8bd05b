// The number a COM port name gives: "COM1" to "COM255", decimal, no leading zero.
#pragma once

// False for null and for any other name.
bool ParseComNumber(const char* name, unsigned& number);
