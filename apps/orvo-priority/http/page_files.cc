/*
 * Maps a request path to a regular file under the page's folder and answers with its bytes, or
 * with 404. PageFilePath vets the path's text, resolves links and checks where the result lies;
 * StaticFileFrom then opens that resolved name, checks the open file and reads it whole into
 * memory. The content type comes from the resolved name, so a link is typed by its target.
 */
#include "http/page_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "http/service.h"
#include "orvo/locale.h"

namespace orvo::http {
namespace {

constexpr size_t kMaxPageFile = 16 << 20;

}  // namespace

const char kApiPageHead[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>orvo-priority</title>
<style>body{font-family:sans-serif;max-width:50em;margin:2em auto}code{background:#eee}</style>
</head><body>
<h1>orvo-priority</h1>
<p>The work-bill priority service. The planner's page is not installed here; the API is:</p>
<ul>
)";
const char kApiPageTail[] = R"(</ul>
<p>Every answer is JSON in UTF-8 unless its line says otherwise; the language of messages follows <code>?language=chs|cht|en</code> or Accept-Language. GET routes answer HEAD too.</p>
</body></html>
)";

std::optional<std::string> DefaultStaticDir() {
  for (const std::string& locale : CatalogFolders()) {
    std::filesystem::path web = std::filesystem::path(locale).parent_path() / "web";
    // With the error_code overload a missing or unreadable folder counts as no match instead of
    // throwing, and the search goes on to the next catalog folder.
    std::error_code ec;
    if (std::filesystem::is_regular_file(web / "index.html", ec)) return web.string();
  }
  return std::nullopt;
}

std::string ContentTypeOf(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The whole ending decides: "app.js.map" matches ".map", not ".js". A name that is nothing but
    // an extension gets the default type.
    if (name.size() > std::strlen(ext) && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> PageFilePath(const std::string& root, const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string relative;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    // Empty parts are dropped, so "/a//b" becomes "/a/b".
    if (!part.empty()) {
      if (part[0] == '.' || part.find('\\') != std::string::npos) return std::nullopt;
      relative += "/" + part;
    }
    at = end + 1;
  }
  // "/" becomes "/index.html" and "/docs/" becomes "/docs/index.html".
  if (relative.empty() || path.back() == '/') relative += "/index.html";
  char resolved[PATH_MAX];
  // Fails for a name that does not exist, and follows links, which is why the containment checks
  // below use its result.
  if (!::realpath((root + relative).c_str(), resolved)) return std::nullopt;
  const std::string real = resolved;
  // The slash test matters: for root "/srv/web", the file "/srv/web2/x" shares the prefix but has
  // "2" at that position. It also means root must not end in a slash.
  if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
      real[root.size()] != '/') {
    return std::nullopt;
  }
  // The resolved name must not pass through a dot-named folder or file either.
  if (real.find("/.", root.size()) != std::string::npos) return std::nullopt;
  return real;
}

void StaticFileFrom(const std::string& root, const std::string& path, Response& res) {
  std::optional<std::string> file = PageFilePath(root, path);
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  struct stat st {};
  // Type and size are taken from the open descriptor, so they describe the very file that is read
  // below.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  static_cast<size_t>(st.st_size) > kMaxPageFile)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return ReplyError(res, 404, "没有这个地址");
  std::string body(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // One read may return less than asked, hence the loop. If the file shrank after fstat, the
  // resize below removes the unread zero bytes.
  while (got < body.size()) {
    const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  body.resize(got);
  res.status = 200;
  res.set_content(std::move(body), ContentTypeOf(*file));
}

}  // namespace orvo::http
