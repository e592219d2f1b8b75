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

#include "orvo/locale.h"
#include "orvo/property_string.h"

namespace orvo {

inline constexpr std::string_view kResourceBaseName = "OrvoManufacture";
inline constexpr std::string_view kCompositeSeparator = "^|^";
inline constexpr std::string_view kTranslatableMark = "~$~";

// GetDsnValue (orvo/property_string.h), TranslateText, TranslateComposite, SetProcessLanguage
// and ProcessLanguage (orvo/locale.h) are offered to clients.

// Drops the calling thread's loader, so that its next translation makes a new one. Only for
// tests, which put loader doubles in the registry.
void ResetThreadLoaderForTesting();

}  // namespace orvo

#endif  // ORVO_LOCALE_GLOBALS_H_
