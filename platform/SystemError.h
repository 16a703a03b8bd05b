// The system's error codes as the store reports them: the code of this thread's last failed
// call into the system, the system's text for a code, and the code for a file that would grow
// beyond what may be written.
#pragma once

#include <string>

int LastSystemError();
std::string SystemErrorText(int error);
int FileTooLargeError();
