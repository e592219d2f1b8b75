/*
 * Keeps the one language of the run and turns a message key into the text that is shown. Say reads
 * that language and SayIn takes one as an argument; both end in Filled, which translates first and
 * fills the marks afterwards. A change of language affects only the texts made from then on.
 */
#include "messages.h"

#include "client/languages.h"
#include "dsn.h"
#include "orvo/locale.h"
#include "orvo/service.h"

namespace orvo::cli {
namespace {

std::string& Language() {
  static std::string language(client::kDefaultLanguage);
  return language;
}

// `key` translated, its marks filled from `inserts`.
template <class Range>
std::string Filled(std::string_view language, std::string_view key, const Range& inserts) {
  RegisterOrvoMWBPriority();  // the resource-string loader that TranslateText reaches by name
  const std::string text = TranslateText(key, language);
  if (inserts.size() == 0) return text;
  std::string out;
  out.reserve(text.size() + 32);
  // A brace that opens no known mark is copied as it stands, and the scan goes on one byte later.
  // With n = 5, "{a{n}" gives "{a5": the name "a{n" is not found, then "{n}" is.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string::npos) {
        const std::string_view name = std::string_view(text).substr(i + 1, close - i - 1);
        const Insert* found = nullptr;
        for (const Insert& insert : inserts) {
          if (insert.first == name) {
            found = &insert;
            break;
          }
        }
        if (found != nullptr) {
          out += found->second;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

void SetMessageLanguage(std::string_view code) {
  if (client::IsLanguage(code)) {
    Language() = std::string(code);
    SetProcessLanguage(code);  // the library's own warnings follow the run's language
    return;
  }
  // An unknown code resets both languages, so an earlier choice does not survive it.
  Language() = std::string(client::kDefaultLanguage);
  SetProcessLanguage(client::kDefaultLanguage);
}

const std::string& CurrentMessageLanguage() { return Language(); }

std::string SayIn(std::string_view language, std::string_view key, Inserts inserts) {
  return Filled(language, key, inserts);
}

std::string SayIn(std::string_view language, std::string_view key,
                  const std::vector<Insert>& inserts) {
  return Filled(language, key, inserts);
}

std::string Say(std::string_view key, Inserts inserts) {
  return Filled(CurrentMessageLanguage(), key, inserts);
}

std::string Say(std::string_view key, const std::vector<Insert>& inserts) {
  return Filled(CurrentMessageLanguage(), key, inserts);
}

}  // namespace orvo::cli
