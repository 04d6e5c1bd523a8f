// The browser half of the message router, fed as a client feeds it.
#include "include/wrapper/cef_message_router.h"
#include "test_support.h"

namespace engine_test {
namespace {

// Takes a query only when the request contains takes_; records every query it is offered, taken or
// not, and keeps the details of the last one it took.
class RecordingHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  RecordingHandler(std::string name, std::string takes)
      : name_(std::move(name)), takes_(std::move(takes)) {}
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int64 query_id,
               const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override {
    seen.push_back(name_ + ":" + request.ToString());
    // Declining lets the router offer the query to the next handler.
    if (request.ToString().find(takes_) == std::string::npos) return false;
    last_query_id = query_id;
    last_persistent = persistent;
    // A null frame counts as not main.
    last_frame_is_main = frame && frame->IsMain();
    // Kept so the test can answer the query later, from any thread.
    last_callback = callback;
    // Answers before returning true, so the reply is sent while OnQuery is still running.
    if (answer_at_once) callback->Success("at once:" + request.ToString());
    return true;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                       int64 query_id) override {
    // Query ids canceled by the router, in order.
    canceled.push_back(query_id);
  }
  std::vector<std::string> seen;
  std::vector<int64> canceled;
  int64 last_query_id = 0;
  bool last_persistent = false;
  bool last_frame_is_main = false;
  bool answer_at_once = false;
  CefRefPtr<Callback> last_callback;

 private:
  std::string name_;
  std::string takes_;
};

// One reply the router sent to the page.
struct Reply {
  int context_id = 0;
  int request_id = 0;
  bool success = false;
  std::string response;
  // The error fields are filled only when success is false, the response only when it is true.
  int error_code = 0;
  std::string error_message;
};

class MessageRouterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The default config's message names are "cefQueryMsg" and "cefQueryCancelMsg", which the
    // messages built below use.
    router_ = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    ASSERT_TRUE(router_);
    // Every process message the client receives is handed to the router, and its answer says
    // whether the router handled it; set before the browser exists so no message misses the
    // router.
    client_->on_message = [this](CefRefPtr<CefBrowser> b,
                                 CefRefPtr<CefProcessMessage> m) {
      return router_->OnProcessMessageReceived(b, PID_RENDERER, m);
    };
    browser_ = MakeBrowser(client_, parent_.get());
    ASSERT_TRUE(browser_);
  }
  void TearDown() override {
    // Drops the browser and router and clears the hook before base teardown, so no message
    // arriving then reaches a released router through the lambda.
    browser_ = nullptr;
    router_ = nullptr;
    client_->on_message = nullptr;
    EngineTest::TearDown();
  }

  // The page asks; answers whether the router took the message.
  bool Query(int context_id, int request_id, const std::string& request,
             bool persistent = false) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("cefQueryMsg");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    const int64 frame_id = browser_->GetMainFrame()->GetIdentifier();
    // The 64-bit frame id travels as two ints, low 32 bits first; an id of 0x100000002 would go as
    // 2 and 1.
    args->SetInt(0, static_cast<int>(frame_id & 0xffffffff));
    args->SetInt(1, static_cast<int>(frame_id >> 32));
    args->SetInt(2, context_id);
    args->SetInt(3, request_id);
    // Then context id, request id, request text and the persistent flag, in the order the router
    // reads them.
    args->SetString(4, request);
    args->SetBool(5, persistent);
    // Delivered synchronously, so any handler's OnQuery has run when this returns.
    return cef_engine::DeliverProcessMessageNow(browser_->GetIdentifier(),
                                                PID_RENDERER, m);
  }

  // Decodes every message the browser sent to the renderer: context id, request id and a success
  // flag, then either the response or an error code and message.
  std::vector<Reply> Replies() {
    std::vector<Reply> out;
    const auto info = cef_engine::GetBrowserInfo(browser_->GetIdentifier());
    // No browser info means nothing was sent.
    if (!info) return out;
    for (const auto& m : info->sent_messages) {
      EXPECT_EQ("cefQueryMsg", m->GetName().ToString());
      CefRefPtr<CefListValue> a = m->GetArgumentList();
      Reply r;
      r.context_id = a->GetInt(0);
      r.request_id = a->GetInt(1);
      r.success = a->GetBool(2);
      if (r.success) {
        r.response = a->GetString(3).ToString();
      } else {
        r.error_code = a->GetInt(3);
        r.error_message = a->GetString(4).ToString();
      }
      out.push_back(r);
    }
    return out;
  }

  CefRefPtr<TestClient> client_ = new TestClient();
  ParentView parent_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(MessageRouterTest, HandlersAreTriedInOrderUntilOneTakesTheQuery) {
  // "none" occurs in no request here, so |first| declines everything.
  RecordingHandler a("a", "alpha"), b("b", "beta"), first("first", "none");
  EXPECT_TRUE(router_->AddHandler(&a, false));
  EXPECT_TRUE(router_->AddHandler(&b, false));
  // A handler already added is refused, even when asked to go first.
  EXPECT_FALSE(router_->AddHandler(&a, true));
  // Added with first set, so it is tried before |a| and |b|.
  EXPECT_TRUE(router_->AddHandler(&first, true));

  EXPECT_TRUE(Query(1, 1, "beta please"));
  // Each handler is offered the query once, in the order first, a, b, and |b| takes it.
  EXPECT_EQ((std::vector<std::string>{"first:beta please"}), first.seen);
  EXPECT_EQ((std::vector<std::string>{"a:beta please"}), a.seen);
  EXPECT_EQ((std::vector<std::string>{"b:beta please"}), b.seen);
  EXPECT_TRUE(b.last_frame_is_main);
  // Pending counts can be filtered by browser, by handler, or neither; |a| declined, so it owns
  // none.
  EXPECT_EQ(1, router_->GetPendingCount(browser_, nullptr));
  EXPECT_EQ(1, router_->GetPendingCount(nullptr, &b));
  EXPECT_EQ(0, router_->GetPendingCount(nullptr, &a));

  // Answered from another thread: carried to the UI thread, then sent.
  CefRefPtr<CefMessageRouterBrowserSide::Callback> cb = b.last_callback;
  // Success is called on the IO thread; the reply goes out only after it is carried to the UI
  // thread, which RunUntilIdle lets happen.
  CefPostTask(TID_IO, Task([cb] { cb->Success("done"); }));
  cef_engine::RunUntilIdle();
  std::vector<Reply> replies = Replies();
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(1, replies[0].context_id);
  EXPECT_EQ(1, replies[0].request_id);
  EXPECT_TRUE(replies[0].success);
  EXPECT_EQ("done", replies[0].response);
  // A non-persistent query stops pending after its one answer.
  EXPECT_EQ(0, router_->GetPendingCount(nullptr, nullptr));
  // A second answer to a finished query goes nowhere.
  cb->Success("again");
  cb->Failure(5, "late");
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1u, Replies().size());
}

TEST_F(MessageRouterTest, UnhandledQueriesFailWithTheCanceledError) {
  // With no handler the router still takes the message and answers with a failure.
  EXPECT_TRUE(Query(3, 9, "nobody"));  // no handler at all
  RecordingHandler a("a", "alpha");
  router_->AddHandler(&a, false);
  EXPECT_TRUE(Query(3, 10, "nobody either"));
  const std::vector<Reply> replies = Replies();
  ASSERT_EQ(2u, replies.size());
  for (const Reply& r : replies) {
    EXPECT_FALSE(r.success);
    // -1 with this message is the router's canceled error.
    EXPECT_EQ(-1, r.error_code);
    EXPECT_EQ("The query has been canceled", r.error_message);
    EXPECT_EQ(3, r.context_id);
  }
  // Replies keep the order of the queries.
  EXPECT_EQ(10, replies[1].request_id);
  // Messages of other names are not the router's.
  EXPECT_FALSE(cef_engine::DeliverProcessMessageNow(
      browser_->GetIdentifier(), PID_RENDERER,
      CefProcessMessage::Create("JSCommond")));
}

TEST_F(MessageRouterTest, AnswerGivenInsideOnQueryAndFailureReachThePage) {
  RecordingHandler a("a", "q");
  a.answer_at_once = true;
  router_->AddHandler(&a, false);
  // A reply given inside OnQuery is sent like any other.
  Query(1, 1, "q1");
  cef_engine::RunUntilIdle();
  a.answer_at_once = false;
  Query(1, 2, "q2");
  // Failure ends the second query; its reply follows the first.
  a.last_callback->Failure(42, "broken");
  cef_engine::RunUntilIdle();
  const std::vector<Reply> replies = Replies();
  ASSERT_EQ(2u, replies.size());
  EXPECT_TRUE(replies[0].success);
  EXPECT_EQ("at once:q1", replies[0].response);
  EXPECT_FALSE(replies[1].success);
  EXPECT_EQ(42, replies[1].error_code);
  EXPECT_EQ("broken", replies[1].error_message);
  EXPECT_EQ(0, router_->GetPendingCount(nullptr, nullptr));
}

TEST_F(MessageRouterTest, PersistentQueriesStayPendingAfterSuccess) {
  RecordingHandler a("a", "watch");
  router_->AddHandler(&a, false);
  // Persistent flag set: the query may be answered many times.
  Query(2, 5, "watch", true);
  EXPECT_TRUE(a.last_persistent);
  a.last_callback->Success("one");
  // Two successes give two replies, and the query stays pending.
  a.last_callback->Success("two");
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1, router_->GetPendingCount(browser_, &a));
  // A failure ends even a persistent query.
  a.last_callback->Failure(1, "stop");
  cef_engine::RunUntilIdle();
  EXPECT_EQ(0, router_->GetPendingCount(browser_, &a));
  const std::vector<Reply> replies = Replies();
  ASSERT_EQ(3u, replies.size());
  EXPECT_EQ("one", replies[0].response);
  EXPECT_EQ("two", replies[1].response);
  EXPECT_FALSE(replies[2].success);
}

TEST_F(MessageRouterTest, CancellationByNavigationCloseCrashOrPageTellsTheHandler) {
  RecordingHandler a("a", "q");
  router_->AddHandler(&a, false);

  // Navigation of the main frame: the page is gone, so nothing is sent.
  Query(1, 1, "q");
  // Id of the query canceled next.
  const int64 first = a.last_query_id;
  // Navigating the main frame cancels that frame's queries.
  router_->OnBeforeBrowse(browser_, browser_->GetMainFrame());
  EXPECT_EQ(std::vector<int64>{first}, a.canceled);
  // The renderer died.
  Query(1, 2, "q");
  router_->OnRenderProcessTerminated(browser_);
  // The navigation and the crash each told the handler of one id.
  EXPECT_EQ(2u, a.canceled.size());
  // The page canceled it (request id 0: every query of the context).
  Query(4, 1, "q");
  Query(4, 2, "q");
  Query(5, 1, "q");
  CefRefPtr<CefProcessMessage> cancel =
      CefProcessMessage::Create("cefQueryCancelMsg");
  // Context 4 with request id 0 cancels both of context 4's queries, leaving the one of context 5.
  cancel->GetArgumentList()->SetInt(0, 4);
  cancel->GetArgumentList()->SetInt(1, 0);
  EXPECT_TRUE(cef_engine::DeliverProcessMessageNow(browser_->GetIdentifier(),
                                                   PID_RENDERER, cancel));
  // Two more cancellations: 2 + 2 = 4.
  EXPECT_EQ(4u, a.canceled.size());
  EXPECT_EQ(1, router_->GetPendingCount(browser_, nullptr));
  // The browser closes.
  router_->OnBeforeClose(browser_);
  // Closing cancels the last pending query, the one of context 5.
  EXPECT_EQ(5u, a.canceled.size());
  EXPECT_EQ(0, router_->GetPendingCount(nullptr, nullptr));
  // None of these cancellations sent a reply to the page.
  EXPECT_TRUE(Replies().empty());
  // The dead callback answers nothing.
  a.last_callback->Success("late");
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(Replies().empty());
}

TEST_F(MessageRouterTest, CancelPendingAndRemoveHandlerTellThePage) {
  RecordingHandler a("a", "q"), b("b", "r");
  router_->AddHandler(&a, false);
  router_->AddHandler(&b, false);
  Query(1, 1, "q");
  Query(1, 2, "r");
  Query(1, 3, "r");
  // Canceling the handler's queries sends the page a canceled error, unlike a navigation or close.
  router_->CancelPending(browser_, &a);
  EXPECT_EQ(1u, a.canceled.size());
  // Removing a handler cancels its two pending queries; a second removal finds nothing.
  EXPECT_TRUE(router_->RemoveHandler(&b));
  EXPECT_FALSE(router_->RemoveHandler(&b));
  EXPECT_EQ(2u, b.canceled.size());
  const std::vector<Reply> replies = Replies();
  // One reply for |a|'s query and two for |b|'s, all canceled errors.
  ASSERT_EQ(3u, replies.size());
  for (const Reply& r : replies) {
    EXPECT_EQ(-1, r.error_code);
    EXPECT_EQ("The query has been canceled", r.error_message);
  }
  // With its handler removed, the same text is no longer taken.
  Query(1, 4, "r");
  // |b| was not offered the new query; its seen stays at the two earlier ones.
  EXPECT_EQ(2u, b.seen.size());
  ASSERT_EQ(4u, Replies().size());
  // The new query, taken by no handler, fails with the canceled error.
  EXPECT_EQ(-1, Replies()[3].error_code);
}

}  // namespace
}  // namespace engine_test
