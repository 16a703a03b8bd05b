// The JSON that vexhost writes for scripts (--json): objects with their keys in the order
// they were added, on one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A JSON string literal of UTF-8 text, with quotes, backslashes and control bytes escaped.
std::string JsonString(const std::string& text);

class CJsonObject {
public:
    CJsonObject& AddText(const std::string& key, const std::string& text);
    CJsonObject& AddNumber(const std::string& key, int64_t number);
    CJsonObject& AddTruth(const std::string& key, bool truth);
    CJsonObject& AddObject(const std::string& key, const CJsonObject& object);
    CJsonObject& AddArray(const std::string& key, const std::vector<CJsonObject>& objects);
    CJsonObject& AddNumbers(const std::string& key, const std::vector<int64_t>& numbers);
    CJsonObject& AddTexts(const std::string& key, const std::vector<std::string>& texts);
    CJsonObject& AddNull(const std::string& key);

    std::string Json() const { return "{" + m_members + "}"; }

private:
    CJsonObject& AddLiteral(const std::string& key, const std::string& literal);

    std::string m_members;
};
