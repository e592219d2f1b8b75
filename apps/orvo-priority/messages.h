// messages.h: the program's own messages, in the language of the run.
//
// Like every message of the system, each text is written in simplified Chinese and is its own
// key in the catalogs (resources/locale/<code>/apps.po). A text may hold marks {name} that are
// filled in after the translation, so that a translation can put the inserts where its language
// wants them.
//
// The language of the run is chosen once, before the command line is declared (so that the help
// is in it too), and again once the property string is known: --language, else the property
// string's Language pair, else the locale's (LanguageFromLocale), else the system's default, cht.
//
// Thread safety: the language is set by the program's one thread before anything is said.
#ifndef ORVO_APPS_ORVO_PRIORITY_MESSAGES_H_
#define ORVO_APPS_ORVO_PRIORITY_MESSAGES_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::cli {

// Sets the language of the program's messages (chs, cht or en; any other code, empty included,
// gives the system's default).
void SetMessageLanguage(std::string_view code);

// The language of the program's messages: chs, cht or en.
const std::string& CurrentMessageLanguage();

using Insert = std::pair<std::string_view, std::string>;
using Inserts = std::initializer_list<Insert>;

// `key` in the language of the run, each {name} of `inserts` replaced by its value. An insert is
// never translated and never read for marks of its own.
std::string Say(std::string_view key, Inserts inserts = {});
std::string Say(std::string_view key, const std::vector<Insert>& inserts);

// `key` in `language` (chs, cht or en), with the inserts as Say puts them.
std::string SayIn(std::string_view language, std::string_view key, Inserts inserts = {});
std::string SayIn(std::string_view language, std::string_view key,
                  const std::vector<Insert>& inserts);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_MESSAGES_H_
