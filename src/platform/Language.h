// Languages of the outputs' tracks, as ISO 639-2 codes ("eng"): a code as given, and the one
// the system's locale names.
#pragma once

#include <optional>
#include <string>

// A language code as a user gives it: three letters as ISO 639-2 has them, or the two letters
// of ISO 639-1 that locales use ("en" gives "eng"); none for anything else.
std::optional<std::string> LanguageCode(const std::string& given);

// The language of a locale's name ("en_US.UTF-8" gives "eng"); "und" for "C", "POSIX", none,
// or a language without a code.
std::string LocaleNameLanguage(const std::string& locale);

// The language of the locale the environment sets for messages (LC_ALL, LC_MESSAGES, LANG, the
// first that is set).
std::string LocaleLanguage();
