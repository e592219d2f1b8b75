// Language lookup and translation through the per-thread resource-string loader.
#include "locale/globals.h"

#include <algorithm>
#include <mutex>

#include "orvo/object.h"
#include "platform/automation/registry.h"

namespace orvo {

namespace {
constexpr std::string_view kLoaderProgId = "OrvoResLoader.Loader";

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t FindNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
  return it == hay.end() ? std::string_view::npos : static_cast<size_t>(it - hay.begin());
}

bool AllSpaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The thread's loader. Never released before the thread ends (except by the test hook), so
// the loader is made once per thread whatever the language.
ObjectRef& ThreadLoader() {
  thread_local ObjectRef loader;
  return loader;
}

// Points the loader at the resource set and the language, writing a property only when it
// differs.
void PrepareLoader(Object& loader, std::string_view language) {
  if (loader.Get("ResFileBaseName").ToText() != kResourceBaseName) {
    loader.Put("ResFileBaseName", Variant(kResourceBaseName));
  }
  if (loader.Get("LanguageID").ToText() != language) {
    loader.Put("LanguageID", Variant(language));
  }
}
}  // namespace

namespace {
std::mutex& ProcessLanguageMutex() {
  static std::mutex mu;
  return mu;
}
std::string& ProcessLanguageValue() {
  static std::string language(kDefaultLanguage);
  return language;
}
}  // namespace

void SetProcessLanguage(std::string_view code) {
  const bool known = code == "chs" || code == "cht" || code == "en";
  std::lock_guard lock(ProcessLanguageMutex());
  ProcessLanguageValue() = known ? std::string(code) : std::string(kDefaultLanguage);
}

std::string ProcessLanguage() {
  std::lock_guard lock(ProcessLanguageMutex());
  return ProcessLanguageValue();
}

std::string GetDsnValue(std::string_view dsn, std::string_view key) {
  try {
    std::string text(dsn);
    if (text.empty() || text.back() != ';') text.push_back(';');
    std::string pattern(key);
    pattern.push_back('=');
    std::string value;
    if (size_t at = FindNoCase(text, pattern); at != std::string::npos) {
      std::string_view from = std::string_view(text).substr(at);
      std::string_view piece = from.substr(0, from.find(';'));
      // A key that itself holds ";" cuts the piece short of the "=": then there is no value.
      if (piece.size() > pattern.size()) value = std::string(piece.substr(pattern.size()));
    }
    if (AllSpaces(value)) return std::string(kDefaultLanguage);
    return value;
  } catch (...) {
    return std::string(kDefaultLanguage);
  }
}

std::string TranslateText(std::string_view text, std::string_view language) {
  if (text.empty()) return {};
  try {
    ObjectRef& loader = ThreadLoader();
    // A failed creation leaves the slot empty, so the thread's next translation tries again.
    if (!loader) loader = CreateObject(kLoaderProgId);
    if (!loader) return std::string(text);
    PrepareLoader(*loader, language);
    if (text.find(kCompositeSeparator) != std::string_view::npos) {
      return TranslateComposite(text, language);
    }
    // Only the space character is cut off; a text of spaces has an empty core and is all
    // trailing part.
    const size_t first = text.find_first_not_of(' ');
    const size_t lead = first == std::string_view::npos ? 0 : first;
    const size_t end = first == std::string_view::npos ? 0 : text.find_last_not_of(' ') + 1;
    std::string core(text.substr(lead, end - lead));
    Variant shown = loader->Call("LoadString", {Variant(std::move(core))});
    std::string result(text.substr(0, lead));
    result += shown.ToText();
    result += text.substr(end);
    return result;
  } catch (...) {
    return std::string(text);
  }
}

std::string TranslateComposite(std::string_view text, std::string_view language) {
  try {
    std::string result;
    size_t start = 0;
    for (;;) {
      const size_t at = text.find(kCompositeSeparator, start);
      std::string_view piece =
          text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      if (piece.substr(0, kTranslatableMark.size()) == kTranslatableMark) {
        result += TranslateText(piece.substr(kTranslatableMark.size()), language);
      } else {
        result += piece;
      }
      if (at == std::string_view::npos) break;
      start = at + kCompositeSeparator.size();
    }
    return result;
  } catch (...) {
    return std::string(text);
  }
}

void ResetThreadLoaderForTesting() { ThreadLoader().reset(); }

}  // namespace orvo
