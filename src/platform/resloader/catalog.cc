// Catalog files read through Boost.Locale's gettext support. The facet lives in a std::locale
// of the catalog's own, so the process's global locale is never touched.
#include "platform/resloader/catalog.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/message.hpp>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <map>
#include <mutex>

#ifndef ORVO_LIBRARY_TO_DATA_DIR
#define ORVO_LIBRARY_TO_DATA_DIR "../share/OrvoMWBPriority"
#endif

namespace orvo::resloader {

namespace {
namespace fs = std::filesystem;
using Facet = boost::locale::message_format<char>;

std::atomic<size_t> load_count{0};

std::string ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

// The folder of the shared library (or program) that this function was linked into.
std::string LibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryDir), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  fs::path binary = fs::canonical(info.dli_fname, ec);
  if (ec) return {};
  return binary.parent_path().string();
}
}  // namespace

struct Catalog::Impl {
  std::locale holder;  // owns the facet
  const Facet* facet = nullptr;
};

Catalog::Catalog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Catalog::~Catalog() = default;

std::shared_ptr<const Catalog> Catalog::Load(const std::string& path) {
  load_count.fetch_add(1, std::memory_order_relaxed);
  fs::path file(path);
  // Boost makes an empty catalog for a file that is not there; that is no catalog here.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return nullptr;
  // <dir>/<code>/LC_MESSAGES/<set>.mo: Boost finds the file again from its parts.
  const fs::path category_dir = file.parent_path();
  const fs::path code_dir = category_dir.parent_path();
  boost::locale::gnu_gettext::messages_info info;
  info.language = code_dir.filename().string();
  info.locale_category = category_dir.filename().string();
  info.encoding = "UTF-8";
  info.paths.push_back(code_dir.parent_path().string());
  info.domains.emplace_back(file.stem().string());
  try {
    Facet* facet = boost::locale::gnu_gettext::create_messages_facet<char>(info);
    if (facet == nullptr) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->holder = std::locale(std::locale::classic(), facet);
    impl->facet = &std::use_facet<Facet>(impl->holder);
    return std::shared_ptr<const Catalog>(new Catalog(std::move(impl)));
  } catch (const std::exception&) {
    return nullptr;  // a damaged file is no catalog
  }
}

std::optional<std::string> Catalog::Find(std::string_view key) const {
  if (key.empty()) return std::nullopt;
  const std::string id(key);
  const char* text = impl_->facet->get(0, nullptr, id.c_str());
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> CatalogSearchPath() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("ORVO_RESOURCE_DIR"); env != nullptr && *env != '\0') {
    dirs.push_back((fs::path(env) / "locale").string());
  }
  if (std::string lib_dir = LibraryDir(); !lib_dir.empty()) {
    dirs.push_back((fs::path(lib_dir) / ORVO_LIBRARY_TO_DATA_DIR / "locale").string());
  }
  if (std::string exe_dir = ExecutableDir(); !exe_dir.empty()) {
    std::string dir = (fs::path(exe_dir) / ".." / "share" / "OrvoMWBPriority" / "locale").string();
    if (dirs.empty() || dirs.back() != dir) dirs.push_back(std::move(dir));
  }
  return dirs;
}

bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::optional<std::string> NormalizeCode(std::string_view code) {
  const size_t first = code.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::string out(code.substr(first, code.find_last_not_of(' ') - first + 1));
  if (!IsPlainName(out)) return std::nullopt;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> FindCatalogFile(const std::vector<std::string>& dirs,
                                           std::string_view set, std::string_view code) {
  auto code_name = NormalizeCode(code);
  if (!code_name || !IsPlainName(set)) return std::nullopt;
  for (const auto& dir : dirs) {
    fs::path candidate = fs::path(dir) / *code_name / "LC_MESSAGES" / (std::string(set) + ".mo");
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

std::shared_ptr<const Catalog> CachedCatalog(std::string_view set, std::string_view code) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<const Catalog>> cache;
  auto code_name = NormalizeCode(code);
  if (!code_name || !IsPlainName(set)) return nullptr;
  std::lock_guard lock(mu);
  auto key = std::make_pair(std::string(set), *code_name);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::shared_ptr<const Catalog> catalog;
  if (auto path = FindCatalogFile(CatalogSearchPath(), set, code)) catalog = Catalog::Load(*path);
  cache.emplace(std::move(key), catalog);
  return catalog;
}

size_t CatalogLoadCount() { return load_count.load(std::memory_order_relaxed); }

}  // namespace orvo::resloader
