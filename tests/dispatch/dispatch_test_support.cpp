/*
 * Helpers shared by the dispatch tests: builders for CEF values and command argument lists, a text
 * form of lists used to compare replies, RecordingWindow, and the DispatchTest fixture.
 * RecordingWindow writes each call it receives into a log vector owned by the fixture. SetUp makes
 * a temporary folder, writes blank.html into the bundle's html folder, resets the macOS fakes and
 * starts the shell on a manual clock; TearDown undoes these steps in reverse. The engine keeps
 * per-browser records of scripts, loads, messages and calls. Forget stores their current sizes per
 * browser id, and each New* reader returns only entries after those marks, so tests call Forget
 * before the action they check.
 */
#include "dispatch_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "browser/BrowserWindow_STD_Mac.h"
#include "include/cef_task.h"
#include "korvel/FileUtil.h"
#include "renderer/TrustedPageScripts.h"
#include "service/ServiceManager.h"
#include "sarn/Log.h"

namespace dispatch_test {

namespace {

// Wide to UTF-8 through CefString.
std::string Text(const std::wstring& text) { return CefString(text).ToString(); }

// How many of a browser's recorded scripts, loads, messages and calls already existed at the last
// Forget.
struct Marks {
  size_t scripts = 0;
  size_t loads = 0;
  size_t messages = 0;
  size_t calls = 0;
};

// Keyed by browser id and cleared in SetUp. operator[] creates zero marks for a browser that was
// never forgotten, so its readers return every record.
std::map<int, Marks>& AllMarks() {
  static std::map<int, Marks> marks;
  return marks;
}

// Lets a std::function be posted with CefPostTask.
class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};

// The window service of a registry of its own, behind a hook.
class InterposedWindowService : public pontis::Observer {
 public:
  using Hook = std::function<void(scoped_refptr<CefBrowser>)>;
  explicit InterposedWindowService(Hook atStart) : atStart_(std::move(atStart)) {}
  int processMessage(const std::wstring& method, const std::vector<std::wstring>& args,
                     std::wstring& result) override {
    // The hook sees the calling browser before the inner manager runs the command. Here that is
    // the client's current browser, since no browser is passed in.
    if (atStart_) atStart_(pontis::CefClient::GetInstance()->currentBrowser());
    return inner_.Notify("Window", method, args, result);
  }
  int processMessageFor(scoped_refptr<CefBrowser> browser, const std::wstring& method,
                        const std::vector<std::wstring>& args, std::wstring& result) override {
    if (atStart_) atStart_(browser);
    return inner_.NotifyFor(browser, "Window", method, args, result);
  }
  // Reports the inner manager's thread rule for "Window", so wrapping does not change where
  // commands run.
  bool RunsOnUIThread() const override { return inner_.RunsOnUIThread("Window"); }

 private:
  pontis::ServiceManager inner_;
  Hook atStart_;
};

// Set while a wrapper is registered, so TearDown knows to replace it.
bool& Interposed() {
  static bool interposed = false;
  return interposed;
}

// The html folder inside the test application bundle named at build time.
std::string HtmlFolder() {
  return std::string(PONTIS_TEST_APP_DIR) + "/Contents/Resources/html/";
}

// No record for a null browser; otherwise whatever the engine holds for that browser's id.
std::optional<cef_engine::BrowserInfo> Info(CefRefPtr<CefBrowser> browser) {
  if (!browser) return std::nullopt;
  return cef_engine::GetBrowserInfo(browser->GetIdentifier());
}

// Declared ahead because lists and dictionaries describe each other recursively.
void DescribeValue(std::ostringstream& out, CefRefPtr<CefListValue> list, size_t i);

// Keys come in the order GetKeys returns them. Each value is copied into a one-entry list so
// DescribeValue can print it, giving for example {id:DOUBLE 4,label:STRING "Quit"}. Unlike lists,
// dictionaries get no type word in front.
void DescribeDict(std::ostringstream& out, CefRefPtr<CefDictionaryValue> dict) {
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  out << "{";
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k) out << ",";
    CefRefPtr<CefListValue> one = CefListValue::Create();
    one->SetValue(0, dict->GetValue(keys[k]));
    out << keys[k].ToString() << ":";
    DescribeValue(out, one, 0);
  }
  out << "}";
}

void DescribeValue(std::ostringstream& out, CefRefPtr<CefListValue> list, size_t i) {
  switch (list->GetType(i)) {
    case VTYPE_INT: out << "INT " << list->GetInt(i); break;
    case VTYPE_DOUBLE: out << "DOUBLE " << list->GetDouble(i); break;
    case VTYPE_BOOL: out << "BOOL " << (list->GetBool(i) ? "true" : "false"); break;
    case VTYPE_STRING: out << "STRING \"" << list->GetString(i).ToString() << "\""; break;
    case VTYPE_NULL: out << "NULL"; break;
    case VTYPE_LIST: out << "LIST " << Describe(list->GetList(i)); break;
    case VTYPE_DICTIONARY: DescribeDict(out, list->GetDictionary(i)); break;
    // Any other type prints as ?.
    default: out << "?"; break;
  }
}

}  // namespace

// ---- Values ------------------------------------------------------------------

CefRefPtr<CefValue> V(int value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetInt(value);
  return v;
}
CefRefPtr<CefValue> V(double value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDouble(value);
  return v;
}
CefRefPtr<CefValue> V(bool value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetBool(value);
  return v;
}
// Sends string literals to the string overload. Without it, a const char* would convert to bool, a
// standard conversion that is preferred over building a std::string.
CefRefPtr<CefValue> V(const char* value) { return V(std::string(value)); }
CefRefPtr<CefValue> V(const std::string& value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetString(value);
  return v;
}
CefRefPtr<CefValue> V(CefRefPtr<CefListValue> value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetList(value);
  return v;
}
CefRefPtr<CefValue> V(CefRefPtr<CefDictionaryValue> value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDictionary(value);
  return v;
}

// Item i goes to index i, so the list keeps the vector's order and size.
CefRefPtr<CefListValue> List(const Values& items) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (size_t i = 0; i < items.size(); ++i) list->SetValue(i, items[i]);
  return list;
}

// A later member with the same key replaces the earlier one.
CefRefPtr<CefDictionaryValue> Dict(
    const std::vector<std::pair<std::string, CefRefPtr<CefValue>>>& members) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  for (const auto& member : members) dict->SetValue(member.first, member.second);
  return dict;
}

// For example, CommandArgs(7, true, "Window", "SetSize", {V(800), V(600)}) gives six entries with
// 800 at index 4.
CefRefPtr<CefListValue> CommandArgs(int id, bool waits, const std::string& module,
                                    const std::string& method, const Values& params) {
  Values all = {V(id), V(waits), V(module), V(method)};
  all.insert(all.end(), params.begin(), params.end());
  return List(all);
}

// Copies each entry into the message's own argument list; a null list leaves it empty.
CefRefPtr<CefProcessMessage> Message(const std::string& name,
                                     CefRefPtr<CefListValue> args) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  for (size_t i = 0; args && i < args->GetSize(); ++i) list->SetValue(i, args->GetValue(i));
  return message;
}

// For example [INT 11,STRING "/tmp/a.txt"]; a null list prints as [].
std::string Describe(CefRefPtr<CefListValue> list) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; list && i < list->GetSize(); ++i) {
    if (i) out << ",";
    DescribeValue(out, list, i);
  }
  out << "]";
  return out.str();
}

// ---- RecordingWindow -----------------------------------------------------

RecordingWindow::RecordingWindow(const std::wstring& name, NSView* hostView,
                                 std::vector<std::string>* log)
    : name_(name), view_(hostView), log_(log) {}

// Prefixes the window's name, so calls read as "other.Show()"; the log vector belongs to the
// fixture that passed it in.
void RecordingWindow::Note(const std::string& call) {
  log_->push_back(Text(name_) + "." + call);
}

// Does nothing, so a recording window never builds a real window.
void RecordingWindow::Create(const pontis::WindowFeature&, std::wstring, NSView*) {}

void RecordingWindow::Navigate(const std::wstring& url) {
  Note("Navigate(" + Text(url) + ")");
}

// Reports whatever the test put in frame.
void RecordingWindow::GetWindowPos(int& x, int& y, int& width, int& height) {
  x = frame.x;
  y = frame.y;
  width = frame.width;
  height = frame.height;
}

// The command table expects the flag as 1 for true, as in Move(10,-20,1).
void RecordingWindow::Move(int x, int y, bool topDown) {
  Note("Move(" + std::to_string(x) + "," + std::to_string(y) + "," + B(topDown) + ")");
}

void RecordingWindow::FlashWindow(unsigned int a, unsigned int b) {
  Note("FlashWindow(" + std::to_string(a) + "," + std::to_string(b) + ")");
}

// Each item prints as id:label:icon, items joined by semicolons; an item with only id 4 and label
// Quit gives 4:Quit:.
void RecordingWindow::SetTray(const std::wstring& a, const std::wstring& b, bool flag,
                              std::vector<pontis::MenuFeature>& items) {
  std::string text = "SetTray(" + Text(a) + "," + Text(b) + "," + B(flag) + ",[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += ";";
    text += std::to_string(items[i].id) + ":" + Text(items[i].label) + ":" +
            Text(items[i].icon);
  }
  Note(text + "])");
}

void RecordingWindow::SetSize(int width, int height) {
  Note("SetSize(" + std::to_string(width) + "," + std::to_string(height) + ")");
}

void RecordingWindow::SetPosition(int x, int y) {
  Note("SetPosition(" + std::to_string(x) + "," + std::to_string(y) + ")");
}

void RecordingWindow::SetIconWithNumber(int count) {
  Note("SetIconWithNumber(" + std::to_string(count) + ")");
}

void RecordingWindow::RegisterHotKey(int id, int modifiers, int key) {
  Note("RegisterHotKey(" + std::to_string(id) + "," + std::to_string(modifiers) + "," +
       std::to_string(key) + ")");
}

void RecordingWindow::UnRegisterHotKey(int id) {
  Note("UnRegisterHotKey(" + std::to_string(id) + ")");
}

void RecordingWindow::SetCaretPosition(int a, int b, int c) {
  Note("SetCaretPosition(" + std::to_string(a) + "," + std::to_string(b) + "," +
       std::to_string(c) + ")");
}

// Each area prints as x,y,width,height, areas joined by semicolons.
void RecordingWindow::SetCaptionArea(const std::vector<CefRect>& areas) {
  std::string text = "SetCaptionArea(";
  for (size_t i = 0; i < areas.size(); ++i) {
    if (i) text += ";";
    text += std::to_string(areas[i].x) + "," + std::to_string(areas[i].y) + "," +
            std::to_string(areas[i].width) + "," + std::to_string(areas[i].height);
  }
  Note(text + ")");
}

void RecordingWindow::GetWindowArea(int& x, int& y, int& width, int& height) {
  GetWindowPos(x, y, width, height);
}

// Keeps the child's view so unAssociateWnd can tell whether it is being asked about that child.
void RecordingWindow::SetAssociatedWindow(scoped_refptr<pontis::BrowserWindow>& child,
                                          int x, int y) {
  associated = child->GetWnd();
  Note("SetAssociatedWindow(" + Text(child->GetName()) + "," + std::to_string(x) + "," +
       std::to_string(y) + ")");
}

// Returns 2 for a non-null view other than the associated one; a null view or the associated view
// clears the link and returns 0.
int RecordingWindow::unAssociateWnd(const NSView* view) {
  if (view && view != associated) return 2;
  associated = nullptr;
  return 0;
}

void RecordingWindow::SetAssociatedWindowName(const std::wstring& name) {
  parent_ = name;
  Note("SetAssociatedWindowName(" + Text(name) + ")");
}

// std::map walks its keys in sorted order, so items print by display name whatever order the page
// sent them in.
void RecordingWindow::InitStatusMenuBar(std::map<std::string, std::string>& items) {
  std::string text = "InitStatusMenuBar(";
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ";";
    first = false;
    text += item.first + "=" + item.second;
  }
  Note(text + ")");
}

void RecordingWindow::DisplayStatusMenuBar(int show) {
  Note("DisplayStatusMenuBar(" + std::to_string(show) + ")");
}

// ---- DispatchTest ------------------------------------------------------------

void DispatchTest::SetUp() {
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why the string's own data
  // is passed.
  std::string pattern = (std::filesystem::temp_directory_path() / "dispatch-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  temp_ = pattern;
  sarn::SetLogFolder(temp_ + "/logs");
  WritePage("blank.html", "<!DOCTYPE html><html><body></body></html>");
  macos_test::ResetAll();
  // A 1440 by 900 main screen whose visible area is 877 high; the window tests derive expected
  // positions from these sizes.
  macos_test::SetMainScreen(NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 877));
  AllMarks().clear();
  cef_engine::UseManualClock(manualClock_);
  // An engine log path is passed only when engineLogFile_ is set; otherwise the path is empty.
  const std::string engineLog = engineLogFile_ ? temp_ + "/logs/engine.log" : std::string();
  ASSERT_EQ(0, shell()->InitializeMainProcess(0, helper_, CefString(engineLog).ToWString()));
  Run();
}

// Runs in this order: replace any interposed service, close each tracked window (Close, then
// CloseWindowOnly if that did not close it), take the fakes out of the registry, and shut the
// engine down if it is still running. Only after that are the host views the browsers lived in
// dropped.
void DispatchTest::TearDown() {
  if (Interposed()) {
    // Registers a wrapper with no hook in place of the hooked one.
    InterposeWindowService(nullptr);
    Interposed() = false;
  }
  for (const std::wstring& name : opened_) {
    NSView* view = registry()->GetWindowHwnd(name);
    scoped_refptr<pontis::BrowserWindow> window = view ? registry()->GetWindow(view) : nullptr;
    if (!window) continue;
    window->Close(true);
    Run();
    if (!window->IsClosed()) window->CloseWindowOnly();
    Run();
  }
  opened_.clear();
  for (auto& fake : fakes_) registry()->RemoveWindow(fake->GetWnd());
  fakes_.clear();
  Run();
  if (cef_engine::IsInitialized()) shell()->Shutdown();
  cef_engine::UseManualClock(false);
  views_.clear();
  macos_test::ResetAll();
  sarn::SetLogFolder(std::string());
  std::error_code ignored;
  // Errors are ignored, so a folder that is already gone does not fail the test.
  std::filesystem::remove_all(temp_, ignored);
  std::filesystem::remove_all(HtmlFolder() + PageFolder(), ignored);
}

// Null when no window has that name.
CefRefPtr<CefBrowser> DispatchTest::WindowBrowser(const std::wstring& name) {
  NSView* view = registry()->GetWindowHwnd(name);
  auto* window =
      view ? static_cast<pontis::BrowserWindow_STD_Mac*>(registry()->GetWindow(view).get())
           : nullptr;
  return window ? window->getBrowser() : nullptr;
}

// Reads the whole log file; a missing file gives empty text.
std::string DispatchTest::LogText() const {
  std::ifstream in(temp_ + "/logs/" + sarn::kLogFileName);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DispatchTest::TrustedUrl(const std::string& page) {
  return "file://" + HtmlFolder() + page;
}

// Named after the process id, so test processes running side by side write to different folders.
std::string DispatchTest::PageFolder() {
  return "dispatch-test-" + std::to_string(getpid());
}

std::string DispatchTest::WritePage(const std::string& name, const std::string& html) {
  const std::string folder = HtmlFolder() + PageFolder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + name) << html;
  return TrustedUrl(PageFolder() + "/" + name);
}

// Built from the running process's path, not from the build-time bundle folder that TrustedUrl
// uses; the command table expects page URLs in this form.
std::string DispatchTest::PagePath(const std::string& page) {
  std::wstring processPath;
  FileUtil::ProcessPath(processPath);
  return "file://" + Text(processPath) + "/Resources/html/" + page;
}

// Takes the last subview of the host view as the browser's view, so the browser's view must be the
// host's newest subview. The view is null when no subview appeared.
CefRefPtr<CefBrowser> DispatchTest::BrowserIn(NSView* view, const std::string& url) {
  shell()->CreateBrowser(view, CefString(url).ToWString(), false);
  Run();
  NSView* browserView = view->subviews().empty() ? nullptr : view->subviews().back();
  return shell()->GetBrowser(browserView);
}

// The host view stays in views_ until TearDown. No window is registered for it, so commands from
// this browser find no window.
CefRefPtr<CefBrowser> DispatchTest::LooseBrowser(const std::string& url) {
  views_.push_back(NSPtr<NSView>::adopt(
      NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 300, 200))));
  return BrowserIn(views_.back().get(), url);
}

// The window is registered before its browser is created in its view; fakes_ keeps it so TearDown
// can remove it from the registry.
DispatchTest::Fake DispatchTest::AddFake(const std::wstring& name) {
  views_.push_back(NSPtr<NSView>::adopt(
      NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 300, 200))));
  NSView* view = views_.back().get();
  Fake fake;
  fake.window = new RecordingWindow(name, view, &log);
  fakes_.push_back(fake.window);
  registry()->RegisterWindow(fake.window);
  fake.browser = BrowserIn(view, BlankUrl());
  return fake;
}

std::vector<std::string> DispatchTest::NewScripts(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> out;
  std::optional<cef_engine::BrowserInfo> info = Info(browser);
  if (!info) return out;
  for (size_t i = AllMarks()[info->id].scripts; i < info->scripts.size(); ++i)
    out.push_back(info->scripts[i].code);
  return out;
}

// Trusted scripts arrive as messages named kRunMessage whose first argument is the code.
std::vector<std::string> DispatchTest::NewTrustedScripts(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> out;
  for (const CefRefPtr<CefProcessMessage>& message : NewMessages(browser)) {
    if (message->GetName() == pontis::TrustedPageScripts::kRunMessage)
      out.push_back(message->GetArgumentList()->GetString(0).ToString());
  }
  return out;
}

// Loads after the browser's mark; the other readers follow the same pattern with their own mark.
std::vector<std::string> DispatchTest::NewLoads(CefRefPtr<CefBrowser> browser) {
  std::optional<cef_engine::BrowserInfo> info = Info(browser);
  if (!info) return {};
  return std::vector<std::string>(
      info->loaded_urls.begin() +
          static_cast<std::ptrdiff_t>(AllMarks()[info->id].loads),
      info->loaded_urls.end());
}

std::vector<CefRefPtr<CefProcessMessage>> DispatchTest::NewMessages(
    CefRefPtr<CefBrowser> browser) {
  std::optional<cef_engine::BrowserInfo> info = Info(browser);
  if (!info) return {};
  return std::vector<CefRefPtr<CefProcessMessage>>(
      info->sent_messages.begin() +
          static_cast<std::ptrdiff_t>(AllMarks()[info->id].messages),
      info->sent_messages.end());
}

std::vector<std::string> DispatchTest::NewCalls(CefRefPtr<CefBrowser> browser) {
  std::optional<cef_engine::BrowserInfo> info = Info(browser);
  if (!info) return {};
  return std::vector<std::string>(
      info->calls.begin() + static_cast<std::ptrdiff_t>(AllMarks()[info->id].calls),
      info->calls.end());
}

// Sets every live browser's marks to its current record sizes.
void DispatchTest::Forget() {
  for (int id : cef_engine::LiveBrowserIds()) {
    std::optional<cef_engine::BrowserInfo> info = cef_engine::GetBrowserInfo(id);
    if (!info) continue;
    Marks& marks = AllMarks()[id];
    marks.scripts = info->scripts.size();
    marks.loads = info->loaded_urls.size();
    marks.messages = info->sent_messages.size();
    marks.calls = info->calls.size();
  }
}

// Replaces the "Window" service with a wrapper that calls atStart with the browser before each
// command.
void DispatchTest::InterposeWindowService(
    std::function<void(scoped_refptr<CefBrowser>)> atStart) {
  pontis::ServiceManager* services = shell()->GetServiceManager();
  services->unRegisterSerivce("Window", nullptr);
  services->registerSerivce("Window", new InterposedWindowService(std::move(atStart)));
  Interposed() = true;
}

// Posts fn to the given CEF thread and blocks until it has run. The lambda captures by reference,
// which holds only because this call waits. If posting fails, the assertion returns before
// waiting.
void DispatchTest::RunOnThread(cef_thread_id_t tid, std::function<void()> fn) {
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  ASSERT_TRUE(CefPostTask(tid, new FunctionTask([&] {
    fn();
    ran.set_value();
  })));
  done.wait();
}

// Hands the message to the browser at once, as if sent from its renderer process, and returns
// whether it was delivered.
bool DispatchTest::Deliver(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefProcessMessage> message) {
  return cef_engine::DeliverProcessMessageNow(browser->GetIdentifier(), PID_RENDERER,
                                              message);
}

std::vector<std::string> DispatchTest::Console(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> lines;
  for (const auto& m : cef_engine::ConsoleMessages(browser->GetIdentifier()))
    lines.push_back(m.message);
  return lines;
}

// Matches whole console lines exactly.
bool DispatchTest::Saw(CefRefPtr<CefBrowser> browser, const std::string& line) {
  for (const std::string& l : Console(browser))
    if (l == line) return true;
  return false;
}

}  // namespace dispatch_test
