// locale/globals.h: the caller's language and the translation of the system's message texts.
//
// Every message text of the system is written in simplified Chinese and is also its own key
// in the resource set "OrvoManufacture" of the resource-string loader ("OrvoResLoader.Loader",
// created by ProgID and reached late-bound). Language codes are "chs", "cht" and "en"; the
// default is "cht".
//
// A composite text is one that holds "^|^": the marks cut it into pieces, and a piece that
// begins with "~$~" is translated (its key is the rest of the piece) while every other piece
// (a number, a name) is copied as it is:
//   "~$~第^|^12^|^~$~行"  ->  TranslateText("第") + "12" + TranslateText("行")
//
// None of these functions fails: whatever goes wrong, the language is "cht" and the text comes
// back untranslated.
//
// Thread safety: any thread may call them at any time. Each thread makes its own loader on its
// first translation and keeps it until the thread ends; no lock is taken.
#ifndef ORVO_LOCALE_GLOBALS_H_
#define ORVO_LOCALE_GLOBALS_H_

#include <string>
#include <string_view>

namespace orvo {

inline constexpr std::string_view kDefaultLanguage = "cht";
inline constexpr std::string_view kResourceBaseName = "OrvoManufacture";
inline constexpr std::string_view kCompositeSeparator = "^|^";
inline constexpr std::string_view kTranslatableMark = "~$~";

// The value of `key` in the raw property string `dsn`: the text after the first occurrence of
// `key` directly followed by "=" (letter case ignored, anywhere in the text, braces not
// understood) up to the next ";". The value keeps its surrounding spaces. "cht" when the key is
// not found or its value is empty or all spaces.
std::string GetDsnValue(std::string_view dsn, std::string_view key);

// `text` in `language` through this thread's loader. Spaces around the text stay around the
// translation; a composite text goes through TranslateComposite. When the loader cannot be
// made or fails, `text` comes back unchanged (a thread without a loader tries again on its next
// call). An empty text comes back empty without asking the loader.
std::string TranslateText(std::string_view text, std::string_view language);

// The pieces of composite `text` joined, the marked ones through TranslateText. Never fails:
// on any failure `text` comes back unchanged.
std::string TranslateComposite(std::string_view text, std::string_view language);

// The language of what the system says on its own, outside any call (a warning on standard
// error): chs, cht or en, set by the program to the language of its run. Any other code gives
// kDefaultLanguage, which is also the language until it is set. Any thread may call both.
void SetProcessLanguage(std::string_view code);
std::string ProcessLanguage();

// Drops the calling thread's loader, so that its next translation makes a new one. Only for
// tests, which put loader doubles in the registry.
void ResetThreadLoaderForTesting();

}  // namespace orvo

#endif  // ORVO_LOCALE_GLOBALS_H_
