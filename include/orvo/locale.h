// orvo/locale.h: the languages of the system's messages, and their translation.
//
// Every message text of the system is written in simplified Chinese and is also its own key in
// the catalogs of the library (one per language: "chs", "cht" and "en"; the default is "cht").
// A client that shows messages of its own in the caller's language keeps its texts the same way
// (a simplified-Chinese key, its translations in the catalogs) and translates them here.
//
// A composite text is one that holds "^|^": the marks cut it into pieces, and a piece that begins
// with "~$~" is translated (its key is the rest of the piece) while every other piece (a number,
// a name) is copied as it is:
//   "~$~第^|^12^|^~$~行"  ->  TranslateText("第") + "12" + TranslateText("行")
//
// None of these functions fails: whatever goes wrong, the language is "cht" and the text comes
// back untranslated. They need the library's classes registered (RegisterOrvoMWBPriority,
// orvo/service.h): the translations come from the resource-string loader registered there.
//
// Thread safety: any thread may call them at any time.
#ifndef ORVO_LOCALE_H_
#define ORVO_LOCALE_H_

#include <string>
#include <string_view>
#include <vector>

#include "orvo/export.h"

namespace orvo {

inline constexpr std::string_view kDefaultLanguage = "cht";

// `text` in `language`. Spaces around the text stay around the translation; a composite text
// goes through TranslateComposite. An empty text comes back empty.
ORVO_API std::string TranslateText(std::string_view text, std::string_view language);

// The pieces of composite `text` joined, the marked ones through TranslateText.
ORVO_API std::string TranslateComposite(std::string_view text, std::string_view language);

// The language of what the system says on its own, outside any call (a warning on standard
// error): chs, cht or en, set by the program to the language of its run. Any other code gives
// kDefaultLanguage, which is also the language until it is set.
ORVO_API void SetProcessLanguage(std::string_view code);
ORVO_API std::string ProcessLanguage();

// The folders searched for the catalogs, in order: $ORVO_RESOURCE_DIR/locale when the variable
// is set, then <share>/OrvoMWBPriority/locale beside the library (or beside the program that
// holds it). Each holds one sub-folder per language; data installed beside the catalogs (the
// planner's page) is found from them.
ORVO_API std::vector<std::string> CatalogFolders();

}  // namespace orvo

#endif  // ORVO_LOCALE_H_
