/*
 * Runs a loopback HTTP/1.1 server for upload tests. The constructor binds a kernel-chosen port and
 * starts an accept thread, which hands each connection to its own worker thread. A worker reads
 * one request (Content-Length or chunked, answering Expect: 100-continue), records it under mutex_
 * and wakes WaitForRequests. It then sends the responder's reply or holds the connection open.
 * Every loop polls in short ticks, so the destructor's stop_ flag ends them promptly.
 * ParseMultipart splits a recorded body into form parts.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace logupload_test {

namespace {

// Poll interval. It bounds how long a thread takes to notice stop_, the lifetime deadline or a
// closed peer.
constexpr int kTickMs = 50;
// No request in these tests comes near this.
constexpr size_t kMaxRequestBytes = 64 * 1024 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips spaces and tabs at both ends; a string of only blanks gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Loops because send may write only part of the data, and stops quietly on an error. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The value of |key|="..." (or key=...) inside a header value.
std::optional<std::string> HeaderParam(const std::string& value, const std::string& key) {
  size_t pos = 0;
  while ((pos = value.find(key + "=", pos)) != std::string::npos) {
    // The key must start the value or follow a space or semicolon. For example, searching
    // 'form-data; filename="a"; name="b"' for name= skips the match inside filename= and returns
    // b.
    const bool atStart = pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ';';
    pos += key.size() + 1;
    if (!atStart) continue;
    // A quoted value runs to the next quote, with no escape handling; an unclosed quote gives
    // nullopt.
    if (pos < value.size() && value[pos] == '"') {
      size_t end = value.find('"', pos + 1);
      if (end == std::string::npos) return std::nullopt;
      return value.substr(pos + 1, end - pos - 1);
    }
    // An unquoted value runs to the next semicolon or the end, trimmed.
    size_t end = value.find(';', pos);
    return Trim(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
  }
  return std::nullopt;
}

// Names are lowered so lookups ignore case. Lines without a colon are skipped, and a repeated name
// keeps its last value.
std::map<std::string, std::string> ParseHeaderLines(const std::string& text) {
  std::map<std::string, std::string> headers;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    pos = end + 2;
  }
  return headers;
}

// Decodes a complete chunked body in |raw|; nullopt while incomplete.
std::optional<std::string> Dechunk(const std::string& raw) {
  std::string body;
  size_t pos = 0;
  for (;;) {
    const size_t lineEnd = raw.find("\r\n", pos);
    if (lineEnd == std::string::npos) return std::nullopt;
    // strtoul stops at the first non-hex character, so a chunk extension is ignored: "1a;x" gives
    // 26.
    const size_t size = std::strtoul(raw.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
    pos = lineEnd + 2;
    // The last chunk counts as complete only once another CRLF has arrived after its size line;
    // trailer lines are not read.
    if (size == 0) {
      return raw.find("\r\n", pos) == std::string::npos ? std::nullopt
                                                         : std::optional<std::string>(body);
    }
    // A chunk needs its data plus the CRLF after it: size 5 starting at pos 4 needs raw.size() >=
    // 11.
    if (raw.size() < pos + size + 2) return std::nullopt;
    body.append(raw, pos, size);
    pos += size + 2;
  }
}

}  // namespace

// extraHeaders must end each of its lines with CRLF itself, since only the blank line is added
// after it. Connection: close matches the one request each worker serves.
std::string HttpResponse(int status, const std::string& body, const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: text/plain\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

bool ParseMultipart(const Request& request, std::vector<FormPart>& parts) {
  parts.clear();
  auto type = request.headers.find("content-type");
  // rfind at position 0 is a prefix test, so parameters after the media type are allowed.
  if (type == request.headers.end() || type->second.rfind("multipart/form-data", 0) != 0) {
    return false;
  }
  const std::optional<std::string> boundary = HeaderParam(type->second, "boundary");
  if (!boundary || boundary->empty()) return false;
  const std::string delimiter = "--" + *boundary;
  const std::string& body = request.body;
  // The body must start with the delimiter; any preamble before it is rejected.
  if (body.compare(0, delimiter.size(), delimiter) != 0) return false;
  size_t pos = delimiter.size();
  for (;;) {
    // After each delimiter, "--" closes the form, CRLF starts another part, and anything else
    // fails.
    if (body.compare(pos, 2, "--") == 0) return true;
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    // A part ends just before CRLF plus the delimiter, so that CRLF is not part of its data.
    const size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) return false;
    const std::string text = body.substr(pos, next - pos);
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    const auto headers = ParseHeaderLines(text.substr(0, headEnd));
    FormPart part;
    auto disposition = headers.find("content-disposition");
    if (disposition == headers.end() || disposition->second.rfind("form-data", 0) != 0) {
      return false;
    }
    // A missing name gives an empty string; fileName stays unset unless a filename parameter is
    // present.
    part.name = HeaderParam(disposition->second, "name").value_or("");
    part.fileName = HeaderParam(disposition->second, "filename");
    auto partType = headers.find("content-type");
    if (partType != headers.end()) part.contentType = partType->second;
    part.data = text.substr(headEnd + 4);
    parts.push_back(std::move(part));
    // Skips the CRLF and the delimiter, leaving pos at the "--" or CRLF that follows.
    pos = next + 2 + delimiter.size();
  }
}

TestServer::TestServer(Responder responder, int maxConnections,
                       std::chrono::milliseconds lifetime)
    : responder_(std::move(responder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_. Any
  // setup failure aborts the test program.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // The deadline is computed here, so lifetime counts from construction.
  acceptThread_ = std::thread(&TestServer::AcceptLoop, this, maxConnections,
                              std::chrono::steady_clock::now() + lifetime);
}

TestServer::~TestServer() {
  // Setting stop_ makes every loop exit within about one tick, so the joins finish. A responder
  // blocked on a Gate delays them until its wait ends. listenFd_ is closed only after the accept
  // thread, which uses it, has been joined.
  stop_ = true;
  acceptThread_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listenFd_);
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Request> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t TestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool TestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false if the timeout passes first. The predicate also covers a count that has already
  // been reached and spurious wakeups.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool TestServer::Stopping() const { return stop_; }

void TestServer::AcceptLoop(int maxConnections, std::chrono::steady_clock::time_point end) {
  int accepted = 0;
  // Ends on stop, after maxConnections accepts, or at the deadline. Each condition is rechecked at
  // least once per tick.
  while (!Stopping() && accepted < maxConnections && std::chrono::steady_clock::now() < end) {
    pollfd entry{listenFd_, POLLIN, 0};
    // A timeout or poll error just rechecks the loop conditions.
    if (::poll(&entry, 1, kTickMs) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept does not count toward maxConnections.
    if (fd < 0) continue;
    ++accepted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    // Only this thread adds workers; the destructor joins them after it.
    workers_.emplace_back(&TestServer::Serve, this, fd);
  }
  // Later connections are refused at once rather than left waiting.
  ::shutdown(listenFd_, SHUT_RDWR);
}

void TestServer::Serve(int fd) {
  std::string raw;
  Request request;
  size_t headEnd = std::string::npos;
  bool continued = false;
  bool complete = false;
  char buffer[16384];
  // Reads until the whole request is in, the peer closes, the server stops or the size cap is hit.
  // A request that never completes is dropped without being recorded or answered.
  while (!Stopping() && !complete && raw.size() < kMaxRequestBytes) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kTickMs) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
    // The request line and headers are parsed once, as soon as the blank line after them has
    // arrived.
    if (headEnd == std::string::npos) {
      headEnd = raw.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      const size_t lineEnd = raw.find("\r\n");
      const std::string line = raw.substr(0, lineEnd);
      const size_t space = line.find(' ');
      request.method = line.substr(0, space);
      // target is the text between the first and second spaces of the request line.
      request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
      request.headers = ParseHeaderLines(raw.substr(lineEnd + 2, headEnd - lineEnd - 2));
    }
    // Sent once, right after the headers, so a client that waits for it goes on to send the body.
    if (!continued && Lower(request.headers["expect"]) == "100-continue") {
      continued = true;
      SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Recomputed from all of raw after each read, so the body checks always see everything
    // received so far.
    const std::string rest = raw.substr(headEnd + 4);
    if (Lower(request.headers["transfer-encoding"]) == "chunked") {
      if (auto body = Dechunk(rest)) {
        request.body = *body;
        complete = true;
      }
    } else {
      // A missing or unreadable Content-Length reads as 0, so such a request is complete with an
      // empty body.
      const size_t length = std::strtoul(request.headers["content-length"].c_str(), nullptr, 10);
      if (rest.size() >= length) {
        request.body = rest.substr(0, length);
        complete = true;
      }
    }
  }
  // The request is recorded and waiters are woken before the responder runs, so a test can inspect
  // it while the responder blocks.
  if (complete) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    arrived_.notify_all();
    if (std::optional<std::string> response = responder_(request)) {
      SendAll(fd, *response);
    } else {
      // Unanswered: wait for the client to give up, or for the end.
      while (!Stopping()) {
        pollfd entry{fd, POLLIN, 0};
        // Data read here is discarded. Only recv returning 0 or an error, meaning the client
        // closed or failed, ends the wait early.
        if (::poll(&entry, 1, kTickMs) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) <= 0) break;
      }
    }
  }
  ::close(fd);
}

// Sets open_ under the lock and notifies after releasing it. The gate never closes again, so later
// Wait calls return at once.
void Gate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True if the gate was opened before the timeout ran out.
  return cv_.wait_for(lock, timeout, [this] { return open_; });
}

// Asks the kernel for a free port by binding port 0, then closes the socket without listening, so
// nothing is left listening on the returned port.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace logupload_test
