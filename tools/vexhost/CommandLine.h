// The options of one command: names with or without a value ("--port 3" or "--port=3"),
// positional words, and -h/--help, which every command takes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct OptionSpec {
    const char* name;
    bool takesValue;
};

class CCommandLine {
public:
    // An unknown option or a missing value is a usage error (CommandError, kExitUsage).
    CCommandLine(const std::vector<std::string>& args, std::initializer_list<OptionSpec> options);

    bool WantsHelp() const { return m_help; }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // The option's value, or fallback when it was not given.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& Positionals() const { return m_positionals; }

private:
    bool m_help = false;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_positionals;
};

// A decimal number from min to max; anything else is a usage error naming what it is.
uint32_t ParseNumber(const std::string& text, uint32_t min, uint32_t max, const std::string& what);

// The option's number when given, else fallback.
uint32_t NumberOption(const CCommandLine& line, const std::string& name, uint32_t fallback,
                      uint32_t min, uint32_t max);
