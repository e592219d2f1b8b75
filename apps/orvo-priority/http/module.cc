// The entry of the HTTP service's module.
#include "http/module.h"

#include "http/auth.h"
#include "http/server.h"

// The table is a function-local static, so the returned pointer outlives the call and is the same
// each time.
extern "C" __attribute__((visibility("default"))) const orvo::http::ModuleApi*
orvo_priority_http_module() {
  static const orvo::http::ModuleApi api{&orvo::http::RunServer, &orvo::http::IsValidUserName,
                                         &orvo::http::SetPassword, &orvo::http::RemoveUser};
  return &api;
}
