// Test support: an HTTP/1.1 server on 127.0.0.1 (port 0) that records every request and answers
// each with the bytes a handler writes, then closes the connection. For tests and benchmarks only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::netfetch::testing {

struct SeenRequest {
  std::string method, target;
  std::vector<std::string> header_lines;  // as sent, without CRLF
  std::string body;
};

// One background thread accepts and answers connections one after another, so handlers never
// overlap, and a handler that blocks holds up later clients as well as the destructor.
class LoopbackServer {
 public:
  // Writes the answer to the connection (the server closes it afterwards).
  using Handler = std::function<void(const SeenRequest&, int fd)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    // The bind asked for port 0, so the port the kernel picked is known only by asking the socket;
    // base() builds its URL from it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because loop() uses fd_ at once.
    thread_ = std::thread([this] { loop(); });
  }
  // The descriptor is closed only after the join, so loop() never polls a closed one.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
  // into an error return instead of a SIGPIPE that would end the test process.
  static void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout makes the loop look at stop_ even when no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Counted before reading, so a connection without a complete head shows in connections() but
      // not in requests().
      ++connections_;
      SeenRequest r;
      if (read_request(c, r)) {
        {
          // Recorded before the handler runs, so a client that has its answer already finds its
          // request in requests().
          std::lock_guard lock(mu_);
          seen_.push_back(r);
        }
        handler_(r, c);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  static bool read_request(int c, SeenRequest& r) {
    std::string data;
    char buf[65536];
    size_t head_end;
    // The whole buffer is searched after each read, since the blank line may be split between two
    // reads.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    // `pos` stands on the CRLF before each header line, hence the + 2.
    for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      // The name with its colon is 15 characters long; stoul skips the blank after it.
      if (line.size() > 15 && (line.starts_with("Content-Length:") || line.starts_with("content-length:")))
        length = std::stoul(line.substr(15));
      r.header_lines.push_back(line);
      pos = next;
    }
    r.body = data.substr(head_end + 4);
    // The first reads may already hold part of the body; a peer that closes early leaves it short.
    while (r.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      r.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<SeenRequest> seen_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tolvenar::netfetch::testing
