#include "tools/vexhost/CommandLine.h"

#include "tools/vexhost/ExitCodes.h"

#include <cerrno>
#include <cstdlib>

namespace {

const OptionSpec* FindOption(std::initializer_list<OptionSpec> options, const std::string& name) {
    for (const OptionSpec& option : options) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// "-5" is a (bad) number, not an option.
bool LooksLikeOption(const std::string& word) {
    // A lone "-" is too short to be an option and counts as a positional word.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

} // namespace

CCommandLine::CCommandLine(const std::vector<std::string>& args,
                           std::initializer_list<OptionSpec> options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-h" || word == "--help") {
            m_help = true;
            continue;
        }
        if (!LooksLikeOption(word)) {
            m_positionals.push_back(word);
            continue;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionSpec* option = FindOption(options, name);
        if (option == nullptr) {
            Fail(kExitUsage, "unknown option " + name);
        }
        if (!option->takesValue) {
            if (equals != std::string::npos) {
                Fail(kExitUsage, name + " takes no value");
            }
            m_values[name] = std::string();
        } else if (equals != std::string::npos) {
            m_values[name] = word.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, so "--com -5" stores "-5"; ++i keeps
            // it from being read again as a word of its own.
            m_values[name] = args[++i];
        } else {
            Fail(kExitUsage, name + " needs a value");
        }
    }
}

std::string CCommandLine::Value(const std::string& name, const std::string& fallback) const {
    const auto found = m_values.find(name);
    return found == m_values.end() ? fallback : found->second;
}

uint32_t ParseNumber(const std::string& text, uint32_t min, uint32_t max, const std::string& what) {
    const std::string range = " (" + std::to_string(min) + ".." + std::to_string(max) + ")";
    // Ten digits are enough for any uint32_t, and even 9999999999 fits unsigned long long, so
    // strtoull cannot overflow and the range is checked before the cast narrows the value.
    bool digitsOnly = !text.empty() && text.size() <= 10;
    for (char c : text) {
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    }
    if (!digitsOnly) {
        Fail(kExitUsage, "bad " + what + " '" + text + "': not a number" + range);
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value < min || value > max) {
        Fail(kExitUsage, what + " " + text + " is out of range" + range);
    }
    return static_cast<uint32_t>(value);
}

uint32_t NumberOption(const CCommandLine& line, const std::string& name, uint32_t fallback,
                      uint32_t min, uint32_t max) {
    return line.Has(name) ? ParseNumber(line.Value(name), min, max, name) : fallback;
}
