#include "serial/DetectionLog.h"

#include "serial/PrintableText.h"

#include <cstring>

namespace {

constexpr const char* kMark = " detection: ";
constexpr const char* kDetailSeparator = ": ";

constexpr const char* kStepNames[] = {
    "opened",         "open failed", "cts off",
    "cts on",         "at sent",     "at answered",
    "at unanswered",  "frame mode",  "frame mode refused",
    "identity asked", "identified",  "no identity",
};
static_assert(sizeof kStepNames / sizeof kStepNames[0] == static_cast<size_t>(DetectionStep::Count),
              "a name for every step");

constexpr const char* kProblemNames[] = {
    "missing", "busy", "denied", "refused", "unreachable", "silent", "bad address", "other",
};
static_assert(sizeof kProblemNames / sizeof kProblemNames[0] ==
                  static_cast<size_t>(OpenProblem::Count),
              "a name for every problem");

// The port name just before the mark: "COM" and one to three digits after a space or the start.
bool PortBefore(const std::string& line, size_t mark, std::string& port) {
    size_t start = mark;
    while (start > 0 && line[start - 1] != ' ') {
        --start;
    }
    port = line.substr(start, mark - start);
    return port.size() > 3 && port.size() <= 6 && port.compare(0, 3, "COM") == 0 &&
           port.find_first_not_of("0123456789", 3) == std::string::npos;
}

// Takes a leading name of the table from text; the index, or count when none matches. The
// longest name wins ("frame mode refused" over "frame mode").
template <size_t N> size_t TakeName(const char* const (&names)[N], std::string& text) {
    size_t found = N;
    size_t foundLength = 0;
    for (size_t i = 0; i < N; ++i) {
        const size_t length = std::strlen(names[i]);
        if (length <= foundLength || text.compare(0, length, names[i]) != 0) {
            continue;
        }
        if (text.size() == length || text[length] == ' ' || text[length] == ':') {
            found = i;
            foundLength = length;
        }
    }
    if (found != N) {
        text.erase(0, foundLength);
    }
    return found;
}

} // namespace

const char* DetectionStepName(DetectionStep step) {
    return kStepNames[static_cast<size_t>(step)];
}

const char* OpenProblemName(OpenProblem problem) {
    return kProblemNames[static_cast<size_t>(problem)];
}

std::string DetectionLogText(const DetectionNote& note) {
    std::string text = note.port + kMark + DetectionStepName(note.step);
    if (note.step == DetectionStep::OpenFailed) {
        text += std::string(" ") + OpenProblemName(note.problem);
    }
    return note.detail.empty()
               ? text
               : text + kDetailSeparator + PrintableText(note.detail, PrintableForm::Line);
}

bool ParseDetectionLogLine(const std::string& line, DetectionNote& note) {
    const size_t mark = line.find(kMark);
    if (mark == std::string::npos || !PortBefore(line, mark, note.port)) {
        return false;
    }
    std::string rest = line.substr(mark + std::strlen(kMark));
    const size_t step = TakeName(kStepNames, rest);
    if (step == static_cast<size_t>(DetectionStep::Count)) {
        return false;
    }
    note.step = static_cast<DetectionStep>(step);
    note.problem = OpenProblem::Other;
    if (note.step == DetectionStep::OpenFailed) {
        if (rest.empty() || rest[0] != ' ') {
            return false;
        }
        rest.erase(0, 1);
        const size_t problem = TakeName(kProblemNames, rest);
        if (problem == static_cast<size_t>(OpenProblem::Count)) {
            return false;
        }
        note.problem = static_cast<OpenProblem>(problem);
    }
    if (rest.compare(0, std::strlen(kDetailSeparator), kDetailSeparator) == 0) {
        rest.erase(0, std::strlen(kDetailSeparator));
    } else if (!rest.empty()) {
        return false;
    }
    note.detail = rest;
    return true;
}
