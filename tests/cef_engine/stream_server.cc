/*
 * Runs a loopback HTTP server on a kernel-chosen port and hands each request to the handler, which
 * writes the response in as many pieces as it likes. An accept thread starts one worker thread per
 * connection. Each worker reads the request head, records its target, calls the handler with a
 * write callback on that socket, and closes the connection when the handler returns. The accept
 * thread and the workers check stop_ every 50 ms. The destructor sets stop_, joins the accept
 * thread and then every worker, and closes the listening socket last.
 */
#include "stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace engine_test {

StreamServer::StreamServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is zeroed, so its port is 0 and the kernel picks a free one; getsockname reads the
  // chosen port back for Url.
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  listen(listen_fd_, 16);
  accept_thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ at least that often; a timeout or a poll error
      // just starts another round.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // workers_ is shared with the destructor, which swaps it out under the same mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

StreamServer::~StreamServer() {
  stop_ = true;
  // The accept thread is joined first, so no worker can be added after the swap below and be
  // missed.
  accept_thread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap happens under the lock, but the joins happen outside it, so a worker that takes the
    // lock in Serve to record a target cannot deadlock against them.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  close(listen_fd_);
}

std::string StreamServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> StreamServer::Targets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_;
}

// The head ends with its blank line and carries a Content-Length, so a handler can send the body
// afterwards in any number of writes.
std::string StreamServer::Head(size_t length, const std::string& extra) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n" + extra + "\r\n";
}

std::string StreamServer::Response(int status, const std::string& body,
                                   const std::string& extra) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

void StreamServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  // Reading stops at the end of the head, when the peer closes or errors, or on shutdown; any body
  // bytes that arrive in the same read stay unused.
  while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  // The target is the text between the first two spaces: "GET /a/b.zip HTTP/1.1" gives "/a/b.zip".
  // With fewer than two spaces the handler is not called and the connection is simply closed.
  const size_t start = request.find(' ');
  const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  if (end != std::string::npos) {
    const std::string target = request.substr(start + 1, end - start - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      targets_.push_back(target);
    }
    handler_(target, [fd](const std::string& bytes) {
      size_t sent = 0;
      while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE. Partial
        // sends continue from the offset, EINTR is retried, and any other failure or a zero return
        // reports false.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
      }
      return true;
    });
  }
  close(fd);
}

}  // namespace engine_test
