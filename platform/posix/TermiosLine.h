// The termios settings shared by the module's serial device and the far end of a line that the
// phone simulator and the tests open: raw 8N1 without flow control, and the table of rates.
#pragma once

#include <cstdint>
#include <termios.h>

// Raw 8N1: no flow control, the receiver on, modem status ignored for the line, nothing
// translated, echoed or edited.
void MakeRaw(termios& settings);
// The speed code of a rate in bits per second; false (errno EINVAL) for a rate termios cannot
// name.
bool SpeedCode(uint32_t rate, speed_t& code);
// The rate of a speed code; false for a code not in the table.
bool SpeedRate(speed_t code, uint32_t& rate);
