// Test support: a private D-Bus daemon, and a mock service on it (python3-dbusmock with a
// template), so clients of system and session services talk to a real bus in tests. For tests
// only; each object owns its child process and ends it when destroyed.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvenar::platform::testbus {

namespace detail {

// Starts `argv` with the environment plus `extra_env`; the child ends with the test process
// (a test that aborts leaves no bus behind).
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   int stdout_fd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  return pid;
}

inline void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace detail

class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = detail::spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, fds[1]);
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(fds[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
  }
  ~PrivateBus() { detail::end(pid_); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  // Whether `name` has an owner on the bus, asked until `wait` is over.
  bool wait_for_name(const std::string& name,
                     std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    GError* e = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!c) {
      g_clear_error(&e);
      return false;
    }
    bool owned = false;
    auto until = std::chrono::steady_clock::now() + wait;
    while (!owned && std::chrono::steady_clock::now() < until) {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
      if (r) {
        gboolean b = FALSE;
        g_variant_get(r, "(b)", &b);
        owned = b;
        g_variant_unref(r);
      }
      g_clear_error(&e);
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(c);
    return owned;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// python3-dbusmock on `bus` (as both system and session bus of the mock), with the call log in
// `log_path`. `args` are dbusmock's own ("--template", "<file>", "-p", "<json>" or name, path,
// interface); the constructor waits until `bus_name` is owned.
class MockService {
 public:
  MockService(const PrivateBus& bus, const std::vector<std::string>& args, const std::string& bus_name,
              std::string log_path)
      : log_path_(std::move(log_path)) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock", "-l", log_path_};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = detail::spawn(
        argv, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    if (!bus.wait_for_name(bus_name)) throw std::runtime_error("mock service did not start: " + bus_name);
  }
  ~MockService() { detail::end(pid_); }
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  // The method calls so far, one line each ("<time> Unmount {}"), and "<time> Unmount raised: …".
  std::string log() const {
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
};

}  // namespace tolvenar::platform::testbus
