// A stand-in for the control-plane server program, started by the launcher
// under tests. It serves GET /healthz on TARVIK_CONTROL_PLANE_ADDR and acts
// as these variables ask:
//
//   FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS  answer 200 from then on (503 before;
//                                        never 200 when unset)
//   FAKE_CONTROL_PLANE_EXIT_AFTER_MS     exit with code 3 at that time
//   FAKE_CONTROL_PLANE_IGNORE_SIGTERM    "1": ignore the terminate signal
//   FAKE_CONTROL_PLANE_POSTGRES          "1": before serving, initdb, start
//                                        the server and create a database
//                                        with the tools and paths handed
//                                        over; stop the server on SIGTERM
//   FAKE_CONTROL_PLANE_RECORD_DIR        where it writes "environment.json"
//                                        (its whole environment), "pid",
//                                        "health-request.json" (the headers
//                                        of the first health request),
//                                        "postgres-started",
//                                        "postgres-stopped" and "stopped"
//                                        (after a terminate signal)
//
// initdb refuses to run as root: as root it runs the PostgreSQL tools as
// "nobody" and opens the directories they need to that user.

#include <grp.h>
#include <httplib.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::optional<long> env_number(const char* name) {
  const std::string text = env_or_empty(name);
  if (text.empty()) return std::nullopt;
  return std::stol(text);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "fake control plane: %s\n", message.c_str());
  std::exit(1);
}

void record(const std::string& name, const std::string& contents) {
  const std::string dir = env_or_empty("FAKE_CONTROL_PLANE_RECORD_DIR");
  if (dir.empty()) return;
  std::ofstream((fs::path(dir) / (name + ".tmp")).string()) << contents;
  fs::rename(fs::path(dir) / (name + ".tmp"), fs::path(dir) / name);  // readers never see half a file
}

void record_environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  record("environment.json", tarvik::json::to_string(variables));
  record("pid", std::to_string(::getpid()));
}

// ---- PostgreSQL, run as an unprivileged user when we are root ----

class Postgres {
 public:
  Postgres()
      : data_dir_(env_or_empty("TARVIK_POSTGRES_DATA_DIR")), log_file_(env_or_empty("TARVIK_POSTGRES_LOG_FILE")) {
    if (::getuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) fail("no user nobody");
      as_user_ = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                  "--clear-groups", "--"};
      open_to(nobody->pw_uid, nobody->pw_gid);
    }
  }

  void start() {
    run("TARVIK_POSTGRES_INITDB", {"-D", data_dir_, "-U", "tarvik", "-A", "trust", "--no-sync"});
    // No TCP listener; the socket lives in the data directory. The data is
    // thrown away with the test, so nothing is synced: on a machine whose
    // disk is busy, the stop's checkpoint would otherwise outlast the
    // launcher's grace before it kills the group.
    run("TARVIK_POSTGRES_PG_CTL", {"start", "-w", "-D", data_dir_, "-l", log_file_, "-o",
                                   "-c listen_addresses='' -c fsync=off -k " + data_dir_});
    run("TARVIK_POSTGRES_PG_ISREADY", {"-h", data_dir_});
    run("TARVIK_POSTGRES_CREATEDB", {"-h", data_dir_, "-U", "tarvik", "tarvik"});
    record("postgres-started", "");
  }

  void stop() {
    run("TARVIK_POSTGRES_PG_CTL", {"stop", "-w", "-m", "fast", "-D", data_dir_});
    record("postgres-stopped", "");
  }

 private:
  void run(const char* tool_variable, const std::vector<std::string>& args) {
    const std::string tool = env_or_empty(tool_variable);
    if (tool.empty()) fail(std::string(tool_variable) + " is not set");
    std::vector<std::string> line = as_user_;
    line.push_back(tool);
    line.insert(line.end(), args.begin(), args.end());
    tarvik::platform::Command command(line.front());
    command.args(std::vector<std::string>(line.begin() + 1, line.end())).stdin_mode(tarvik::platform::Stdio::null);
    auto output = command.run({.limits = {.timeout = std::chrono::seconds(60)}});
    if (!output) fail(output.error().message);
    std::fprintf(stderr, "%s%s", output->out.bytes.c_str(), output->err.bytes.c_str());
    if (!output->status.success()) fail(std::string(tool_variable) + " failed with " + output->status.describe());
  }

  // The data directory and log become the user's; the directories on the
  // way to them and to the tools become passable.
  void open_to(uid_t uid, gid_t gid) {
    fs::create_directories(data_dir_);
    std::ofstream(log_file_, std::ios::app).close();
    if (::chown(data_dir_.c_str(), uid, gid) != 0 || ::chown(log_file_.c_str(), uid, gid) != 0)
      fail("cannot hand the data directory over");
    for (const char* variable : {"TARVIK_POSTGRES_DATA_DIR", "TARVIK_POSTGRES_LOG_FILE", "TARVIK_POSTGRES_INITDB"})
      for (fs::path dir = fs::path(env_or_empty(variable)).parent_path(); dir != dir.root_path();
           dir = dir.parent_path())
        fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
  }

  std::string data_dir_;
  std::string log_file_;
  std::vector<std::string> as_user_;
};

// ---- the server ----

void serve_health(httplib::Server& server) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<long> healthy_after = env_number("FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS");
  auto first = std::make_shared<std::atomic<bool>>(true);
  server.Get("/healthz", [=](const httplib::Request& request, httplib::Response& response) {
    if (first->exchange(false)) {
      const std::map<std::string, std::string> headers = {
          {"requested_by", request.get_header_value("x-tarvik-requested-by")},
          {"authorization", request.has_header("Authorization") ? "present" : "absent"},
      };
      record("health-request.json", tarvik::json::to_string(headers));
    }
    const bool healthy =
        healthy_after && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(*healthy_after);
    response.status = healthy ? 200 : 503;
    response.set_content(healthy ? "ok" : "starting", "text/plain");
  });
}

void exit_later(long ms) {
  std::thread([ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::fprintf(stderr, "fake control plane: exiting early\n");
    std::_Exit(3);
  }).detach();
}

std::pair<std::string, int> listen_address() {
  const std::string address = env_or_empty("TARVIK_CONTROL_PLANE_ADDR");
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) fail("TARVIK_CONTROL_PLANE_ADDR is not host:port");
  return {address.substr(0, colon), std::stoi(address.substr(colon + 1))};
}

}  // namespace

int main() {
  record_environment();
  const bool ignore_sigterm = env_or_empty("FAKE_CONTROL_PLANE_IGNORE_SIGTERM") == "1";
  // The terminate signal is taken by a thread of ours, so that the server
  // can stop in order; every thread inherits the mask.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  if (ignore_sigterm)
    ::signal(SIGTERM, SIG_IGN);
  else
    ::pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

  if (auto ms = env_number("FAKE_CONTROL_PLANE_EXIT_AFTER_MS")) exit_later(*ms);
  std::optional<Postgres> postgres;
  if (env_or_empty("FAKE_CONTROL_PLANE_POSTGRES") == "1") {
    postgres.emplace();
    postgres->start();
  }

  httplib::Server server;
  serve_health(server);
  std::atomic<bool> terminated = false;
  if (!ignore_sigterm)
    std::thread([&] {
      int signal = 0;
      sigwait(&terminate, &signal);
      terminated = true;
      // A stop before the server listens would be lost, and the launcher
      // would wait out its grace: a signal that came first waits for it.
      while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server.stop();
    }).detach();

  const auto [host, port] = listen_address();
  std::fprintf(stderr, "fake control plane: listening on %s:%d\n", host.c_str(), port);
  if (!server.listen(host, port) && !terminated) fail("cannot listen");
  if (postgres) postgres->stop();
  record("stopped", "");
  return 0;
}
