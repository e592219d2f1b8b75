// http/page_files.h: the planner's page, served from its folder, and the API's own page.
//
// Thread safety: functions without shared state.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_PAGE_FILES_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_PAGE_FILES_H_

#include <optional>
#include <string>

#include "http/message.h"

namespace orvo::http {

// The start and the end of the page that lists the API, for a service without the planner's
// page; the routes in between come from the route table (Service::ApiPage).
extern const char kApiPageHead[];
extern const char kApiPageTail[];

// The folder of the planner's page when none is given: web/ beside the catalogs.
std::optional<std::string> DefaultStaticDir();

// The content type of a file of the page, by its name.
std::string ContentTypeOf(const std::string& name);

// A file of the page's folder `root` (canonical) by its request path: never a name that starts
// with a dot (.., dotfiles), and never a file outside the folder, whatever links lead there.
// Empty when there is none.
std::optional<std::string> PageFilePath(const std::string& root, const std::string& path);

// The answer with the file of `root` that `path` names (at most 16 MiB), or 404.
void StaticFileFrom(const std::string& root, const std::string& path, Response& res);

}  // namespace orvo::http

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_PAGE_FILES_H_
