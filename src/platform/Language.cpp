#include "platform/Language.h"

#include <cctype>
#include <cstdlib>

namespace {

// ISO 639-1 to ISO 639-2 as Matroska keeps it (the bibliographic codes).
struct TwoToThree {
  const char* Two;
  const char* Three;
};
constexpr TwoToThree kLanguages[] = {
    {"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"bs", "bos"},
    {"ca", "cat"}, {"cs", "cze"}, {"cy", "wel"}, {"da", "dan"}, {"de", "ger"}, {"el", "gre"},
    {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "baq"}, {"fa", "per"},
    {"fi", "fin"}, {"fr", "fre"}, {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"},
    {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "arm"}, {"id", "ind"},
    {"is", "ice"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "geo"}, {"kk", "kaz"}, {"km", "khm"},
    {"kn", "kan"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mac"}, {"ml", "mal"},
    {"mn", "mon"}, {"mr", "mar"}, {"ms", "may"}, {"mt", "mlt"}, {"nb", "nob"}, {"ne", "nep"},
    {"nl", "dut"}, {"nn", "nno"}, {"no", "nor"}, {"pa", "pan"}, {"pl", "pol"}, {"pt", "por"},
    {"ro", "rum"}, {"ru", "rus"}, {"sk", "slo"}, {"sl", "slv"}, {"sq", "alb"}, {"sr", "srp"},
    {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"th", "tha"}, {"tl", "tgl"},
    {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"}, {"zh", "chi"},
    {"zu", "zul"},
};

}  // namespace

std::optional<std::string> LanguageCode(const std::string& given) {
  if (given.size() != 2 && given.size() != 3) return std::nullopt;
  std::string code;
  for (char c : given) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (code.size() == 3) return code;
  for (const TwoToThree& l : kLanguages)
    if (code == l.Two) return std::string(l.Three);
  return std::nullopt;
}

std::string LocaleNameLanguage(const std::string& locale) {
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  if (language == "C" || language == "POSIX") return "und";
  return LanguageCode(language).value_or("und");
}

std::string LocaleLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LocaleNameLanguage(value);
  }
  return "und";
}
