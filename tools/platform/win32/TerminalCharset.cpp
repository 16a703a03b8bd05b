#include "tools/platform/TerminalText.h"

#include <windows.h>

// The console shows UTF-8 only with its output code page set to it; without a console (the
// output goes to a file or a pipe of a program without one) the code page is 0.
TerminalCharset CurrentTerminalCharset() {
    static const TerminalCharset charset =
        GetConsoleOutputCP() == CP_UTF8 ? TerminalCharset::Utf8 : TerminalCharset::Ascii;
    return charset;
}
