// Loads the HTTP service's module from the system library's folder of modules.
#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "http/module.h"
#include "messages.h"
#include "orvo/service.h"

namespace orvo::http {
namespace {

// <folder of the system library>/OrvoMWBPriority/orvo-priority-http.so, wherever the library
// was installed (the build tree is laid out the same way).
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&RegisterOrvoMWBPriority), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "orvo-priority-http.so";
  }
  std::error_code ec;
  const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return "orvo-priority-http.so";
  return (library.parent_path() / "OrvoMWBPriority" / "orvo-priority-http.so").string();
}

const ModuleApi* Load(std::string& error) {
  const std::string path = ModulePath();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    // dlerror names the file.
    error = cli::Say("无法载入 HTTP 服务：{reason}", {{"reason", why ? std::string(why) : path}});
    return nullptr;
  }
  auto entry = reinterpret_cast<decltype(&orvo_priority_http_module)>(
      dlsym(handle, "orvo_priority_http_module"));
  if (entry == nullptr) {
    error = cli::Say("{path} 不是本程序的 HTTP 服务", {{"path", path}});
    return nullptr;
  }
  return entry();
}

}  // namespace

const ModuleApi& Module() {
  static std::string error;
  static const ModuleApi* const api = Load(error);
  if (api == nullptr) throw std::runtime_error(error);
  return *api;
}

}  // namespace orvo::http
