/*
 * Exercises HttpClient against a local TestServer: each test posts once or more, then checks what
 * the delegate and accessors report and what the server received. A post runs to completion before
 * it returns, so the delegate's OnCompletion, lastStatus, lastResult and response can all be read
 * right after it, on the posting thread. Multipart bodies are split back with ParseMultipart, so
 * the tests pin part order, names, file names and content types. Further tests cover refused
 * protocols and redirects, connect and total timeouts, the response size cap, deleting the client
 * inside its completion, and clients on several threads at once.
 */
#include "utils/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "test_server.h"
#include "upload_support.h"

namespace {

using namespace logupload_test;
using namespace std::chrono_literals;

// Counts completions and keeps the last client, body and calling thread, so a test can check that
// a post reports once, on the posting thread, with itself as the client.
class RecordingClientDelegate : public IHttpClientDelegate {
 public:
  void OnCompletion(HttpClient* client, const std::string& response) override {
    ++calls;
    lastClient = client;
    lastResponse = response;
    thread = std::this_thread::get_id();
  }
  int calls = 0;
  HttpClient* lastClient = nullptr;
  std::string lastResponse;
  std::thread::id thread;
};

// Elapsed wall time in seconds since start, used to bound how long a timed-out post may take.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HttpClientTest, PostsFieldsInKeyOrderThenTheFileTwice) {
  TempDir dir;
  // The archive's bare name is checked on both file parts, so the client must send the file's base
  // name, not the full temporary path.
  const std::string archive = dir / "0A1B2C3D4E5F_20240305070809.zip";
  const char rawArchive[] = "PK\x03\x04 not really a zip \x00\xff";
  // Built with an explicit length because the literal holds a NUL that a plain string constructor
  // would stop at; sizeof minus one drops only the terminator.
  const std::string archiveBytes(rawArchive, sizeof(rawArchive) - 1);
  WriteFile(archive, archiveBytes);
  TestServer server([](const Request&) { return HttpResponse(200, "stored"); });

  HttpClient client;
  RecordingClientDelegate delegate;
  client.setDelegate(&delegate);
  int context = 0;
  client.setContext(&context);
  // A value is sent byte for byte: line breaks, quotes, a NUL, non-ASCII.
  const char rawTricky[] = "line1\r\nline2 \"q\" \x00 caf\xc3\xa9";
  const std::string tricky(rawTricky, sizeof(rawTricky) - 1);
  // The fields are given out of order and with one upper-case key, so the part order below can
  // only come from sorting; the query string in the URL must reach the server unchanged.
  client.post(server.Url("/logs?x=1"), {{"b", "second"}, {"a", tricky}, {"B", "upper"}},
              {{"logfile", archive}});

  // All of these hold as soon as post returns, so the post and its completion ran synchronously on
  // this thread.
  EXPECT_EQ(1, delegate.calls);
  EXPECT_EQ(&client, delegate.lastClient);
  EXPECT_EQ("stored", delegate.lastResponse);
  EXPECT_EQ(std::this_thread::get_id(), delegate.thread);
  // The context pointer is only stored and handed back unchanged.
  EXPECT_EQ(&context, client.context());
  EXPECT_EQ(200, client.lastStatus());

  ASSERT_EQ(1u, server.Requests().size());
  const Request request = server.Requests()[0];
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/logs?x=1", request.target);
  std::vector<FormPart> parts;
  ASSERT_TRUE(ParseMultipart(request, parts));
  // Three text fields followed by the same file sent twice make five parts.
  ASSERT_EQ(5u, parts.size());
  // Ascending byte order of the keys: "B" < "a" < "b".
  EXPECT_EQ("B", parts[0].name);
  EXPECT_EQ("upper", parts[0].data);
  EXPECT_EQ("a", parts[1].name);
  EXPECT_EQ(tricky, parts[1].data);
  EXPECT_EQ("b", parts[2].name);
  EXPECT_EQ("second", parts[2].data);
  // Text fields carry neither a file name nor a content type.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(parts[i].fileName.has_value()) << i;
    EXPECT_FALSE(parts[i].contentType.has_value()) << i;
  }
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ("logfile", parts[i].name);
    EXPECT_EQ("0A1B2C3D4E5F_20240305070809.zip", parts[i].fileName.value_or("")) << i;
    EXPECT_EQ(archiveBytes, parts[i].data) << i;
  }
  // The two copies of the file differ only in their declared content type.
  EXPECT_EQ("application/octet-stream", parts[3].contentType.value_or(""));
  EXPECT_EQ("application/x-zip-compressed", parts[4].contentType.value_or(""));
}

TEST(HttpClientTest, WithoutFieldsPostsExactlyTheTwoFileParts) {
  TempDir dir;
  WriteFile(dir / "a.zip", "zip");
  TestServer server([](const Request&) { return HttpResponse(200, "ok"); });
  HttpClient client;
  // An empty field map still yields the file twice, and nothing else.
  client.post(server.Url(), {}, {{"logfile", dir / "a.zip"}});
  EXPECT_EQ("ok", client.response());
  ASSERT_EQ(1u, server.Requests().size());
  std::vector<FormPart> parts;
  ASSERT_TRUE(ParseMultipart(server.Requests()[0], parts));
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ("logfile", parts[0].name);
  EXPECT_EQ("logfile", parts[1].name);
}

TEST(HttpClientTest, ErrorStatusStillGivesTheBody) {
  // A 500 status is not a transport failure: its body is delivered just as a 200 body would be.
  TestServer server([](const Request&) { return HttpResponse(500, "{\"error\":\"disk full\"}"); });
  HttpClient client;
  RecordingClientDelegate delegate;
  client.setDelegate(&delegate);
  client.post(server.Url(), {{"k", "v"}}, {});
  EXPECT_EQ(1, delegate.calls);
  EXPECT_EQ("{\"error\":\"disk full\"}", delegate.lastResponse);
  EXPECT_EQ(500, client.lastStatus());
}

TEST(HttpClientTest, RefusedConnectionGivesAnEmptyResponseOnce) {
  HttpClient client;
  RecordingClientDelegate delegate;
  client.setDelegate(&delegate);
  // Nothing listens on this port, so the connect fails; the delegate still hears exactly once,
  // with an empty response, and lastResult keeps libcurl's code.
  client.post("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", {{"k", "v"}}, {});
  EXPECT_EQ(1, delegate.calls);
  EXPECT_EQ("", delegate.lastResponse);
  EXPECT_EQ(CURLE_COULDNT_CONNECT, client.lastResult());
}

TEST(HttpClientTest, EachPostStartsWithAnEmptyResponse) {
  int n = 0;
  // The handler answers "one" on its first request and "two" after, so the second check fails if
  // the client appends to the previous response instead of clearing it.
  TestServer server([&n](const Request&) { return HttpResponse(200, n++ ? "two" : "one"); }, 2);
  HttpClient client;
  client.post(server.Url(), {}, {});
  EXPECT_EQ("one", client.response());
  client.post(server.Url(), {}, {});
  EXPECT_EQ("two", client.response());
}

// A page names the URL: it must not reach local files or other protocols.
TEST(HttpClientTest, RefusesEveryProtocolButHttpAndHttps) {
  // A file that a file URL could read or overwrite; it must still hold its text afterwards.
  TempDir dir;
  const std::string secret = dir / "secret.txt";
  WriteFile(secret, "top secret");
  TestServer server([](const Request&) { return HttpResponse(200, "should not be reached"); },
                    8);
  const std::string port = std::to_string(server.port());
  // Each URL names another scheme, including upper-case and slashless file forms, aimed at the
  // test server's own port so that any attempt would show up as a connection.
  const std::vector<std::string> urls = {
      "file://" + secret,
      "FILE://" + secret,
      "file:" + secret,
      "ftp://127.0.0.1:" + port + "/x",
      "dict://127.0.0.1:" + port + "/x",
      "gopher://127.0.0.1:" + port + "/x",
      "telnet://127.0.0.1:" + port,
      "smtp://127.0.0.1:" + port,
      "ftp.127.0.0.1:" + port,  // libcurl would guess ftp from the name
  };
  for (const std::string& url : urls) {
    HttpClient client;
    RecordingClientDelegate delegate;
    client.setDelegate(&delegate);
    client.post(url, {{"k", "v"}}, {});
    EXPECT_EQ(1, delegate.calls) << url;
    EXPECT_EQ("", delegate.lastResponse) << url;
    // Any non-OK result passes: the test pins only that the post fails, not which libcurl code it
    // gives.
    EXPECT_NE(CURLE_OK, client.lastResult()) << url;
  }
  EXPECT_EQ("top secret", ReadFile(secret));
  // No URL, even those naming the server's port, may have opened a connection.
  EXPECT_EQ(0u, server.ConnectionCount());
}

TEST(HttpClientTest, DoesNotFollowRedirectsAnywhere) {
  TempDir dir;
  const std::string secret = dir / "secret.txt";
  WriteFile(secret, "top secret");
  // The server redirects to a file URL; following it would read the secret file.
  TestServer server(
      [&secret](const Request&) {
        return HttpResponse(302, "moved", "Location: file://" + secret + "\r\n");
      },
      2);
  HttpClient client;
  client.post(server.Url(), {{"k", "v"}}, {});
  // The redirect's own body and status are the result, and the server sees a single request.
  EXPECT_EQ("moved", client.response());
  EXPECT_EQ(302, client.lastStatus());
  EXPECT_EQ(1u, server.Requests().size());

  // A second server redirects to a path on itself with 307, which keeps the POST method; a single
  // request proves the client does not follow even a same-host HTTP redirect.
  TestServer hop(
      [&hop](const Request&) {
        return HttpResponse(307, "hop", "Location: " + hop.Url("/elsewhere") + "\r\n");
      },
      2);
  client.post(hop.Url(), {}, {});
  EXPECT_EQ("hop", client.response());
  EXPECT_EQ(1u, hop.Requests().size());
}

TEST(HttpClientTest, TotalTimeOutEndsAServerThatNeverAnswers) {
  // The handler gives no response, so the connection is accepted but stays silent.
  TestServer server([](const Request&) { return std::nullopt; });
  HttpClient client;
  RecordingClientDelegate delegate;
  client.setDelegate(&delegate);
  // The server accepts at once, so the 2000 connect limit is never reached; only the 400 total
  // limit can end the post inside the 5-second bound below.
  client.setTimeouts(2000, 400);
  const auto start = std::chrono::steady_clock::now();
  client.post(server.Url(), {{"k", "v"}}, {});
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(1, delegate.calls);
  EXPECT_EQ("", delegate.lastResponse);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, client.lastResult());
  // The request did reach the server, so the timeout ended a waiting transfer, not a failed
  // connect.
  EXPECT_EQ(1u, server.Requests().size());
}

TEST(HttpClientTest, ConnectTimeOutEndsAConnectionNobodyAccepts) {
  // A listening socket whose accept queue is full drops new connection
  // attempts, so the connect neither succeeds nor fails.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets bind pick a free one, which getsockname then reads back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // The smallest backlog, so the four filler connections below are enough to fill the queue;
  // nothing ever calls accept.
  ASSERT_EQ(0, ::listen(listener, 0));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so each connect returns at once instead of waiting for its handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(fd);
  }
  // Gives the filler handshakes time to settle into the queue before the client tries.
  std::this_thread::sleep_for(100ms);

  HttpClient client;
  // Here the 300 connect limit is the one that must end the post, since the 20000 total limit lies
  // far beyond the 5-second bound.
  client.setTimeouts(300, 20000);
  const auto start = std::chrono::steady_clock::now();
  client.post("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", {}, {});
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ("", client.response());
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, client.lastResult());

  // The queued connections were never accepted; closing the fillers and the listener discards
  // them.
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(HttpClientTest, ResponseIsCutAtTheSizeLimit) {
  // 5000 bytes against a cap of 100: the client keeps exactly the first 100, and the result is
  // CURLE_WRITE_ERROR, libcurl's code for a write callback that refused data, so the transfer is
  // cut rather than drained.
  TestServer server([](const Request&) { return HttpResponse(200, std::string(5000, 'x')); });
  HttpClient client;
  client.setMaxResponseBytes(100);
  client.post(server.Url(), {}, {});
  EXPECT_EQ(std::string(100, 'x'), client.response());
  EXPECT_EQ(CURLE_WRITE_ERROR, client.lastResult());
}

// The owner of a client may free it from inside its completion.
class DeletingDelegate : public IHttpClientDelegate {
 public:
  // Frees the client from inside its own completion; post must not touch the client's members once
  // this call returns.
  void OnCompletion(HttpClient* client, const std::string& response) override {
    ASSERT_EQ(owned.get(), client);
    owned.reset();
    seen = response;  // the text outlives the client
  }
  std::unique_ptr<HttpClient> owned;
  std::string seen;
};

TEST(HttpClientTest, DelegateMayDeleteTheClientInItsCompletion) {
  TestServer server([](const Request&) { return HttpResponse(200, "bye"); });
  DeletingDelegate delegate;
  delegate.owned = std::make_unique<HttpClient>();
  delegate.owned->setDelegate(&delegate);
  HttpClient* client = delegate.owned.get();
  client->post(server.Url(), {}, {});
  // The client is gone once post returns, and the response text was still readable after the
  // reset.
  EXPECT_EQ(nullptr, delegate.owned);
  EXPECT_EQ("bye", delegate.seen);
}

TEST(HttpClientTest, ClientsOnManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  // Each reply echoes the request target, so a response shows which thread's request it answered.
  TestServer server([](const Request& r) { return HttpResponse(200, r.target); }, kThreads);
  std::vector<std::string> responses(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread owns its client and writes only its own slot in responses; the server is the
    // only shared object.
    threads.emplace_back([&, i] {
      HttpClient client;
      client.post(server.Url("/" + std::to_string(i)), {}, {});
      responses[i] = client.response();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A mix-up between clients on different threads would put the wrong path into a slot.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ("/" + std::to_string(i), responses[i]);
}

}  // namespace
