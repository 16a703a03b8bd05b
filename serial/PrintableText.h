// Text from a phone, a server or the system written where each byte must be printable ASCII: a
// field of a wire trace record, a detail of a log line. Every other byte becomes \xnn, so that
// none of them acts on a terminal the file or the log reaches, or ends a line.
#pragma once

#include <string>

enum class PrintableForm {
    Field, // one field of a space-separated record: the space and the backslash escaped too
    Line,  // part of a line a person reads: spaces and backslashes stay as they are
};

std::string PrintableText(const std::string& text, PrintableForm form);
