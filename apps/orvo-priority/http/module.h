// http/module.h: the HTTP service (serve, passwd) as a module of its own.
//
// The service needs an HTTP server library, its TLS and compression libraries and a
// cryptography library; a program that only lists or writes work bills should not load them
// at every start. So the service is built as the module orvo-priority-http.so, installed in
// <libdir>/OrvoMWBPriority/ beside the system library's other modules, and loaded by the
// commands that need it when they run.
//
// Thread safety: Module() may be called from any thread; it loads the module once.
#ifndef ORVO_APPS_ORVO_PRIORITY_HTTP_MODULE_H_
#define ORVO_APPS_ORVO_PRIORITY_HTTP_MODULE_H_

#include <string>
#include <string_view>

#include "http/server.h"

namespace orvo::http {

// What the module offers (see server.h and auth.h for each function).
struct ModuleApi {
  int (*run_server)(const ServeOptions& options);
  bool (*is_valid_user_name)(std::string_view name);
  void (*set_password)(const std::string& path, const std::string& user, std::string_view password);
  void (*remove_user)(const std::string& path, const std::string& user);
};

// The module's functions. Raises std::runtime_error, naming the module's file, when it cannot
// be loaded.
const ModuleApi& Module();

}  // namespace orvo::http

// The module's one exported symbol.
extern "C" const orvo::http::ModuleApi* orvo_priority_http_module();

#endif  // ORVO_APPS_ORVO_PRIORITY_HTTP_MODULE_H_
