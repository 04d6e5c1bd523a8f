// A small HTTP server on 127.0.0.1 that writes each response in pieces, as
// the handler gives them, so that a client sees a transfer in progress.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine_test {

class StreamServer {
 public:
  // Writes raw bytes to the client; false once it has gone.
  using Write = std::function<bool(const std::string& bytes)>;
  // Called on the connection's thread with the request target ("/a/b.zip");
  // the connection closes when it returns.
  using Handler = std::function<void(const std::string& target, const Write& write)>;

  explicit StreamServer(Handler handler);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  std::string Url(const std::string& path) const;
  // Request targets seen so far.
  std::vector<std::string> Targets() const;

  // The head of a 200 response with a length, and the whole of one.
  static std::string Head(size_t length, const std::string& extra = std::string());
  static std::string Response(int status, const std::string& body,
                              const std::string& extra = std::string());

 private:
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;
  std::thread accept_thread_;
};

}  // namespace engine_test
