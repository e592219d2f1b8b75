// Catalog files in the gettext binary form, read whole into memory; no locale of the process is
// touched.
#include "platform/resloader/catalog.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#ifndef ORVO_LIBRARY_TO_DATA_DIR
#define ORVO_LIBRARY_TO_DATA_DIR "../share/OrvoMWBPriority"
#endif

namespace orvo::resloader {

namespace {
namespace fs = std::filesystem;

std::atomic<size_t> load_count{0};

std::string ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

// The folder of the shared library that this function was linked into; empty when it was linked
// into the program itself (the program's folder is ExecutableDir's).
std::string LibraryDir() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&LibraryDir), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    return {};
  }
  std::error_code ec;
  fs::path binary = fs::canonical(info.dli_fname, ec);
  if (ec) return {};
  return binary.parent_path().string();
}
}  // namespace

// A compiled catalog: a header of 32-bit numbers (in the byte order its magic number shows),
// then two tables of (length, offset) pairs, the keys sorted by their bytes and the texts in
// the same order, each string followed by a NUL. A key with a plural form holds it after a NUL,
// and its text holds every form the same way; the first one is the text found.
namespace {

using Entries = std::vector<std::pair<std::string_view, std::string_view>>;

constexpr uint32_t kMagic = 0x950412de;

// Up to the first NUL.
std::string_view FirstPart(std::string_view s) { return s.substr(0, s.find('\0')); }

// The entries of `file`, or false when it is not a well-formed catalog.
bool ReadEntries(const std::string& file, Entries& entries) {
  const size_t size = file.size();
  auto word = [&](size_t at, bool swap) -> std::optional<uint32_t> {
    if (at > size || size - at < 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
  };
  auto magic = word(0, false);
  if (!magic) return false;
  const bool swap = *magic != kMagic;
  if (swap && __builtin_bswap32(*magic) != kMagic) return false;
  auto revision = word(4, swap), count = word(8, swap), keys = word(12, swap),
       texts = word(16, swap);
  if (!revision || !count || !keys || !texts || (*revision >> 16) > 1) return false;
  auto string_at = [&](uint32_t table, uint32_t i) -> std::optional<std::string_view> {
    const size_t entry = size_t{table} + size_t{i} * 8;
    auto length = word(entry, swap), offset = word(entry + 4, swap);
    if (!length || !offset || *offset > size || size - *offset <= *length) return std::nullopt;
    if (file[*offset + *length] != '\0') return std::nullopt;
    return std::string_view(file.data() + *offset, *length);
  };
  entries.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    auto key = string_at(*keys, i), text = string_at(*texts, i);
    if (!key || !text) return false;
    entries.emplace_back(FirstPart(*key), FirstPart(*text));
  }
  // A catalog is sorted by its writer; one that is not is still read rightly.
  if (!std::is_sorted(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; })) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return true;
}

}  // namespace

struct Catalog::Impl {
  std::string file;
  Entries entries;  // sorted by key
};

Catalog::Catalog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Catalog::~Catalog() = default;

std::shared_ptr<const Catalog> Catalog::Load(const std::string& path) {
  load_count.fetch_add(1, std::memory_order_relaxed);
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || !ReadEntries(impl->file, impl->entries))
    return nullptr;  // a damaged file is no catalog
  return std::shared_ptr<const Catalog>(new Catalog(std::move(impl)));
}

std::optional<std::string> Catalog::Find(std::string_view key) const {
  if (key.empty()) return std::nullopt;
  const auto& entries = impl_->entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  if (it == entries.end() || it->first != key) return std::nullopt;
  return std::string(it->second);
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
