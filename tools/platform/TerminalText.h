// Text on its way to a terminal from a phone, a server, a file, a link or the command line: the
// terminal must show it, never act on it. Control characters (C0, DEL, and C1 whether as a byte or
// as a UTF-8 character) show as an escape, and so does every byte the terminal cannot print in
// its encoding: text here is UTF-8, which only a UTF-8 terminal shows as it is.
#pragma once

#include <string>
#include <string_view>

// How the terminal takes bytes above 0x7F: as UTF-8, or not at all (every other encoding, since
// the text is UTF-8 and would come out garbled).
enum class TerminalCharset { Ascii, Utf8 };

// What standard output and error go to, from the locale on POSIX and the console on Windows;
// looked up once.
TerminalCharset CurrentTerminalCharset();

// Whether the program's own line ends in the text stay.
enum class LineEnds { Shown, Kept };

// Each byte that must not reach the terminal as it is becomes "\xNN"; a C1 character in UTF-8
// becomes "\u00NN". Everything else stays, the backslash too.
std::string TerminalText(std::string_view text, TerminalCharset charset, LineEnds ends);
// One line's worth of text: a line end in it is shown, so it cannot start a line of its own.
std::string TerminalText(std::string_view text);
// Text of the program's own that spans lines: its line ends stay.
std::string TerminalLines(std::string_view text);
