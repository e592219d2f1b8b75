// platform/resloader/catalog.h: the compiled message catalogs behind the resource-string loader.
//
// A catalog is one resource set (e.g. "OrvoManufacture") in one language code, compiled from
// gettext sources to <dir>/<code>/LC_MESSAGES/<set>.mo. The directories searched, in order:
//   1. $ORVO_RESOURCE_DIR/locale, when the variable is set and not empty;
//   2. the data folder of the shared library that holds this code: <its folder>/../share/
//      OrvoMWBPriority/locale for the shared library in <prefix>/lib (the build tree is laid out
//      the same way), so that an installed copy finds its own catalogs wherever it was put
//      (none when the code was linked into the program);
//   3. <directory of the executable>/../share/OrvoMWBPriority/locale, for a program that was
//      linked with the static libraries and installed in <prefix>/bin (left out when it is the
//      same as 2).
// The first directory that holds the file wins. No path of the build tree is compiled in.
//
// Language codes are matched without regard to ASCII letter case and to spaces around them;
// set names are matched exactly. A code or set name with anything but letters, digits, "_" and
// "-" names no catalog, so that a code taken from a caller's property string can never lead
// outside those directories.
//
// Thread safety: every function may be called from any thread at once. A Catalog is immutable.
#ifndef ORVO_PLATFORM_RESLOADER_CATALOG_H_
#define ORVO_PLATFORM_RESLOADER_CATALOG_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::resloader {

class Catalog {
 public:
  // Reads the compiled catalog at `path`. Returns null when the file cannot be read as one.
  static std::shared_ptr<const Catalog> Load(const std::string& path);
  ~Catalog();

  // The text stored for `key`, or nothing when the catalog does not hold it. The empty key
  // (the catalog's header) is never found.
  std::optional<std::string> Find(std::string_view key) const;

 private:
  struct Impl;
  explicit Catalog(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The directories searched for catalogs, in order (see the header comment).
std::vector<std::string> CatalogSearchPath();

// True when `name` is not empty and holds only ASCII letters, digits, "_" and "-".
bool IsPlainName(std::string_view name);

// `code` with its surrounding spaces removed and lower-cased, or nothing when that is not a
// plain name.
std::optional<std::string> NormalizeCode(std::string_view code);

// The path of the catalog of `set` in `code` in the first of `dirs` that holds it.
std::optional<std::string> FindCatalogFile(const std::vector<std::string>& dirs,
                                           std::string_view set, std::string_view code);

// The catalog of `set` in `code` from the search path, read once per process: later calls give
// the same object. Null when there is no such catalog (also remembered).
std::shared_ptr<const Catalog> CachedCatalog(std::string_view set, std::string_view code);

// How many times the process has read a catalog file (for tests of the cache).
size_t CatalogLoadCount();

}  // namespace orvo::resloader

#endif  // ORVO_PLATFORM_RESLOADER_CATALOG_H_
