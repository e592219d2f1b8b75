// Fuzz target: the language lookup and the translation of texts, on arbitrary bytes.
//
// Each input is used whole, as a property string for GetDsnValue and as a text for
// TranslateText and TranslateComposite. The loader is a double registered for the process: its
// LoadString answers "[key]", and raises for a key that begins with "!", so the failure rule is
// exercised too. The target stops (abort) when:
//   - GetDsnValue gives anything but "cht" or a value that stands in the text right after the
//     key and "=", with no ";" and not all spaces;
//   - a translation differs from what the rules give (spaces around the core kept, composite
//     texts piece by piece, a failed lookup gives its text back, the empty text stays empty);
//   - a loader property is written with the value it already holds;
//   - without a loader, any text comes back other than unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "locale/globals.h"
#include "orvo/error.h"
#include "orvo/object.h"
#include "platform/automation/registry.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class BracketLoader : public orvo::Object {
 public:
  std::string_view ClassName() const override { return "BracketLoader"; }
  orvo::Variant Invoke(std::string_view name, orvo::InvokeKind kind,
                       std::span<orvo::Variant> args) override {
    std::string* property = orvo::EqualsNoCase(name, "ResFileBaseName") ? &base_name_
                            : orvo::EqualsNoCase(name, "LanguageID")    ? &language_
                                                                        : nullptr;
    if (property != nullptr && kind == orvo::InvokeKind::kPropertyGet) {
      return orvo::Variant(*property);
    }
    if (property != nullptr && kind == orvo::InvokeKind::kPropertyPut) {
      const std::string value = args.back().ToText();
      Check(value != *property);  // written only when it differs
      *property = value;
      return orvo::Variant();
    }
    if (orvo::EqualsNoCase(name, "LoadString") && kind == orvo::InvokeKind::kMethod) {
      orvo::CheckArgumentCount(args, 1, 1);
      const std::string key = args[0].ToText();
      if (!key.empty() && key.front() == '!') {
        throw orvo::Error(-2147467259, "BracketLoader", "no such resource");
      }
      return orvo::Variant("[" + key + "]");
    }
    orvo::RaiseMemberNotFound(*this, name);
  }
  const std::string& base_name() const { return base_name_; }
  const std::string& language() const { return language_; }

 private:
  std::string base_name_;
  std::string language_;
};

std::shared_ptr<BracketLoader>& CurrentLoader() {
  static std::shared_ptr<BracketLoader> loader;
  return loader;
}

orvo::ScopedRegistration& Registration() {
  static orvo::ScopedRegistration registration("OrvoResLoader.Loader", [] {
    CurrentLoader() = std::make_shared<BracketLoader>();
    return CurrentLoader();
  });
  return registration;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t at = 0; at + needle.size() <= hay.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && Fold(hay[at + i]) == Fold(needle[i])) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

void CheckDsnValue(std::string_view text, std::string_view key) {
  const std::string value = orvo::GetDsnValue(text, key);
  const std::string pattern = std::string(key) + "=";
  if (value == "cht") return;
  Check(value.find(';') == std::string::npos);
  Check(value.find_first_not_of(' ') != std::string::npos);
  Check(ContainsNoCase(text, pattern + value));
}

constexpr std::string_view kSeparator = "^|^";
constexpr std::string_view kMark = "~$~";

std::string Expected(std::string_view text);

// The pieces of `text` cut at every separator, joined, the marked ones translated.
std::string ExpectedComposite(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(kSeparator, start);
    const std::string_view piece =
        at == std::string_view::npos ? text.substr(start) : text.substr(start, at - start);
    out += piece.starts_with(kMark) ? Expected(piece.substr(kMark.size())) : std::string(piece);
    if (at == std::string_view::npos) return out;
    start = at + kSeparator.size();
  }
}

// What the translation rules give with this loader double.
std::string Expected(std::string_view text) {
  if (text.empty()) return {};
  if (text.find(kSeparator) != std::string_view::npos) return ExpectedComposite(text);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "[]" + std::string(text);
  const size_t end = text.find_last_not_of(' ') + 1;
  const std::string_view core = text.substr(first, end - first);
  if (core.front() == '!') return std::string(text);
  return std::string(text.substr(0, first)) + "[" + std::string(core) + "]" +
         std::string(text.substr(end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Registration();
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (std::string_view key : {"Language", "DBMS Name", "ConnectString", ""}) {
    CheckDsnValue(text, key);
  }
  const std::string language = orvo::GetDsnValue(text, "Language");
  Check(!language.empty());

  Check(orvo::TranslateText(text, language) == Expected(text));
  if (!text.empty()) {
    Check(CurrentLoader() != nullptr);
    Check(CurrentLoader()->base_name() == "OrvoManufacture");
    Check(CurrentLoader()->language() == language);
  }
  // Called directly, the composite form splits even a text without a separator.
  const std::string as_composite = orvo::TranslateComposite(text, "en");
  Check(as_composite == ExpectedComposite(text));

  {
    // Without a loader every text comes back unchanged, and the next translation tries again.
    orvo::ScopedRegistration missing("OrvoResLoader.Loader", nullptr);
    orvo::ResetThreadLoaderForTesting();
    Check(orvo::TranslateText(text, language) == text);
  }
  return 0;
}
