// The host's URL-request client: whole bodies and error codes for GET and
// POST against a server on 127.0.0.1, one request at a time.
#include "browser/UrlRequestClient.h"

#include <chrono>

#include "test_server.h"
#include "test_support.h"

namespace {

using logupload_test::Gate;
using logupload_test::HttpResponse;
using logupload_test::TestServer;
using namespace std::chrono_literals;

// Keeps every OnUrlRequestComplete call as an (error code, body) pair in the order it came, so
// tests can check both how many calls there were and what each one held.
class RecordingListener : public UrlRequestListener {
 public:
  void OnUrlRequestComplete(int errorCode, const std::string& body) override {
    calls.emplace_back(errorCode, body);
  }
  std::vector<std::pair<int, std::string>> calls;
};

// A request that the client never made.
class StrayRequest : public CefURLRequest {
 public:
  // Every method answers a fixed value: the object only has to be a CefURLRequest that the client
  // did not create, so its callbacks can be fed to the client directly.
  CefRefPtr<CefRequest> GetRequest() override { return nullptr; }
  CefRefPtr<CefURLRequestClient> GetClient() override { return nullptr; }
  Status GetRequestStatus() override { return UR_SUCCESS; }
  ErrorCode GetRequestError() override { return ERR_NONE; }
  CefRefPtr<CefResponse> GetResponse() override { return nullptr; }
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(StrayRequest);
};

class UrlRequestClientTest : public engine_test::EngineTest {
 protected:
  // Puts the timeouts back to SetURLRequestTimeouts(30, 0) after each test, because
  // FailuresAreTheEnginesErrorCodes shortens them with (30, 1), and the shortened value would
  // otherwise reach later tests.
  void TearDown() override {
    cef_engine::SetURLRequestTimeouts(30, 0);
    EngineTest::TearDown();
  }
  // Runs the engine's loop until the listener holds at least |count| calls, and returns false if
  // that does not happen within RunUntil's limit of 30000, so a missing callback fails the ASSERT
  // instead of hanging.
  bool WaitForCalls(size_t count) {
    return cef_engine::RunUntil([&] { return listener_.calls.size() >= count; }, 30000);
  }
  // True once the engine has no live URL request, which shows that a cancelled or finished request
  // has really ended rather than just gone quiet.
  static bool WaitForNoRequest() {
    return cef_engine::RunUntil([] { return cef_engine::LiveURLRequestCount() == 0; }, 30000);
  }
  using Call = std::pair<int, std::string>;
  RecordingListener listener_;
};

TEST_F(UrlRequestClientTest, GetAndPostEachHandTheirOwnWholeBody) {
  TestServer server(
      [](const logupload_test::Request& r) {
        if (r.method == "POST") return HttpResponse(200, "posted:" + r.body);
        if (r.target == "/broken") return HttpResponse(500, "server trouble");
        // /one answers with 100000 bytes, enough to arrive in several pieces, so the first check
        // shows that the client joins the pieces into one body before it calls the listener.
        return HttpResponse(200, r.target == "/one" ? std::string(100000, '1') : "two");
      },
      4);
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(&listener_);
  client->Get(server.Url("/one"), {{"X-Client", "pontis"}});
  ASSERT_TRUE(WaitForCalls(1));
  // Error code 0 is what the listener gets for a request that succeeded.
  EXPECT_EQ(Call(0, std::string(100000, '1')), listener_.calls[0]);
  // The second answer alone, not added to the first.
  client->Get(server.Url("/two"), {});
  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_EQ(Call(0, "two"), listener_.calls[1]);

  CefRefPtr<CefPostData> post = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  // Seven bytes, the length of "a=1&b=2"; the handler echoes them back after "posted:".
  element->SetToBytes(7, "a=1&b=2");
  post->AddElement(element);
  client->Post(server.Url("/form"), post, {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(WaitForCalls(3));
  EXPECT_EQ(Call(0, "posted:a=1&b=2"), listener_.calls[2]);

  // The status does not reach the listener: an error page is a body.
  client->Get(server.Url("/broken"), {});
  ASSERT_TRUE(WaitForCalls(4));
  EXPECT_EQ(Call(0, "server trouble"), listener_.calls[3]);

  // The server keeps every request it saw, in order: index 0 is the GET to /one and index 2 is the
  // POST, and header names are looked up in lower case.
  const std::vector<logupload_test::Request> seen = server.Requests();
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ("pontis", seen[0].headers.at("x-client"));
  EXPECT_EQ("POST", seen[2].method);
  EXPECT_EQ("a=1&b=2", seen[2].body);
  EXPECT_EQ("application/x-www-form-urlencoded", seen[2].headers.at("content-type"));
  // Four requests and four calls, so no request was heard twice.
  EXPECT_EQ(4u, listener_.calls.size());
}

TEST_F(UrlRequestClientTest, FailuresAreTheEnginesErrorCodes) {
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(&listener_);
  // Nothing listens on this port, so the engine's refusal reaches the listener as
  // ERR_CONNECTION_REFUSED with an empty body.
  client->Get("http://127.0.0.1:" + std::to_string(logupload_test::ClosedPort()) + "/", {});
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Call(ERR_CONNECTION_REFUSED, ""), listener_.calls[0]);

  cef_engine::SetURLRequestTimeouts(30, 1);
  // The handler gives no answer, so the request can only end through the timeout that was just
  // shortened.
  TestServer silent([](const logupload_test::Request&) { return std::nullopt; });
  client->Get(silent.Url("/wait"), {});
  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_EQ(Call(ERR_TIMED_OUT, ""), listener_.calls[1]);
}

TEST_F(UrlRequestClientTest, ANewRequestCancelsTheOneInFlight) {
  Gate slow;
  TestServer server(
      [&](const logupload_test::Request& r) {
        // Holds back the /slow answer until the gate opens or 20 seconds pass, which keeps the
        // first request in flight while the second one is made.
        if (r.target == "/slow") slow.Wait(20s);
        return HttpResponse(200, r.target == "/slow" ? "slow body" : "fast body");
      },
      2);
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(&listener_);
  client->Get(server.Url("/slow"), {});
  // Waiting until the server has seen /slow makes sure that the second Get really meets a request
  // in flight.
  ASSERT_TRUE(server.WaitForRequests(1, 20s));
  client->Get(server.Url("/fast"), {});
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Call(0, "fast body"), listener_.calls[0]);
  // The first request was cancelled when the second began (its end came
  // before the second's), without a word to the listener.
  EXPECT_EQ(0, cef_engine::LiveURLRequestCount());
  // Releasing the slow answer now shows that a late answer to the cancelled request adds no call.
  slow.Open();
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1u, listener_.calls.size());
}

TEST_F(UrlRequestClientTest, CallbacksOfAnotherRequestChangeNothing) {
  Gate slow;
  TestServer server(
      [&](const logupload_test::Request&) {
        slow.Wait(20s);
        return HttpResponse(200, "own body");
      },
      2);
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(&listener_);
  client->Get(server.Url("/slow"), {});
  ASSERT_TRUE(server.WaitForRequests(1, 20s));
  CefRefPtr<StrayRequest> stray = new StrayRequest();
  // Data and a completion for a request the client never made: the listener must hear nothing, and
  // the body the client is building for its own request must not take up "stray".
  client->OnDownloadData(stray.get(), "stray", 5);
  client->OnRequestComplete(stray.get());
  EXPECT_TRUE(listener_.calls.empty());
  slow.Open();
  ASSERT_TRUE(WaitForCalls(1));
  // Exactly "own body", so the five stray bytes were not added to it.
  EXPECT_EQ(Call(0, "own body"), listener_.calls[0]);
}

TEST_F(UrlRequestClientTest, CancelPendingRequestEndsItUnheard) {
  Gate slow;
  TestServer server(
      [&](const logupload_test::Request&) {
        slow.Wait(20s);
        return HttpResponse(200, "late");
      },
      2);
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(&listener_);
  // Cancelling when there is no request is allowed and changes nothing the test can see.
  client->CancelPendingRequest();  // nothing to cancel
  client->Get(server.Url("/slow"), {});
  ASSERT_TRUE(server.WaitForRequests(1, 20s));
  client->CancelPendingRequest();
  // The cancelled request must have ended in the engine before the gate opens, so the late answer
  // has nothing left to reach.
  ASSERT_TRUE(WaitForNoRequest());
  slow.Open();
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(listener_.calls.empty());
  client->CancelPendingRequest();  // gone already
}

TEST_F(UrlRequestClientTest, NoCredentialsAreOffered) {
  TestServer server(
      [](const logupload_test::Request& r) {
        // A request with any Authorization header would get "welcome"; the test expects the 401
        // body and a single request, so the client answered no challenge.
        if (r.headers.count("authorization")) return HttpResponse(200, "welcome");
        return HttpResponse(401, "denied", "WWW-Authenticate: Basic realm=\"pontis\"\r\n");
      },
      4);
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(&listener_);
  client->Get(server.Url("/private"), {});
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Call(0, "denied"), listener_.calls[0]);
  EXPECT_EQ(1u, server.Requests().size());
}

TEST_F(UrlRequestClientTest, WithoutAListenerRequestsStillRun) {
  TestServer server([](const logupload_test::Request&) { return HttpResponse(200, "body"); });
  // With a null listener the request must still be made and must still end, although nothing is
  // there to hear its result.
  CefRefPtr<UrlRequestClient> client = new UrlRequestClient(nullptr);
  client->Get(server.Url("/x"), {});
  ASSERT_TRUE(server.WaitForRequests(1, 20s));
  ASSERT_TRUE(WaitForNoRequest());
  client = nullptr;  // its stored request goes with it
}

}  // namespace
