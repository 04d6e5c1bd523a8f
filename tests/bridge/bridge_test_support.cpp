/*
 * Implements the shared bridge-test helpers. Describe and DescribeList flatten message values into
 * strings that tests compare. AppHtmlUrl and ExtensionScript locate the build's page folder and
 * script. ScriptContextTest gives each test an entered context of its own. PageWithExtension
 * builds a temporary log folder, a fixture-scoped extension registry, a ClientExtensionHandler and
 * a RecordingBrowser, then loads pages whose context reports the fixture's browser and frame.
 * TearDown closes the page, so the handler hears the release, before the host and registry scope
 * go.
 */
#include "bridge_test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "include/cef_process_message.h"
#include "sarn/Log.h"

namespace bridge_test {

namespace fs = std::filesystem;

std::string Describe(CefRefPtr<CefValue> value) {
  if (!value) return "(none)";
  std::ostringstream out;
  switch (value->GetType()) {
    case VTYPE_NULL:
      return "NULL";
    case VTYPE_BOOL:
      return value->GetBool() ? "BOOL true" : "BOOL false";
    case VTYPE_INT:
      return "INT " + std::to_string(value->GetInt());
    case VTYPE_DOUBLE:
      // Seventeen digits let a double round-trip: 0.1 reads "DOUBLE 0.10000000000000001", while
      // 7.0 still reads "DOUBLE 7".
      out.precision(17);
      out << "DOUBLE " << value->GetDouble();
      return out.str();
    case VTYPE_STRING:
      return "STRING " + value->GetString().ToString();
    case VTYPE_BINARY:
      return "BINARY";
    case VTYPE_LIST:
      return DescribeList(value->GetList());
    case VTYPE_DICTIONARY: {
      CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
      std::vector<CefString> keys;
      dict->GetKeys(keys);
      out << "DICT{";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out << ",";
        // Values recurse through Describe, so nesting shows inline, e.g. DICT{a:LIST[INT 1]}.
        out << keys[i].ToString() << ":" << Describe(dict->GetValue(keys[i]));
      }
      out << "}";
      return out.str();
    }
    // Reached for VTYPE_INVALID and any type not listed above.
    default:
      return "INVALID";
  }
}

std::string DescribeList(CefRefPtr<CefListValue> list) {
  std::string out = "LIST[";
  // A null list is checked in the loop condition and gives "LIST[]".
  for (size_t i = 0; list && i < list->GetSize(); ++i) {
    if (i) out += ",";
    out += Describe(list->GetValue(i));
  }
  return out + "]";
}

std::string AppHtmlUrl() {
  // The trailing "/" lets tests append a file name such as "index.html" directly.
  return std::string("file://") + PONTIS_TEST_APP_DIR + "/Contents/Resources/html/";
}

std::string ExtensionScript() {
  std::ifstream in(std::string(PONTIS_TEST_SOURCE_DIR) + "/resources/Pontis.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ScriptContextTest::SetUp() {
  context_ = CefV8ContextImpl::Create();
  // TearDown exits this context before releasing it, mirroring this Enter.
  ASSERT_TRUE(context_->Enter());
}

void ScriptContextTest::TearDown() {
  context_->Exit();
  context_->ReleaseContext();
}

CefRefPtr<CefV8Value> ScriptContextTest::Eval(const std::string& code) {
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  // EXPECT rather than ASSERT: the test goes on, and the caller may receive a null value.
  EXPECT_TRUE(context_->Eval(code, "test://script.js", 1, retval, exception))
      << code << " threw " << (exception ? exception->GetMessage().ToString() : "");
  return retval;
}

PageWithExtension::PageWithExtension() = default;
PageWithExtension::~PageWithExtension() = default;

void PageWithExtension::SetUp() {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/pontis_bridge_XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_TRUE(made);
  tempDir_ = made;
  // Logging into this test's own folder is what lets LogLines see only lines written since SetUp.
  sarn::SetLogFolder(tempDir_ + "/logs");
  // The file functions hand paths to the desktop opener; a harmless one here.
  setenv("KORVEL_OPENER", "/bin/true", 1);

  // The scope comes first so the CefRegisterExtension call below registers into |registry_|.
  scope_ = std::make_unique<cefv8::ScopedExtensionRegistry>(&registry_);
  handler_ = new ClientExtensionHandler();
  browser_ = new RecordingBrowser();
  contextBrowser_ = browser_;
  ASSERT_TRUE(CefRegisterExtension("v8/cef_app", ExtensionScript(), handler_));
}

void PageWithExtension::TearDown() {
  ClosePage();
  host_.reset();
  scope_.reset();
  sarn::SetLogFolder(std::string());
  unsetenv("KORVEL_OPENER");
  if (!tempDir_.empty()) fs::remove_all(tempDir_);
}

void PageWithExtension::OpenPage(const std::string& url) {
  // The previous page is closed first, so its context's release reaches the handler before a new
  // page replaces it.
  ClosePage();
  frame_ = new StubFrame(url);
  page::PageScriptHost::Options options;
  options.console = [this](const page::ConsoleMessage& m) { console_.push_back(m); };
  options.on_context_created = [this](CefRefPtr<CefV8ContextImpl> context) {
    cefv8::ContextOwner owner;
    // The owner reads |contextBrowser_| on each call, so a test that sets it to null after
    // OpenPage changes what later calls see; the frame is fixed per page.
    owner.browser = [this]() { return contextBrowser_; };
    CefRefPtr<CefFrame> frame = frame_;
    owner.frame = [frame]() { return frame; };
    context->SetOwner(std::move(owner));
  };
  options.on_context_released = [this](CefRefPtr<CefV8ContextImpl> context) {
    handler_->OnContextReleased(contextBrowser_, frame_, context);
  };
  host_ = std::make_unique<page::PageScriptHost>(url, options);
  ASSERT_TRUE(host_->LoadHtml("<html><body></body></html>"));
}

void PageWithExtension::ClosePage() {
  if (host_) host_->Release();
}

CefRefPtr<CefV8Context> PageWithExtension::PageContext() const {
  return host_ ? host_->Context() : nullptr;
}

std::string PageWithExtension::Run(const std::string& code) {
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  if (!host_ || !host_->Context()) {
    ADD_FAILURE() << "no page";
    return std::string();
  }
  if (!host_->Context()->Eval(code, "test://run.js", 1, retval, exception)) {
    ADD_FAILURE() << code << " threw " << exception->GetMessage().ToString();
    return std::string();
  }
  // Anything not matched here, such as an object, array or function, reads "(object)".
  return retval->IsUndefined()   ? std::string("undefined")
         : retval->IsString()    ? retval->GetStringValue().ToString()
         : retval->IsBool()      ? std::string(retval->GetBoolValue() ? "true" : "false")
         : retval->IsNull()      ? std::string("null")
         : retval->IsDouble()    ? [&] {
             std::ostringstream out;
             out.precision(17);
             out << retval->GetDoubleValue();
             return out.str();
           }()
                                 : std::string("(object)");
}

bool PageWithExtension::Reply(CefRefPtr<CefListValue> args) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("InvokeCallback");
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  // Arguments are copied index for index, so args[0] becomes the message's first argument.
  for (size_t i = 0; i < args->GetSize(); ++i) list->SetValue(i, args->GetValue(i));
  // The handler is called directly, as if the message came from the browser process, with no
  // application routing in between.
  return handler_->OnProcessMessageReceived(browser_, PID_BROWSER, message);
}

std::vector<std::string> PageWithExtension::LogLines() const {
  std::vector<std::string> lines;
  // The whole file is reread on each call; a file not yet written gives no lines.
  std::ifstream in(tempDir_ + "/logs/" + sarn::kLogFileName);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace bridge_test
