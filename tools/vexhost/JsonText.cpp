/*
 * Builds JSON text by appending to a string. The Add methods turn their values into finished
 * literals and pass them to AddLiteral, the one place that writes the comma, the escaped key and
 * the colon. The members are held without their outer braces, which Json() puts on, so an object
 * can be rendered, extended or nested at any time. Keys are not compared, so adding one twice
 * writes it twice.
 */
#include "tools/vexhost/JsonText.h"

#include <cstdio>

std::string JsonString(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test for control bytes below; the cast lets them through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            literal += escaped;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

CJsonObject& CJsonObject::AddLiteral(const std::string& key, const std::string& literal) {
    // The literal goes in as it is, so it must already be valid JSON. After a number 1 under a and
    // a truth under b the string is "a":1,"b":true.
    m_members += (m_members.empty() ? "" : ",") + JsonString(key) + ":" + literal;
    return *this;
}

CJsonObject& CJsonObject::AddText(const std::string& key, const std::string& text) {
    return AddLiteral(key, JsonString(text));
}

CJsonObject& CJsonObject::AddNumber(const std::string& key, int64_t number) {
    return AddLiteral(key, std::to_string(number));
}

CJsonObject& CJsonObject::AddTruth(const std::string& key, bool truth) {
    return AddLiteral(key, truth ? "true" : "false");
}

CJsonObject& CJsonObject::AddObject(const std::string& key, const CJsonObject& object) {
    return AddLiteral(key, object.Json());
}

CJsonObject& CJsonObject::AddArray(const std::string& key,
                                   const std::vector<CJsonObject>& objects) {
    std::string list;
    for (const CJsonObject& object : objects) {
        // An empty list marks the first element reliably, since even an object with no members
        // adds {}.
        list += (list.empty() ? "" : ",") + object.Json();
    }
    return AddLiteral(key, "[" + list + "]");
}

CJsonObject& CJsonObject::AddNumbers(const std::string& key, const std::vector<int64_t>& numbers) {
    std::string list;
    for (int64_t number : numbers) {
        list += (list.empty() ? "" : ",") + std::to_string(number);
    }
    return AddLiteral(key, "[" + list + "]");
}

CJsonObject& CJsonObject::AddTexts(const std::string& key, const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts) {
        list += (list.empty() ? "" : ",") + JsonString(text);
    }
    return AddLiteral(key, "[" + list + "]");
}

CJsonObject& CJsonObject::AddNull(const std::string& key) {
    return AddLiteral(key, "null");
}
