// serve: the seed explorer, a map of any seed's world in the browser.
//
// One line on standard output says where it is served; it runs until Ctrl-C
// (or SIGTERM), then stops within a second with status 130 (or 143). It binds the
// loopback address unless told otherwise, and warns when the map becomes
// visible to the network. It answers only requests for its own address, a
// loopback name or a name given with --host. The world folder, if given, is
// only read.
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

// --host NAME, repeatable: taken out of the words before the rest is split.
std::vector<std::string> host_options(std::vector<std::string>& words) {
  std::vector<std::string> hosts;
  std::vector<std::string> rest;
  for (size_t k = 0; k < words.size(); ++k) {
    std::string value;
    if (words[k] == "--host") {
      if (k + 1 == words.size()) throw UsageError("--host needs a value");
      value = words[++k];
    } else if (words[k].rfind("--host=", 0) == 0) {
      value = words[k].substr(7);
    } else {
      rest.push_back(words[k]);
      continue;
    }
    bool bracketed = value.size() > 2 && value.front() == '[' && value.back() == ']';
    std::string_view inner = bracketed ? std::string_view(value).substr(1, value.size() - 2) : value;
    const char* allowed = bracketed ? "0123456789abcdefABCDEF:." : "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-";
    if (inner.empty() || inner.find_first_not_of(allowed) != std::string_view::npos) {
      throw UsageError("--host wants a host name such as map.example.org, an IPv4 address or [an IPv6 one], got " +
                       in_quotes(value));
    }
    hosts.push_back(value);
  }
  words = std::move(rest);
  return hosts;
}

std::string url_host(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

int run_serve(const std::vector<std::string>& all_words) {
  std::vector<std::string> words = all_words;
  std::vector<std::string> hosts = host_options(words);
  CommandLine line = split_command_line(
      "serve", words, {{"--seed", true}, {"--world", true}, {"--port", true}, {"--bind", true}, {"--jobs", true}});
  if (!line.arguments.empty()) {
    throw UsageError("serve takes no arguments, got " + in_quotes(line.arguments.front()));
  }
  ServeSettings settings;
  settings.hosts = std::move(hosts);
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
  if (!explorer.start(&error)) {
    report_line(error);
    return EXIT_FAILED;
  }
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
