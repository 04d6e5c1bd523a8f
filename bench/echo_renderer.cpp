/*
 * Runs the renderer side of the raw echo. On EchoSequence or EchoBurst from the browser, the
 * delegate sends requests laid out like page commands and counts the replies. At the end of a run
 * it sends a closing mark and then EchoDone with the number of bad replies. The members hold the
 * one run under way, and each start message resets them. RunEchoRenderer is this program's main as
 * a renderer: it registers the delegate in the renderer application and hands over to
 * CefExecuteProcess.
 */
#include "echo_renderer.h"

#include <cstring>
#include <string>

#include "bench_protocol.h"
#include "include/cef_app.h"
#include "include/cef_process_message.h"
#include "korvel/FileUtil.h"
#include "macos/Testing.h"
#include "renderer/AppRenderer.h"

namespace bench {

bool EchoRenderDelegate::OnProcessMessageReceived(
    scoped_refptr<CefBrowser> browser, cef_process_id_t,
    scoped_refptr<CefProcessMessage> message) {
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (name == kEchoReply) {
    // The same check the page makes of a reply: code 0 and a result.
    if (args->GetSize() != 3 || args->GetInt(1) != 0) ++bad_;
    ++answered_;
    // In a burst every request is already out, so each reply is only counted.
    if (burst_) {
      if (answered_ == total_) Finish(browser);
      return true;
    }
    // Ids follow the answer count, 0 to total-1. With perBatch 100 and 5 batches, total is 500,
    // and marks follow the opening one after replies 100, 200 and so on up to 500.
    if (answered_ % perBatch_ == 0) SendMark(browser);
    if (answered_ < total_)
      SendRequest(browser, answered_);
    else
      Finish(browser);
    return true;
  }
  if (name == kEchoSequence) {
    burst_ = false;
    // perBatch is at least 1, so the modulo above never divides by zero.
    perBatch_ = args->GetInt(0) > 0 ? args->GetInt(0) : 1;
    total_ = perBatch_ * args->GetInt(1);
    shape_ = args->GetString(2).ToString();
    answered_ = bad_ = 0;
    SendMark(browser);
    // With zero batches only the opening mark is sent.
    if (total_ > 0) SendRequest(browser, 0);
    return true;
  }
  if (name == kEchoBurst) {
    burst_ = true;
    total_ = args->GetInt(0);
    shape_ = args->GetString(1).ToString();
    answered_ = bad_ = 0;
    SendMark(browser);
    // All requests go out here, before any reply is handled.
    for (int i = 0; i < total_; ++i) SendRequest(browser, i);
    return true;
  }
  // Any other message name is left unhandled here.
  return false;
}

void EchoRenderDelegate::SendRequest(scoped_refptr<CefBrowser> browser, int id) {
  const bool window = shape_ == kShapeWindow;
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create(window ? kEchoWindowRequest : kEchoBenchRequest);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, id);
  // The layout is the page's command request: [id, true, module, method, params...].
  args->SetBool(1, true);
  if (window) {
    args->SetString(2, "Window");
    args->SetString(3, "GetWindowPos");
  } else {
    args->SetString(2, "Bench");
    args->SetString(3, "Echo");
    // Only the bench shape carries a parameter, the id itself.
    args->SetInt(4, id);
  }
  browser->SendProcessMessage(PID_BROWSER, message);
}

void EchoRenderDelegate::SendMark(scoped_refptr<CefBrowser> browser) {
  browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create(kEchoMark));
}

void EchoRenderDelegate::Finish(scoped_refptr<CefBrowser> browser) {
  // A burst's closing mark comes here. In a sequence it was already sent at the reply count check,
  // since total is a multiple of perBatch.
  if (burst_) SendMark(browser);
  CefRefPtr<CefProcessMessage> done = CefProcessMessage::Create(kEchoDone);
  done->GetArgumentList()->SetInt(0, bad_);
  browser->SendProcessMessage(PID_BROWSER, done);
}

int RunEchoRenderer(int argc, char** argv) {
  bool subprocess = false;
  for (int i = 1; i < argc; ++i)
    subprocess = subprocess || std::strncmp(argv[i], "--type=", 7) == 0;
  // The extension script ships in the helper bundle; a renderer started
  // from this program reads it from there, as the helper itself would.
  if (subprocess)
    macos_test::SetMainBundlePath(FileUtil::GetFrameworkPath() + "/OrvantaRender.app");

  CefMainArgs mainArgs(argc, argv);
  scoped_refptr<AppRenderer> app = new AppRenderer();
  scoped_refptr<EchoRenderDelegate> echo = new EchoRenderDelegate();
  app->RegisterRenderDelegate(echo.get());
  // CefExecuteProcess answers -1 in the browser process, which is why main goes on only when the
  // result is negative.
  return CefExecuteProcess(mainArgs, app.get(), nullptr);
}

}  // namespace bench
