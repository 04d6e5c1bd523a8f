#include "renderer/TrustedPageScripts.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <sstream>

#include "include/cef_process_message.h"
#include "utils/PageTrust.h"

namespace pontis {

const char TrustedPageScripts::kRunMessage[] = "ExecuteTrustedScript";
const char TrustedPageScripts::kDocumentMessage[] = "PageDocument";

namespace {

// An identity no other document of any renderer has had: a random part
// drawn once for this process, and a count. A renderer that ends and is
// started again draws anew, so a download of a document before a crash
// names no document after it.
std::string NewDocumentId() {
  static const std::string process = [] {
    std::random_device device;
    std::ostringstream text;
    text << std::hex << device() << '-' << device() << '-';
    return text.str();
  }();
  static std::atomic<uint64_t> count{0};
  return process + std::to_string(++count);
}

}  // namespace

TrustedPageScripts::TrustedPageScripts() = default;

TrustedPageScripts::~TrustedPageScripts() = default;

void TrustedPageScripts::OnContextCreated(scoped_refptr<CefBrowser> browser,
                                          scoped_refptr<CefFrame> frame,
                                          scoped_refptr<CefV8Context>) {
  if (!browser || !frame || !frame->IsMain()) return;
  // A new document: its address is the frame's from now until the next.
  Document& document = documents_[browser->GetIdentifier()];
  document.id = NewDocumentId();
  document.trusted = PageTrust::Application().IsTrusted(frame->GetURL().ToString());
  scoped_refptr<CefProcessMessage> report = CefProcessMessage::Create(kDocumentMessage);
  report->GetArgumentList()->SetString(0, document.id);
  browser->SendProcessMessage(PID_BROWSER, report);
}

void TrustedPageScripts::OnContextReleased(scoped_refptr<CefBrowser> browser,
                                           scoped_refptr<CefFrame> frame,
                                           scoped_refptr<CefV8Context>) {
  if (browser && frame && frame->IsMain()) documents_.erase(browser->GetIdentifier());
}

bool TrustedPageScripts::OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                                  cef_process_id_t,
                                                  scoped_refptr<CefProcessMessage> message) {
  if (!message || message->GetName().ToString() != kRunMessage) return false;
  scoped_refptr<CefListValue> args = message->GetArgumentList();
  if (!browser || !args || args->GetType(0) != VTYPE_STRING) return true;
  const auto document = documents_.find(browser->GetIdentifier());
  if (document == documents_.end() || !document->second.trusted) return true;
  const std::string meantFor =
      args->GetType(1) == VTYPE_STRING ? args->GetString(1).ToString() : std::string();
  if (!meantFor.empty() && meantFor != document->second.id) return true;
  scoped_refptr<CefFrame> frame = browser->GetMainFrame();
  // On this thread the script runs now, in the document just checked.
  if (frame) frame->ExecuteJavaScript(args->GetString(0), "", 0);
  return true;
}

}  // namespace pontis
