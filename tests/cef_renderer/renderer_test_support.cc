/*
 * Sets up and tears down the renderer test fixture. SetUp creates a temporary folder and starts
 * CEF, either with the test renderer program as its subprocess or with single_process set. It then
 * builds a RecordingClient whose browser-side message router passes queries to the QueryHandler.
 * Browsers opened against that client add their load, display, life-span and process-message
 * callbacks to the client's lists, and the router sees close, navigation, termination and process
 * messages first. The wait helpers hand predicates over those lists, or over cef_engine's records,
 * to cef_engine::RunUntil. TearDown reverses SetUp: it closes the browsers, removes the handler,
 * shuts CEF down, then drops the references and deletes the folder.
 */
#include "renderer_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace renderer_test {

// ---- QueryHandler -----------------------------------------------------------

bool QueryHandler::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                           int64 query_id, const CefString& request_text,
                           bool persistent, CefRefPtr<Callback> callback) {
  const std::string request = request_text.ToString();
  // Every query is logged before it is matched, including ones that are not taken; for example
  // "stream" sent persistent is logged as "query stream persistent".
  log.push_back("query " + request + (persistent ? " persistent" : ""));
  // compare(0, 5, ...) matches only the prefix, so "echo:abc" answers "abc" and "echo:" answers an
  // empty string.
  if (request.compare(0, 5, "echo:") == 0) {
    callback->Success(request.substr(5));
    return true;
  }
  if (request == "fail") {
    callback->Failure(7, "refused");
    return true;
  }
  if (request == "stream") {
    callback->Success("1");
    callback->Success("2");
    // The query stays recorded under its id after both answers, so a later cancel can name it in
    // the log.
    open_[query_id] = request;
    return true;
  }
  if (request == "hold") {
    open_[query_id] = request;
    return true;
  }
  // Returning false leaves the query to any other handler the router has.
  return false;
}

void QueryHandler::OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   int64 query_id) {
  // operator[] yields an empty string for an id that was never kept open, so such a cancel logs
  // "canceled " with nothing after it.
  log.push_back("canceled " + open_[query_id]);
  open_.erase(query_id);
}

// ---- RecordingClient --------------------------------------------------------

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  events.push_back("BeforeClose");
  // The router is told of each close so it can drop the queries of that browser.
  if (router) router->OnBeforeClose(browser);
}

void RecordingClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading,
                                           bool, bool) {
  events.push_back(loading ? "Loading" : "Loaded");
}

void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser>,
                                  CefRefPtr<CefFrame> frame, TransitionType) {
  events.push_back("LoadStart " + frame->GetURL().ToString());
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                int status) {
  events.push_back("LoadEnd " + std::to_string(status));
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                  ErrorCode code, const CefString&,
                                  const CefString&) {
  events.push_back("LoadError " + std::to_string(code));
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser>,
                                       const CefString& message,
                                       const CefString& source, int line) {
  console.push_back(message.ToString() + " @" + source.ToString() + ":" +
                    std::to_string(line));
  // false lets CEF still output the message as usual.
  return false;
}

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest>, bool) {
  if (router) router->OnBeforeBrowse(browser, frame);
  // false lets every navigation proceed; the router only observes it.
  return false;
}

void RecordingClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                TerminationStatus status) {
  events.push_back("Terminated " + std::to_string(status));
  // The raw status is also kept apart from the event text, so tests can compare it as a value.
  terminations.push_back(status);
  if (router) router->OnRenderProcessTerminated(browser);
}

bool RecordingClient::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefProcessId source,
    CefRefPtr<CefProcessMessage> message) {
  // The router gets the first chance; only messages it does not claim are recorded.
  if (router && router->OnProcessMessageReceived(browser, source, message))
    return true;
  messages.push_back(message);
  // Every message is reported as handled, whether or not the router took it.
  return true;
}

std::vector<CefRefPtr<CefProcessMessage>> RecordingClient::Named(
    const std::string& name) const {
  std::vector<CefRefPtr<CefProcessMessage>> out;
  // A linear scan each call that keeps arrival order.
  for (const auto& m : messages)
    if (m->GetName().ToString() == name) out.push_back(m);
  return out;
}

// ---- RendererTest -----------------------------------------------------------

void RendererTest::SetUp() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array and not
  // a literal pointer.
  char pattern[] = "/tmp/cef_renderer_test.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  dir_ = pattern;
  log_file_ = dir_ + "/engine.log";

  app_ = new TestRenderApp();
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.log_file = log_file_;
  settings.log_severity = LOGSEVERITY_INFO;
  // The test parameter selects the renderer layout: the test renderer executable in process mode,
  // one process otherwise.
  if (process_mode())
    settings.browser_subprocess_path = CEF_TEST_RENDERER;
  else
    settings.single_process = 1;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app_.get(), nullptr));
  // Checks that the engine really runs renderers the way the parameter asked.
  ASSERT_EQ(!process_mode(), cef_engine::RenderersInProcess());

  client_ = new RecordingClient();
  client_->router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
  // false adds the handler after any existing ones; queries_ is a member, so it must be removed
  // before the fixture goes.
  client_->router->AddHandler(&queries_, false);
}

void RendererTest::TearDown() {
  // Browsers are closed while the router and handler still exist, so their close and cancel
  // callbacks still reach them.
  CloseAll();
  if (client_ && client_->router) client_->router->RemoveHandler(&queries_);
  CefShutdown();
  // The router reference is dropped only after CefShutdown.
  if (client_) client_->router = nullptr;
  client_ = nullptr;
  app_ = nullptr;
  if (!dir_.empty()) {
    // The folder path is single-quoted so that the shell passes it as one argument.
    const std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
}

std::string RendererTest::WritePage(const std::string& name,
                                    const std::string& body) {
  const std::string path = dir_ + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its URL is returned.
  std::ofstream(path) << body;
  return "file://" + path;
}

CefRefPtr<CefBrowser> RendererTest::Open(const std::string& url) {
  // The new browser is recognised by the count of live ids growing past this value.
  const size_t before = cef_engine::LiveBrowserIds().size();
  CefWindowInfo info;
  EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), url,
                                            CefBrowserSettings(), nullptr));
  cef_engine::RunUntil(
      [&] { return cef_engine::LiveBrowserIds().size() > before; });
  const std::vector<int> ids = cef_engine::LiveBrowserIds();
  // Nothing appeared before RunUntil returned, so the caller gets null.
  if (ids.size() <= before) return nullptr;
  // The last live id is taken as the browser just created.
  return cef_engine::GetBrowser(ids.back());
}

bool RendererTest::WaitForLoads(CefRefPtr<CefBrowser> browser, int count) {
  return cef_engine::WaitForLoads(browser->GetIdentifier(), count);
}

std::vector<std::string> RendererTest::Console(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> out;
  // Only the text is kept; the other fields of each console record are dropped.
  for (const auto& m : cef_engine::ConsoleMessages(browser->GetIdentifier()))
    out.push_back(m.message);
  return out;
}

bool RendererTest::WaitForConsole(CefRefPtr<CefBrowser> browser,
                                  const std::string& text) {
  const int id = browser->GetIdentifier();
  // id is copied and text captured by reference; both outlive the wait.
  return cef_engine::RunUntil([id, &text] {
    for (const auto& m : cef_engine::ConsoleMessages(id))
      if (m.message == text) return true;
    return false;
  });
}

bool RendererTest::WaitForMessages(const std::string& name, size_t count) {
  // Named rescans all messages on each check; ">=" means messages beyond count still satisfy the
  // wait.
  return cef_engine::RunUntil(
      [&] { return client_->Named(name).size() >= count; });
}

bool RendererTest::Send(CefRefPtr<CefBrowser> browser, const std::string& name,
                        CefRefPtr<CefListValue> args) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
  if (args) {
    CefRefPtr<CefListValue> target = m->GetArgumentList();
    // Each value is copied into the message's own argument list, so the caller's list is not
    // attached to the message.
    for (size_t i = 0; i < args->GetSize(); ++i)
      target->SetValue(i, args->GetValue(i)->Copy());
  }
  return browser->SendProcessMessage(PID_RENDERER, m);
}

void RendererTest::CloseAll() {
  for (int id : cef_engine::LiveBrowserIds())
    if (CefRefPtr<CefBrowser> b = cef_engine::GetBrowser(id))
      b->GetHost()->CloseBrowser(true);
  // Waits until the engine reports no live browsers.
  cef_engine::RunUntil([] { return cef_engine::LiveBrowserIds().empty(); });
}

}  // namespace renderer_test
