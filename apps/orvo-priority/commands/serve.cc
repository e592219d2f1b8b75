// serve [--listen ADDRESS:PORT] [--users FILE] [--static DIR] [--trusted-proxy ADDR]...: the
// service over HTTP.
#include <CLI/CLI.hpp>

#include "command.h"
#include "http/module.h"

namespace orvo::cli {
namespace {

class ServeCommand : public Command {
 public:
  CLI::App* DeclareCommand(CLI::App& app) override {
    return app.add_subcommand(
        "serve",
        "Serve the priority service over HTTP (a JSON API and the planner's page) until SIGTERM");
  }

  void DeclareOptions(CLI::App* cmd) override {
    cmd->add_option("--listen", options_.listen,
                    "ADDRESS:PORT to listen on (default 127.0.0.1:8080; port 0 takes a free one; "
                    "beyond loopback only with --users)");
    cmd->add_option("--users", users_,
                    "Users file (see passwd): every /api request then needs a signed-in user");
    cmd->add_option("--static", static_dir_,
                    "Folder of the planner's page (default: web/ beside the message catalogs)");
    cmd->add_option("--trusted-proxy", options_.trusted_proxies,
                    "Address or range (10.0.0.0/8) of a reverse proxy whose X-Forwarded-For names "
                    "the client; may be given more than once")
        ->type_name("ADDR")
        ->allow_extra_args(false);
    cmd->add_option("--threads", options_.threads,
                    "Threads that serve requests (default four per processor, at least 16)")
        ->check(CLI::Range(1, 1024));
    cmd->add_option("--request-timeout", options_.read_timeout_seconds,
                    "Seconds a client has to send a request's head, and again its body "
                    "(default 10)")
        ->check(CLI::Range(1, 3600));
    cmd->add_option("--max-client-connections", options_.max_connections_per_client,
                    "Connections one client address may hold open (default 64; behind a proxy "
                    "on this machine, every client shares the proxy's)")
        ->check(CLI::Range(1, 100000));
  }

  bool NeedsFullProgram() const override { return true; }

  int Run(const CommandContext& context) override {
    options_.dsn = context.dsn;
    if (!users_.empty()) options_.users_file = users_;
    if (!static_dir_.empty()) options_.static_dir = static_dir_;
    return http::Module().run_server(options_);
  }

 private:
  http::ServeOptions options_;
  std::string users_, static_dir_;
};

}  // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<ServeCommand>(); }

}  // namespace orvo::cli
