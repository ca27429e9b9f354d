// serve: the seed explorer, a map of any seed's world in the browser.
//
// One line on standard output says where it is served; it runs until Ctrl-C
// (or SIGTERM), then stops within a second with status 130 (or 143). It binds the
// loopback address unless told otherwise, and warns when the map becomes
// visible to the network. The world folder, if given, is only read.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/worldtool/console.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/serve/serve_http.h"
#include "tools/worldtool/world_folder.h"
#include "tools/worldtool/worldtool.h"

namespace {

constexpr int DEFAULT_PORT = 8765;
// Below the interrupt deadline (half a second), which would end it anyway.
constexpr auto STOP_PATIENCE = std::chrono::milliseconds(400);
constexpr auto INTERRUPT_CHECK = std::chrono::milliseconds(20);

bool is_loopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

std::string checked_bind(std::string_view text) {
  std::string address(text);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
    throw UsageError("--bind wants a numeric IPv4 or IPv6 address such as 127.0.0.1 or ::1, got " +
                     in_quotes(text));
  }
  return address;
}

std::string url_host(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

int run_serve(const std::vector<std::string>& words) {
  CommandLine line = split_command_line(
      "serve", words, {{"--seed", true}, {"--world", true}, {"--port", true}, {"--bind", true}, {"--jobs", true}});
  if (!line.arguments.empty()) {
    throw UsageError("serve takes no arguments, got " + in_quotes(line.arguments.front()));
  }
  ServeSettings settings;
  settings.seed = seed_option(line);
  settings.render_threads = jobs_option(line);
  settings.bind = checked_bind(line.value("--bind").value_or("127.0.0.1"));
  settings.port = DEFAULT_PORT;
  if (auto text = line.value("--port")) {
    int64_t port = parse_int64(*text, "--port");
    if (port < 0 || port > 65535) {
      throw UsageError("--port must be from 0 (any free port) to 65535, got " + in_quotes(*text));
    }
    settings.port = static_cast<int>(port);
  }
  if (auto dir = line.value("--world")) {
    std::string world(*dir);
    check_world_folder(world);
    settings.world = world;
  }

  Explorer explorer(settings);
  std::string error;
  if (!explorer.bind(&error)) {
    report_line(error);
    return EXIT_FAILED;
  }
  if (!is_loopback(settings.bind)) {
    report_line("warning: listening on " + settings.bind +
                ", so the map is visible to the network, not only to this machine");
  }
  explorer.start();
  std::printf("Serving the map of seed %lld at http://%s:%d/\n", static_cast<long long>(settings.seed),
              url_host(settings.bind).c_str(), explorer.port());
  std::fflush(stdout);

  while (!interrupted()) std::this_thread::sleep_for(INTERRUPT_CHECK);
  if (!explorer.stop(STOP_PATIENCE)) {
    // A connection is still in a system call; nothing is left to save.
    std::fflush(stderr);
    _exit(interrupt_status());
  }
  return EXIT_INTERRUPTED;
}
