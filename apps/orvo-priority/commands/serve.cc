// serve [--listen ADDRESS:PORT] [--users FILE] [--static DIR] [--trusted-proxy ADDR]...
// [--max-body BYTES]: the service over HTTP.
#include <CLI/CLI.hpp>

#include "command.h"
#include "http/server.h"
#include "messages.h"

namespace orvo::cli {
namespace {

// Collects the server's settings in two ways: --listen and --trusted-proxy write straight into
// options_, while the others land in members that Run copies over when they were set.
// NeedsDataSource keeps its default, so the property string is resolved before Run.
class ServeCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand(
        "serve", Say("通过 HTTP 提供优先级服务（JSON 接口和计划员的页面），直到收到 SIGTERM"));
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("--listen", options_.listen,
                    Say("监听的 地址:端口（默认 127.0.0.1:8080；端口 0 取一个空闲的；"
                        "回环地址以外的只能与 --users 一起使用）"))
        ->type_name(Say("地址:端口"));
    cmd->add_option("--users", users_,
                    Say("用户文件（见 passwd）：这时每个 /api 请求都需要已登录的用户"))
        ->type_name(Say("文件"));
    cmd->add_option("--static", static_dir_,
                    Say("计划员页面所在的文件夹（默认：消息目录旁边的 web/）"))
        ->type_name(Say("文件夹"));
    // Without allow_extra_args(false) an option backed by a list would also take the arguments
    // after its first value; now each address needs its own --trusted-proxy.
    cmd->add_option("--trusted-proxy", options_.trusted_proxies,
                    Say("反向代理的地址或网段（10.0.0.0/8），它的 X-Forwarded-For 指出客户端；"
                        "可以给出多次"))
        ->type_name(Say("地址"))
        ->allow_extra_args(false);
    AddDecimalOption(*cmd, "--threads", threads_,
                     Say("处理请求的线程数（默认每个处理器四个，至少 16 个）"), 1, 1024);
    AddDecimalOption(*cmd, "--request-timeout", request_timeout_,
                     Say("客户端发送请求头、再发送请求体各有的秒数（默认 10）"), 1, 3600);
    AddDecimalOption(*cmd, "--max-client-connections", max_client_connections_,
                     Say("一个客户端地址可以同时打开的连接数（默认 64；在本机的代理后面时，"
                         "所有客户端共用代理的）"),
                     1, 100000);
    // The shift is done in 64 bits because 1 << 32 does not fit an int; the upper bound is
    // 4294967296 bytes.
    AddDecimalOption(*cmd, "--max-body", max_body_,
                     Say("请求体的最大字节数（默认 33554432，即 32 MiB）"), 1024, int64_t{1} << 32);
  }

  int Run(const CommandContext& context) override {
    options_.dsn = context.dsn;
    // Zero can stand for "not given" because the declared ranges start at 1, or at 1024 for
    // --max-body, so a typed 0 is refused during parsing. The upper bounds 1024 and 3600 also mean
    // that the casts to int lose nothing.
    if (threads_ != 0) options_.threads = static_cast<int>(threads_);
    if (request_timeout_ != 0) options_.read_timeout_seconds = static_cast<int>(request_timeout_);
    if (max_client_connections_ != 0) {
      options_.max_connections_per_client = static_cast<size_t>(max_client_connections_);
    }
    if (max_body_ != 0) options_.max_body = static_cast<size_t>(max_body_);
    if (!users_.empty()) options_.users_file = users_;
    if (!static_dir_.empty()) options_.static_dir = static_dir_;
    // The server's return value becomes the exit status of the program's command.
    return http::RunServer(options_);
  }

 private:
  http::ServeOptions options_;
  std::string users_, static_dir_;
  // 0: not given, the service's default.
  int64_t threads_ = 0, request_timeout_ = 0, max_client_connections_ = 0, max_body_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<ServeCommand>(); }

}  // namespace orvo::cli
