#include "tools/platform/TerminalText.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace {

// The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG), read without
// changing the program's own locale; a locale that cannot be had counts as plain ASCII.
TerminalCharset LocaleCharset() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return TerminalCharset::Ascii;
    }
    const char* codeset = nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset != nullptr &&
                      (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    freelocale(locale);
    return utf8 ? TerminalCharset::Utf8 : TerminalCharset::Ascii;
}

} // namespace

TerminalCharset CurrentTerminalCharset() {
    static const TerminalCharset charset = LocaleCharset();
    return charset;
}
