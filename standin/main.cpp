// lq_standin: the stand-in vendor service for local runs.
//   lq_standin [--port N] [--db PATH] [--settings PATH] [--deploy PATH]
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "standin/standin.h"

namespace {

void usage() {
  std::cerr << "usage: lq_standin [--port N] [--db PATH] [--settings PATH] [--deploy PATH]\n";
}

}  // namespace

int main(int argc, char** argv) {
  lq::standin::Server::Options opt;
  opt.log_sms = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop doesn't read the value
    // as an option. When none follows, the process ends with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      // std::stoi throws for text that doesn't start with a number and for one outside int.
      try {
        opt.port = std::stoi(value());
      } catch (const std::exception&) {
        usage();
        return 2;
      }
    } else if (a == "--db") {
      opt.db_path = value();
    } else if (a == "--settings") {
      opt.settings_path = value();
    } else if (a == "--deploy") {
      opt.deploy_path = value();
    } else {
      usage();
      return 2;
    }
  }
  // Blocked before the server starts its threads: otherwise a signal could end the process by its
  // default action, and sigwait below needs both blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask
  try {
    lq::standin::Server server(opt);
    int port = server.start();
    // Prints the port actually bound, which the system picks when 0 is asked for.
    std::cout << "standin listening on http://127.0.0.1:" << port << std::endl;
    std::cout << "demo account: " << server.demo_username() << "  password: " << server.demo_password()
              << std::endl;
    std::cout << "demo knowledge-base key: " << server.demo_app_key() << std::endl;
    int sig = 0;
    // The main thread sleeps here while the server's threads work; after either signal, stop()
    // joins them.
    sigwait(&set, &sig);
    server.stop();
  } catch (const std::exception& e) {
    // Reached when set-up throws, such as for unreadable settings or a port in use; status 1 tells
    // this from a bad command line.
    std::cerr << "lq_standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
