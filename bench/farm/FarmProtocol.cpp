#include "bench/farm/FarmProtocol.h"

#include <sstream>

namespace farm {

namespace {

// The reply's words after its first, which must be word.
bool ReplyWords(const std::string& line, const char* word, std::istringstream& words) {
    words.str(line);
    std::string first;
    return words >> first && first == word;
}

} // namespace

std::string SentReply(const SentFigures& f) {
    std::ostringstream line;
    line << kSentReply << ' ' << f.messages << ' ' << f.lost << ' ' << f.corrupted << ' '
         << f.limitMicros << ' ' << f.elapsedMicros << ' ' << f.sendingMicros << ' ' << f.cpuMs
         << ' ' << f.wakeUps;
    return line.str();
}

std::string IdleReply(const IdleFigures& f) {
    std::ostringstream line;
    line << kIdleReply << ' ' << f.cpuMs << ' ' << f.wakeUps << ' ' << f.threads << ' '
         << f.descriptors << ' ' << f.residentKiB;
    return line.str();
}

bool ReadSentReply(const std::string& line, SentFigures& f) {
    std::istringstream words;
    return ReplyWords(line, kSentReply, words) &&
           static_cast<bool>(words >> f.messages >> f.lost >> f.corrupted >> f.limitMicros >>
                             f.elapsedMicros >> f.sendingMicros >> f.cpuMs >> f.wakeUps);
}

bool ReadIdleReply(const std::string& line, IdleFigures& f) {
    std::istringstream words;
    return ReplyWords(line, kIdleReply, words) &&
           static_cast<bool>(words >> f.cpuMs >> f.wakeUps >> f.threads >> f.descriptors >>
                             f.residentKiB);
}

} // namespace farm
