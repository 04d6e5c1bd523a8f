// Page commands as they reach the browser process: a process message with
// any name and any argument list, from the application's own page or from a
// page of elsewhere, through the client handler to the message router, the
// "Window" command table (WindowManager::Dispatch) and WindowExtension's
// other modules. The shell must stay whole whatever a page sends: no
// crash, no memory fault, and the calling window still there unless the
// command closed it.
//
// The log upload ("App" "Uploadlog") is left out: it would post to any
// address the bytes name.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CefClient.h"
#include "browser/BrowserWindow_STD_Mac.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "fuzz_support.h"
#include "include/cef_process_message.h"
#include "korvel/FileUtil.h"
#include "libcef/common/process_message_impl.h"
#include "korvel/StringUtil.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"
#include "sarn/Log.h"

namespace {

// Every helper reaches the shell through this single instance, so the harness shares its window
// manager, client handler and browsers across all inputs.
pontis::CefClient* Shell() { return pontis::CefClient::GetInstance(); }
// Can return null while the shell is down, which is why Caller() tests it before use.
pontis::WindowManager* Registry() { return Shell()->windowManager(); }

// The names pages give windows here; the first is the calling page's.
const char* const kNames[] = {"main", "other", "child", "conf-list", ""};

// Method names for argument 3. Methods of the "Window" table and of other modules sit in one list,
// so any method can pair with any module in kModules, matching or not.
const char* const kMethods[] = {
    // "Window"
    "Open", "OpenEx", "Navigate", "SetSize", "CenterWindow", "Minimize", "Maximize",
    "FullScreen", "Restore", "Hide", "HideAll", "Close", "Show", "SetCaptions",
    "sendWindowsMsg", "SetTray", "FlashTray", "DisableDBClick", "EnableDBClick", "Move",
    "SetTrayBalloon", "FlashWindow", "SetIconWithNumber", "SetTop", "setPosition",
    "SetCaretPosition", "GetDroppedFiles", "RegisterHotKey", "InitStatusMenuBar",
    "DisplayStatusMenuBar", "UnRegisterHotKey", "GetWindowHwnd", "SetAssociatedWithMobile",
    // "App", "Dialog", "Log"
    "Quit", "DispatchGlobalEvent", "setUserData", "clearUserData", "RunOpenDialog",
    "RunSaveDialog", "RunSelectFolderDialog", "write"};

// Besides the real module names, a wrongly cased "window" and an empty name are sent.
const char* const kModules[] = {"Window", "App", "Dialog", "Log", "Database", "window", ""};

// String arguments: window names, page names, a path that climbs out of its folder, URLs, a JSON
// text, a fragment that closes a call early, a backslash, and non-ASCII UTF-8 bytes.
const char* const kTexts[] = {"main", "other", "child", "", "page.html", "next.html",
                              "../../etc/passwd", "https://example.com/", "file:///tmp/x.html",
                              "{\"to\":\"main\",\"n\":1}", "1});alert(1);({", "*.txt", "a\\b",
                              "\xE2\x80\xA8", "caf\xC3\xA9"};

// Dictionary keys. Value() uses free text for the key instead when Below(8) gives 0.
const char* const kKeys[] = {"width", "height", "left", "top", "isShow", "modal", "isOSR",
                             "refreshIfExist", "title", "centerScreen", "enableDrag",
                             "minWidth", "minHeight", "isTop", "showMinimalButton",
                             "showCloseButton", "showFullScreenButton", "canMoveOutOfScreen",
                             "menu", "id", "label", "displayName", "actionName", "x", "y",
                             "desc", "filter", "name"};

// N is deduced from the array, so entries can be added without keeping a count by hand.
template <size_t N>
const char* Pick(fuzz::Bytes& in, const char* const (&choices)[N]) {
  return choices[in.Below(N)];
}

// When Below(4) gives 0, free text from Text(24). Otherwise one of kTexts.
std::string Text(fuzz::Bytes& in) {
  return in.Below(4) == 0 ? in.Text(24) : std::string(Pick(in, kTexts));
}

// Declared early because Fill and Value call each other.
CefRefPtr<CefValue> Value(fuzz::Bytes& in, int depth);

// Fills indices 0 to count-1, each element one level deeper than the list holding it.
void Fill(fuzz::Bytes& in, CefRefPtr<CefListValue> list, size_t count, int depth) {
  for (size_t i = 0; i < count; ++i) list->SetValue(i, Value(in, depth + 1));
}

// Above depth 3 only cases 0 to 5 can be chosen, so no list or dictionary is built there. A list
// made at depth 3 holds only scalars made at depth 4, which bounds nesting however many bytes
// remain.
CefRefPtr<CefValue> Value(fuzz::Bytes& in, int depth) {
  // The most negative int is written as -2147483647 - 1 because the literal 2147483648 does not
  // fit in an int.
  static const int kInts[] = {0, 1, -1, 2, 5, 30, 100, 400, 2147483647, -2147483647 - 1};
  // 1.0 / 0.0 gives positive infinity and 0.0 / 0.0 gives NaN. With -0.0 and the ±1e300 values,
  // these reach the edges of double handling.
  static const double kDoubles[] = {0.0, -0.0, 0.5, 4.0, 300.0, 1e300, -1e300, 1.0 / 0.0,
                                    0.0 / 0.0};
  CefRefPtr<CefValue> v = CefValue::Create();
  switch (depth > 3 ? in.Below(6) : in.Below(8)) {
    case 0:
      v->SetInt(in.Bool() ? kInts[in.Below(sizeof kInts / sizeof kInts[0])]
                          : static_cast<int>(in.U32()));
      break;
    case 1:
      v->SetDouble(in.Bool() ? kDoubles[in.Below(sizeof kDoubles / sizeof kDoubles[0])]
                             : in.Double());
      break;
    case 2:
    case 3:
      v->SetString(Text(in));
      break;
    case 4:
      v->SetBool(in.Bool());
      break;
    case 5:
      if (in.Bool()) {
        v->SetNull();
      } else {
        v->SetBinary(CefBinaryValue::Create("ab", 2));
      }
      break;
    case 6: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      Fill(in, list, in.Below(5), depth);
      v->SetList(list);
      break;
    }
    default: {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      const size_t n = in.Below(6);
      for (size_t i = 0; i < n; ++i) {
        const std::string key = in.Below(8) == 0 ? in.Text(8) : std::string(Pick(in, kKeys));
        dict->SetValue(key, Value(in, depth + 1));
      }
      v->SetDictionary(dict);
      break;
    }
  }
  return v;
}

// Declared ahead so Start's atexit callback can reach the one harness.
class Harness;
Harness& TheHarness();

// Holds the state kept between inputs: the temporary log folder, the page folder, and the browser
// of a page from elsewhere. Start runs once, Run runs once per input, and Clean runs at exit.
class Harness {
 public:
  void Start() {
    // The folder name carries the process id, so fuzzing processes running side by side keep
    // separate logs.
    folder_ = std::filesystem::temp_directory_path() / ("pontis-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_ / "logs");
    sarn::SetLogFolder((folder_ / "logs").string());
    std::wstring contents;
    FileUtil::ProcessPath(contents);
    // The calling page is written under the application's own Resources/html folder, unlike the
    // stranger's https address. It is also named by process id.
    pages_ = StringUtil::ToUTF8Str(contents) + "/Resources/html/fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(pages_);
    std::ofstream(pages_ + "/page.html") << "<!DOCTYPE html><html><body></body></html>";
    // A lambda without captures converts to the plain function pointer atexit needs. Registering
    // it after the folders exist means Clean always has something to remove.
    std::atexit([] { TheHarness().Clean(); });
    Up();
  }

  // At exit: the shell shut down as a host would, so that leak checks
  // see what it really leaves behind.
  void Clean() {
    Down();
    sarn::SetLogFolder(std::string());
    std::error_code ignored;
    std::filesystem::remove_all(pages_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

  // One request from the bytes, delivered and run; then the shell is put
  // back as it was.
  void Run(fuzz::Bytes& in) {
    // When Below(8) gives 0, the message comes from the stranger's page. Otherwise it comes from
    // the calling window.
    const bool fromCaller = in.Below(8) != 0;
    // "JSCommond" appears twice to double its share of picks.
    static const char* const kNamesOfMessages[] = {"JSCommond", "JSCommond",
                                                   "CallNativeMethodAync", "cefQuery"};
    const std::string name = in.Below(16) == 0 ? in.Text(12) : Pick(in, kNamesOfMessages);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::string method;
    // One time in eight the list has no module and method header at all: just 0 to 9 values of any
    // kind.
    if (in.Below(8) == 0) {
      Fill(in, args, in.Below(10), 0);  // no header to speak of
    } else {
      // Slots 0 and 1 usually hold an int and a bool. One time in eight each holds a value of any
      // type instead.
      if (in.Below(8) == 0) {
        args->SetValue(0, Value(in, 1));
      } else {
        args->SetInt(0, static_cast<int>(in.Below(1000)));
      }
      if (in.Below(8) == 0) {
        args->SetValue(1, Value(in, 1));
      } else {
        args->SetBool(1, in.Bool());
      }
      args->SetString(2, Pick(in, kModules));
      method = in.Below(16) == 0 ? in.Text(16) : Pick(in, kMethods);
      args->SetString(3, method);
      // Up to six arguments follow from index 4.
      const size_t count = in.Below(7);
      for (size_t i = 0; i < count; ++i) {
        // Names of windows are the likeliest first arguments.
        if (in.Below(3) == 0)
          args->SetString(4 + i, Pick(in, kNames));
        else
          args->SetValue(4 + i, Value(in, 0));
      }
    }
    // Every argument is checked, not only slot 3, so a header-less list or a value in another slot
    // cannot carry the excluded method either.
    for (size_t i = 0; i < args->GetSize(); ++i) {
      if (args->GetType(i) == VTYPE_STRING && args->GetString(i).ToString() == "Uploadlog") return;
    }

    CefRefPtr<CefBrowser> browser = fromCaller ? Caller() : stranger_;
    // The stranger's browser is null if it did not open. Such inputs are skipped.
    if (!browser) return;
    cef_internal::MakeProcessMessageReadOnly(message);  // as every received message is
    Shell()->clientHandler()->OnProcessMessageReceived(browser, PID_RENDERER, message);
    // Settling before Restore lets posted tasks and timers started by the command run while the
    // request's effects are still in place.
    Settle();
    Restore();
  }

 private:
  // The order matters: mocked screens reset and fixed at 1440 by 900, the clock made manual so
  // Settle decides when time passes, the shell started, and the main window opened. The stranger's
  // browser is looked up only after Settle has let both browsers come up.
  void Up() {
    macos_test::ResetAll();
    macos_test::SetMainScreen(NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 877));
    cef_engine::UseManualClock(true);
    // InitializeMainProcess returns 0 on success.
    FUZZ_CHECK(Shell()->InitializeMainProcess(0, L"", L"") == 0, "the shell did not start");
    pontis::WindowFeature feature;
    feature.width = 400;
    feature.height = 300;
    Registry()->Open(nullptr, StringUtil::FromUTF8Str("file://" + pages_ + "/page.html"), L"main",
                     feature, pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
    // The view is not placed in any window. It only hosts the stranger's browser.
    stranger_view_ = NSPtr<NSView>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 300, 200)));
    Shell()->CreateBrowser(stranger_view_.get(), L"https://example.com/page.html", true);
    Settle();
    stranger_ = Shell()->GetBrowser(stranger_view_.get());
    FUZZ_CHECK(Caller(), "the calling window did not open");
  }

  // The harness drops its stranger reference before shutdown. Shutdown is skipped when the engine
  // is not initialized, so Down can be called whether the shell is still running or has already
  // quit.
  void Down() {
    stranger_ = nullptr;
    if (cef_engine::IsInitialized()) Shell()->Shutdown();
    stranger_view_ = NSPtr<NSView>();
    macos_test::ResetAll();
  }

  // Finds the view of the window named "main", then its window, then that window's browser. A miss
  // at any step gives null.
  static CefRefPtr<CefBrowser> Caller() {
    NSView* view = Registry() ? Registry()->GetWindowHwnd(L"main") : nullptr;
    scoped_refptr<pontis::BrowserWindow> window = view ? Registry()->GetWindow(view) : nullptr;
    if (!window) return nullptr;
    return static_cast<pontis::BrowserWindow_STD_Mac*>(window.get())->getBrowser();
  }

  // Three rounds of running pending tasks and advancing the manual clock by 500 (1500 in all),
  // then a final drain for tasks those timers posted.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      cef_engine::RunUntilIdle();
      cef_engine::AdvanceClock(500);
    }
    cef_engine::RunUntilIdle();
  }

  // Panels cancelled, the windows the request opened closed, the calling
  // page back on its page; a shell that quit, or lost its calling window,
  // starts again.
  void Restore() {
    // Panels are completed from the last index down, so the indices left stay valid if completing
    // a panel removes it from the list.
    for (int i = static_cast<int>(macos_test::OpenPanels().size()) - 1; i >= 0; --i)
      macos_test::CompletePanel(i, NSModalResponseCancel);
    // The calling window "main" is kept, and the empty name matches no window to close.
    for (const char* name : kNames) {
      if (std::string(name) == "main" || !*name) continue;
      NSView* view = Registry()->GetWindowHwnd(StringUtil::FromUTF8Str(name));
      scoped_refptr<pontis::BrowserWindow> window = view ? Registry()->GetWindow(view) : nullptr;
      if (!window) continue;
      window->Close(true);
      Settle();
      // If the ordinary close did not finish once tasks settled, the window alone is closed.
      if (!window->IsClosed()) window->CloseWindowOnly();
      Settle();
    }
    CefRefPtr<CefBrowser> caller = Caller();
    // Closing, losing the calling window, or losing the stranger all lead to a full restart, so
    // the next input starts from the state Up builds.
    if (Shell()->clientHandler()->IsClosing() || !caller || !stranger_) {
      Down();
      Up();
      return;
    }
    const std::string page = "file://" + pages_ + "/page.html";
    // A command may have navigated the calling page, so it is loaded back.
    if (caller->GetMainFrame() && caller->GetMainFrame()->GetURL().ToString() != page) {
      caller->GetMainFrame()->LoadURL(page);
      Settle();
    }
    // Logging is pointed away before the folder is removed and recreated, then pointed back at the
    // new folder.
    if (++runs_ % 1000 == 0) {  // the log grows with every command
      sarn::SetLogFolder(std::string());
      std::error_code ignored;
      std::filesystem::remove_all(folder_ / "logs", ignored);
      std::filesystem::create_directories(folder_ / "logs");
      sarn::SetLogFolder((folder_ / "logs").string());
    }
  }

  std::filesystem::path folder_;
  std::string pages_;
  NSPtr<NSView> stranger_view_;
  CefRefPtr<CefBrowser> stranger_;
  long runs_ = 0;
};

// Allocated once and never deleted, so it still exists when the atexit callback calls Clean during
// static teardown.
Harness& TheHarness() {
  static Harness* harness = new Harness();
  return *harness;
}

}  // namespace

// Called once before any input, so every input finds the shell already running.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheHarness().Start();
  return 0;
}

// Each input is one request, after which the shell is put back as Restore leaves it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  TheHarness().Run(in);
  return 0;
}
