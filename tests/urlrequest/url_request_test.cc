// The engine's CefURLRequest: requests to servers on 127.0.0.1, their
// callbacks on the creating thread, failures as error codes, cancelling,
// credentials and shutdown.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "heap_bytes.h"
#include "include/cef_urlrequest.h"
#include "include/wrapper/cef_closure_task.h"
#include "stream_server.h"
#include "test_server.h"
#include "test_support.h"

namespace {

using logupload_test::Gate;
using logupload_test::HttpResponse;
using logupload_test::TestServer;
using namespace std::chrono_literals;

// Records what a request tells its client.
class RecordingClient : public CefURLRequestClient {
 public:
  // The body as it arrived, each piece appended in order; it stays empty when keep_body is false.
  std::string body;
  bool keep_body = true;  // false: the body is only counted
  // Bytes received over all OnDownloadData calls, counted whether or not the body is kept, so that
  // large bodies can be measured without storing them.
  size_t received = 0;
  int pieces = 0;
  int completes = 0;
  bool offThread = false;  // a call came on another thread than the UI
  // The (current, total) pair of each progress call, in the order the calls came; tests read the
  // last one.
  std::vector<std::pair<int64, int64>> download, upload;
  cef_urlrequest_status_t status = UR_UNKNOWN;
  cef_errorcode_t error = ERR_NONE;
  CefRefPtr<CefResponse> response;
  // Called after each piece has been recorded, and given the request, so that a test can cancel
  // from inside the data callback.
  std::function<void(CefRefPtr<CefURLRequest>)> on_data;
  // Credentials: what was asked, and how to answer.
  std::vector<std::string> asked;
  // Its result becomes GetAuthCredentials' answer; when it is unset the client refuses, and the
  // refusal becomes the response.
  std::function<bool(CefRefPtr<CefAuthCallback>)> on_auth;

  // Copies the status, error and response at completion, because the tests read them after the
  // engine has let go of the client.
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    Note();
    ++completes;
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    response = request->GetResponse();
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64 current, int64 total) override {
    Note();
    upload.emplace_back(current, total);
  }
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64 current, int64 total) override {
    Note();
    download.emplace_back(current, total);
  }
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                      size_t length) override {
    Note();
    ++pieces;
    received += length;
    if (keep_body) body.append(static_cast<const char*>(data), length);
    if (on_data) on_data(request);
  }
  bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override {
    Note();
    asked.push_back((isProxy ? "proxy " : "") + host.ToString() + ":" + std::to_string(port) +
                    " " + realm.ToString() + " " + scheme.ToString());
    return on_auth ? on_auth(callback) : false;
  }

 private:
  // Every override calls this first, so a single call off the UI thread marks the whole request.
  void Note() {
    if (!CefCurrentlyOn(TID_UI)) offThread = true;
  }
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// A free function, so that base::Bind can tie it to the callback and post it as a later task.
void GiveCredentials(CefRefPtr<CefAuthCallback> callback) { callback->Continue("u", "p"); }

class URLRequestTest : public engine_test::EngineTest {
 protected:
  void TearDown() override {
    // Restores SetURLRequestTimeouts(30, 0), because AStalledServerTimesOut shortens it to (30, 1)
    // and the value must not reach the next test.
    cef_engine::SetURLRequestTimeouts(30, 0);
    EngineTest::TearDown();
  }
  // A request with only its URL set; its method stays the default, which the server sees as GET.
  static CefRefPtr<CefRequest> Get(const std::string& url) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return request;
  }
  static bool WaitFor(const std::function<bool()>& done) {
    return cef_engine::RunUntil(done, 30000);
  }
  // Waits for the first completion; a client that never completes fails once RunUntil's limit has
  // passed.
  static bool Completed(CefRefPtr<RecordingClient> client) {
    return WaitFor([&] { return client->completes > 0; });
  }
};

TEST_F(URLRequestTest, GetDeliversTheBodyInPiecesOnTheCreatingThread) {
  // 6 << 20 is 6291456 bytes; the repeating cycle of 23 letters makes a lost or misplaced piece
  // show up as a different body.
  std::string big(6 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  TestServer server([&](const logupload_test::Request&) {
    return HttpResponse(200, big, "X-Answer: yes\r\n");
  });
  CefRefPtr<CefRequest> request = Get(server.Url("/big?x=1"));
  CefRequest::HeaderMap headers = {{"X-Asked", "please"}};
  request->SetHeaderMap(headers);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefURLRequest> url_request = CefURLRequest::Create(request, client.get(), nullptr);
  ASSERT_TRUE(url_request);
  // Create makes the request read-only, so the test's copy can no longer change what is sent.
  EXPECT_TRUE(request->IsReadOnly());
  // Right after Create nothing has been received yet, so the status is still pending.
  EXPECT_EQ(UR_IO_PENDING, url_request->GetRequestStatus());
  ASSERT_TRUE(Completed(client));

  EXPECT_EQ(big, client->body);
  // More than one piece shows that the body was streamed rather than handed over all at once.
  EXPECT_GT(client->pieces, 1);
  EXPECT_FALSE(client->offThread);
  EXPECT_EQ(1, client->completes);
  EXPECT_EQ(UR_SUCCESS, client->status);
  EXPECT_EQ(ERR_NONE, client->error);
  ASSERT_TRUE(client->response);
  EXPECT_EQ(200, client->response->GetStatus());
  EXPECT_EQ("text/plain", client->response->GetMimeType().ToString());
  EXPECT_EQ("yes", client->response->GetHeader("x-answer").ToString());
  ASSERT_FALSE(client->download.empty());
  // The last download progress reports 6291456 bytes out of 6291456.
  EXPECT_EQ(std::make_pair(int64(big.size()), int64(big.size())), client->download.back());
  EXPECT_TRUE(client->upload.empty());
  const std::vector<logupload_test::Request> seen = server.Requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ("/big?x=1", seen[0].target);
  EXPECT_EQ("please", seen[0].headers.at("x-asked"));
  // A GET without post data carries no Content-Type header.
  EXPECT_EQ(0u, seen[0].headers.count("content-type"));
  // A finished request lets its client go: a client that keeps its request
  // does not keep itself alive through it.
  EXPECT_EQ(nullptr, url_request->GetClient().get());
  // Only the test's own reference remains once the finished request has let go of its client.
  EXPECT_TRUE(client->HasOneRef());
  EXPECT_EQ(0, cef_engine::LiveURLRequestCount());
}

TEST_F(URLRequestTest, PostSendsEveryElementAndReportsTheUpload) {
  // mkstemp replaces the six X with a unique name; the descriptor is closed at once and the file
  // is written through the stream instead.
  char path[] = "/tmp/pontis-post-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << "file part\n";
  TestServer server([](const logupload_test::Request& r) {
    return HttpResponse(201, "got " + std::to_string(r.body.size()));
  });
  CefRefPtr<CefPostData> post = CefPostData::Create();
  CefRefPtr<CefPostDataElement> first = CefPostDataElement::Create();
  first->SetToBytes(8, "alpha=1&");
  CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
  file->SetToFile(path);
  CefRefPtr<CefPostDataElement> last = CefPostDataElement::Create();
  // Built with an explicit length of 8 so that the NUL and the 0xff byte stay in the string; a
  // std::string made from the bare literal would stop at the NUL.
  const std::string binary("&omega\0\xff", 8);
  last->SetToBytes(binary.size(), binary.data());
  post->AddElement(first);
  post->AddElement(file);
  // The elements are added in this order, and the server must see them joined in the same order.
  post->AddElement(last);
  CefRefPtr<CefRequest> request = Get(server.Url("/post"));
  request->SetMethod("POST");
  request->SetHeaderMap({{"Content-Type", "application/x-test"}});
  request->SetPostData(post);
  // Asks for upload progress, which the last checks of this test read.
  request->SetFlags(UR_FLAG_REPORT_UPLOAD_PROGRESS);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  ASSERT_TRUE(CefURLRequest::Create(request, client.get(), nullptr));
  ASSERT_TRUE(Completed(client));
  std::remove(path);

  // 8 + 10 + 8 bytes, so the server's answer reads "got 26".
  const std::string sent = "alpha=1&file part\n" + binary;
  const std::vector<logupload_test::Request> seen = server.Requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("POST", seen[0].method);
  EXPECT_EQ(sent, seen[0].body);
  EXPECT_EQ("application/x-test", seen[0].headers.at("content-type"));
  EXPECT_EQ("got " + std::to_string(sent.size()), client->body);
  EXPECT_EQ(201, client->response->GetStatus());
  EXPECT_EQ(ERR_NONE, client->error);
  ASSERT_FALSE(client->upload.empty());
  // The last upload progress is (26, 26): all three elements were counted.
  EXPECT_EQ(std::make_pair(int64(sent.size()), int64(sent.size())), client->upload.back());
  EXPECT_FALSE(client->offThread);
}

TEST_F(URLRequestTest, AnErrorStatusIsAResponseNotAnError) {
  TestServer server([](const logupload_test::Request&) { return HttpResponse(404, "missing"); });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  ASSERT_TRUE(CefURLRequest::Create(Get(server.Url("/none")), client.get(), nullptr));
  ASSERT_TRUE(Completed(client));
  // A 404 is still a finished request: success and no error, with the status and body carried in
  // the response.
  EXPECT_EQ(UR_SUCCESS, client->status);
  EXPECT_EQ(ERR_NONE, client->error);
  EXPECT_EQ(404, client->response->GetStatus());
  EXPECT_EQ("missing", client->body);
}

TEST_F(URLRequestTest, FailuresReachTheClientAsErrorCodes) {
  // A redirect from http to a file: URL, to show that following it is refused just as a direct
  // file: URL is.
  TestServer redirecting([](const logupload_test::Request&) {
    return std::optional<std::string>(
        "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");
  });
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(logupload_test::ClosedPort()) + "/";
  struct Case {
    std::string what;
    std::string url;
    std::string missing_file;  // a post element naming this file
    cef_errorcode_t error;
  } cases[] = {
      {"refused port", closed, "", ERR_CONNECTION_REFUSED},
      {"file URL", "file:///etc/hostname", "", ERR_UNKNOWN_URL_SCHEME},
      {"another scheme", "ftp://127.0.0.1/x", "", ERR_UNKNOWN_URL_SCHEME},
      {"no URL at all", "not a url", "", ERR_INVALID_URL},
      {"redirect to a file", redirecting.Url("/r"), "", ERR_UNKNOWN_URL_SCHEME},
      {"missing upload file", closed, "/nonexistent/pontis-upload", ERR_FILE_NOT_FOUND},
  };
  // Each case runs with a fresh client, and SCOPED_TRACE names the case that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CefRefPtr<CefRequest> request = Get(c.url);
    // In the upload case the URL is the closed port, yet the expected error is ERR_FILE_NOT_FOUND,
    // so the missing file is the failure that gets reported.
    if (!c.missing_file.empty()) {
      CefRefPtr<CefPostData> post = CefPostData::Create();
      CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
      element->SetToFile(c.missing_file);
      post->AddElement(element);
      request->SetPostData(post);
    }
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefURLRequest> url_request = CefURLRequest::Create(request, client.get(), nullptr);
    ASSERT_TRUE(url_request);
    // Never inside Create.
    EXPECT_EQ(0, client->completes);
    ASSERT_TRUE(Completed(client));
    EXPECT_EQ(1, client->completes);
    EXPECT_EQ(UR_FAILED, client->status);
    EXPECT_EQ(c.error, client->error);
    // The request's own error must match what its client was told.
    EXPECT_EQ(c.error, url_request->GetRequestError());
    EXPECT_EQ("", client->body);
    // Even failures found before any network work must complete on the UI thread.
    EXPECT_FALSE(client->offThread);
  }
}

TEST_F(URLRequestTest, AStalledServerTimesOut) {
  // Shortens the timeout, which the fixture restores in TearDown; the silent server never answers,
  // so ERR_TIMED_OUT is the only way this request can end.
  cef_engine::SetURLRequestTimeouts(30, 1);
  TestServer silent([](const logupload_test::Request&) { return std::nullopt; });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  ASSERT_TRUE(CefURLRequest::Create(Get(silent.Url("/wait")), client.get(), nullptr));
  ASSERT_TRUE(Completed(client));
  EXPECT_EQ(UR_FAILED, client->status);
  EXPECT_EQ(ERR_TIMED_OUT, client->error);
}

TEST_F(URLRequestTest, CancelEndsTheRequestAndCompletesItOnce) {
  Gate rest;
  engine_test::StreamServer server([&](const std::string&, const engine_test::StreamServer::Write& write) {
    // The head announces 4000 bytes, but only 1000 'a' are sent before the handler waits, so the
    // request is still open when the client cancels it.
    write(engine_test::StreamServer::Head(4000) + std::string(1000, 'a'));
    rest.Wait(20s);
    write(std::string(3000, 'b'));
  });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  // Cancels from inside the first data callback.
  client->on_data = [](CefRefPtr<CefURLRequest> request) { request->Cancel(); };
  CefRefPtr<CefURLRequest> url_request =
      CefURLRequest::Create(Get(server.Url("/stream")), client.get(), nullptr);
  ASSERT_TRUE(Completed(client));
  EXPECT_EQ(1, client->pieces);
  // Only 'a' bytes, however many came in that one piece: nothing sent after the gate has reached
  // the client.
  EXPECT_EQ(std::string(client->body.size(), 'a'), client->body);
  EXPECT_EQ(UR_CANCELED, client->status);
  EXPECT_EQ(ERR_ABORTED, client->error);
  // Lets the handler send its 3000 'b' bytes, which must not reach the cancelled request.
  rest.Open();
  // The transfer has ended: nothing more comes.
  ASSERT_TRUE(WaitFor([] { return cef_engine::LiveURLRequestCount() == 0; }));
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1, client->pieces);
  EXPECT_EQ(1, client->completes);
  // Cancelling a request that has already ended leaves its status as it was.
  url_request->Cancel();  // over: nothing changes
  EXPECT_EQ(UR_CANCELED, url_request->GetRequestStatus());

  // Cancelled before anything came: the completion still comes, later.
  CefRefPtr<RecordingClient> early = new RecordingClient();
  CefRefPtr<CefURLRequest> second =
      CefURLRequest::Create(Get(server.Url("/stream")), early.get(), nullptr);
  // Cancelled before the loop has run: the status changes at once, but the client is told only
  // later, as the next checks show.
  second->Cancel();
  EXPECT_EQ(UR_CANCELED, second->GetRequestStatus());
  EXPECT_EQ(0, early->completes);
  ASSERT_TRUE(Completed(early));
  EXPECT_EQ(1, early->completes);
  EXPECT_EQ("", early->body);
  EXPECT_EQ(ERR_ABORTED, early->error);
}

TEST_F(URLRequestTest, ServersThatAskForCredentials) {
  TestServer server(
      [](const logupload_test::Request& r) {
        auto auth = r.headers.find("authorization");
        if (auth != r.headers.end() && auth->second == "Basic dTpw")  // u:p
          return HttpResponse(200, "welcome");
        return HttpResponse(401, "denied", "WWW-Authenticate: Basic realm=\"pontis\"\r\n");
      },
      8);
  // The question the client expects: host and port, the realm from the header, and the scheme in
  // lower case.
  const std::string asked = "127.0.0.1:" + std::to_string(server.port()) + " pontis basic";

  // Without credentials the refusal is the response.
  CefRefPtr<RecordingClient> refusing = new RecordingClient();
  ASSERT_TRUE(CefURLRequest::Create(Get(server.Url("/private")), refusing.get(), nullptr));
  ASSERT_TRUE(Completed(refusing));
  // Asked once; with on_auth unset the answer is no, and the 401 becomes the response.
  EXPECT_EQ(std::vector<std::string>{asked}, refusing->asked);
  EXPECT_EQ(401, refusing->response->GetStatus());
  EXPECT_EQ("denied", refusing->body);
  EXPECT_EQ(ERR_NONE, refusing->error);
  EXPECT_EQ(1u, server.Requests().size());

  // Credentials given later, from a task: the request goes again with them.
  CefRefPtr<RecordingClient> giving = new RecordingClient();
  // Answers yes at once but gives the credentials from a posted task, so the engine has to wait
  // for a Continue that comes later.
  giving->on_auth = [](CefRefPtr<CefAuthCallback> callback) {
    CefPostTask(TID_UI, CefCreateClosureTask(base::Bind(&GiveCredentials, callback)));
    return true;
  };
  ASSERT_TRUE(CefURLRequest::Create(Get(server.Url("/private")), giving.get(), nullptr));
  ASSERT_TRUE(Completed(giving));
  EXPECT_EQ(std::vector<std::string>{asked}, giving->asked);
  EXPECT_EQ(200, giving->response->GetStatus());
  EXPECT_EQ("welcome", giving->body);
  // One request from the refusing client plus two from this one: the first met the 401 and the
  // second carried the credentials.
  EXPECT_EQ(3u, server.Requests().size());
  EXPECT_FALSE(giving->offThread);
}

// A server's answer whose body is far beyond what the engine holds for its
// client: a refusal that asks for credentials is held to the same bound as
// any other answer, refused or given credentials, and a body without end
// costs no more.
TEST_F(URLRequestTest, EveryBodyIsHeldToOneBoundRefusalsToo) {
  // A 24 MiB body sent in 1 MiB pieces, measured against a bound of 16 MiB of heap growth.
  constexpr size_t kBody = 24u << 20;
  constexpr size_t kPiece = 1u << 20;
  constexpr size_t kBound = 16u << 20;  // the engine holds about 8 MiB
  const std::string asks = "WWW-Authenticate: Basic realm=\"r\"\r\n";
  const struct {
    const char* what;
    std::string head;
    bool asks;    // the head asks for credentials
    bool give;    // the client gives them
    bool cancel;  // the client cancels once 8 MiB have come
    bool endless;
  } cases[] = {
      {"200", "HTTP/1.1 200 OK\r\n", false, false, false, false},
      {"401 refused", "HTTP/1.1 401 No\r\n" + asks, true, false, false, false},
      {"407 refused", "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"r\"\r\n", true,
       false, false, false},
      {"401 answered", "HTTP/1.1 401 No\r\n" + asks, true, true, false, false},
      {"401 without end", "HTTP/1.1 401 No\r\n" + asks, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts connections so that only the first one gets the big answer.
    std::atomic<int> connections{0};
    // Stops a body without end once the test is over (or the engine held 4
    // times the bound, which fails it).
    std::atomic<bool> over{false};
    engine_test::StreamServer server(
        [&](const std::string&, const engine_test::StreamServer::Write& write) {
          // Every connection after the first, such as the retry with credentials, gets a short 200
          // "welcome".
          if (connections++ > 0) {
            write(engine_test::StreamServer::Response(200, "welcome"));
            return;
          }
          // Without a Content-Length and with Connection: close, the body in the endless case runs
          // until the connection ends.
          const std::string length =
              c.endless ? std::string() : "Content-Length: " + std::to_string(kBody) + "\r\n";
          if (!write(c.head + length + "Connection: close\r\n\r\n")) return;
          const std::string piece(kPiece, 'r');
          // The endless case sends up to 4 * 24 MiB, which is 96 pieces; the other cases send
          // exactly 24.
          for (size_t sent = 0; c.endless ? sent < 4 * kBody : sent < kBody; sent += kPiece) {
            // Stops once the test is over or a write fails.
            if (over || !write(piece)) return;
          }
        });
    CefRefPtr<RecordingClient> client = new RecordingClient();
    // Only the answered case keeps the body, to compare it with "welcome"; the others only count
    // bytes, so the client's own copy does not count against the bound.
    client->keep_body = c.give;
    // Heap use is sampled here and in each callback, so peak - before is the most the engine held
    // beyond what was there at the start.
    const size_t before = renderer_test::LiveHeapBytes();
    size_t peak = before;
    auto note = [&] { peak = std::max(peak, renderer_test::LiveHeapBytes()); };
    client->on_data = [&](CefRefPtr<CefURLRequest> request) {
      note();
      // After 8 MiB of the endless body the client cancels, which is the only way that case can
      // end.
      if (c.cancel && client->received >= 8u << 20) request->Cancel();
    };
    client->on_auth = [&](CefRefPtr<CefAuthCallback> callback) {
      note();
      if (c.give) callback->Continue("u", "p");
      return c.give;
    };
    ASSERT_TRUE(CefURLRequest::Create(Get(server.Url("/big")), client.get(), nullptr));
    const bool completed = Completed(client);
    // Set before the ASSERT, so that the server's loop stops even when the wait failed.
    over = true;
    ASSERT_TRUE(completed);
    EXPECT_LT(peak - before, kBound) << before << " bytes before";
    // One question for each case whose head asks for credentials, and none for the plain 200.
    EXPECT_EQ(c.asks ? 1u : 0u, client->asked.size());
    if (c.give) {
      EXPECT_EQ("welcome", client->body);
      EXPECT_EQ(200, client->response->GetStatus());
    } else if (c.cancel) {
      EXPECT_EQ(UR_CANCELED, client->status);
    } else {
      EXPECT_EQ(kBody, client->received);
      EXPECT_EQ(UR_SUCCESS, client->status);
      // The status is read from the head: "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 407 No"
      // gives 407.
      EXPECT_EQ(std::atoi(c.head.c_str() + 9), client->response->GetStatus());
    }
  }
}

TEST_F(URLRequestTest, AnAnswerWhoseLengthCannotBeReadFails) {
  const struct {
    const char* lengths;  // the Content-Length fields of the head
    bool readable;
  } cases[] = {
      {"Content-Length: 99999999999999999999999\r\n", false},  // beyond 63 bits
      {"Content-Length: 3abc\r\n", false},
      {"Content-Length: -3\r\n", false},
      {"Content-Length: \r\n", false},
      {"Content-Length: 5\r\nContent-Length: 3\r\n", false},  // two that differ
      {"Content-Length: 3, 5\r\n", false},
      {"Content-Length: 3, 3\r\ncontent-length: 3\r\n", true},  // one length, said again
      {"Content-Length:  3 \r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengths);
    engine_test::StreamServer server(
        [&](const std::string&, const engine_test::StreamServer::Write& write) {
          // Every answer carries five body bytes; a readable length of 3 must cut the body to
          // "abc".
          write(std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "Connection: close\r\n\r\nabcde");
        });
    CefRefPtr<RecordingClient> client = new RecordingClient();
    ASSERT_TRUE(CefURLRequest::Create(Get(server.Url("/length")), client.get(), nullptr));
    ASSERT_TRUE(Completed(client));
    if (c.readable) {
      EXPECT_EQ(UR_SUCCESS, client->status);
      EXPECT_EQ("abc", client->body);
    } else {
      EXPECT_EQ(UR_FAILED, client->status);
      // An unreadable length fails the request before any byte of the body is handed on.
      EXPECT_EQ(ERR_INVALID_RESPONSE, client->error);
      EXPECT_EQ("", client->body);
    }
  }
}

TEST_F(URLRequestTest, OnlyEngineThreadsMakeRequests) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefURLRequest> made;
  // Create called on a thread of the test's own, not an engine thread, returns no request.
  std::thread([&] { made = CefURLRequest::Create(Get("http://127.0.0.1/"), client.get(), nullptr); })
      .join();
  EXPECT_FALSE(made);
  // A null request and a null client are each refused as well.
  EXPECT_FALSE(CefURLRequest::Create(nullptr, client.get(), nullptr));
  EXPECT_FALSE(CefURLRequest::Create(Get("http://127.0.0.1/"), nullptr, nullptr));
  // None of the refused attempts kept a reference to the client.
  EXPECT_TRUE(client->HasOneRef());
}

TEST_F(URLRequestTest, ShutdownEndsRequestsInFlight) {
  TestServer silent([](const logupload_test::Request&) { return std::nullopt; });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefURLRequest> url_request =
      CefURLRequest::Create(Get(silent.Url("/wait")), client.get(), nullptr);
  ASSERT_TRUE(silent.WaitForRequests(1, 20s));
  // Shutdown while the silent server still holds the request: the request ends without any
  // completion call.
  CefShutdown();
  EXPECT_EQ(0, client->completes);
  EXPECT_EQ(0, cef_engine::LiveURLRequestCount());
  url_request = nullptr;
  // Once the request is released, the test is the client's only holder.
  EXPECT_TRUE(client->HasOneRef());
}

}  // namespace
