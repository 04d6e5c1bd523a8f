// A small HTTP server on 127.0.0.1 for the upload tests, and a reader of
// multipart/form-data bodies.
#ifndef PONTIS_TESTS_LOGUPLOAD_TEST_SERVER_H_
#define PONTIS_TESTS_LOGUPLOAD_TEST_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace logupload_test {

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
  std::string data;
};

// Splits a multipart/form-data request into its parts; false when the body
// does not follow the form (no boundary, a broken delimiter, ...).
bool ParseMultipart(const Request& request, std::vector<FormPart>& parts);

// "HTTP/1.1 <status>" with the body and a Content-Length.
std::string HttpResponse(int status, const std::string& body,
                         const std::string& extraHeaders = std::string());

// Serves up to |maxConnections| connections, each on its own thread, until
// it is destroyed or |lifetime| has passed. For each request the responder
// gives the raw response, or nothing to leave the request unanswered until
// the client gives up or the server stops. A responder may block (see
// Gate); it runs on the connection's thread.
class TestServer {
 public:
  using Responder = std::function<std::optional<std::string>(const Request&)>;

  explicit TestServer(Responder responder, int maxConnections = 1,
                      std::chrono::milliseconds lifetime = std::chrono::seconds(30));
  ~TestServer();

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = "/upload") const;

  // Requests read so far, in arrival order.
  std::vector<Request> Requests() const;
  size_t ConnectionCount() const;
  // Waits until |count| requests have been read.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void AcceptLoop(int maxConnections, std::chrono::steady_clock::time_point end);
  void Serve(int fd);
  bool Stopping() const;

  Responder responder_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Request> requests_;
  size_t connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
};

// A one-way latch with a bounded wait, for holding responses back.
class Gate {
 public:
  void Open();
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();

}  // namespace logupload_test

#endif  // PONTIS_TESTS_LOGUPLOAD_TEST_SERVER_H_
