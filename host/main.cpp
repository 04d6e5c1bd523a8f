// Test host: starts the shell the way the client's main application does,
// opens the first page in a view of its own, runs the message loop and shuts
// down. Pages' console messages are printed on standard output as
// "console: <text>". Options:
//   --url URL          page to open (default: the sample page in Resources/html)
//   --time-limit SECS  ask the shell to quit after SECS seconds (default 10)
//   --log-folder DIR   where the shell's log lines go
// Exit status: 0 when the shell quit cleanly, 1 when the engine did not start,
// 2 on bad options.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CefClient.h"
#include "ClientScheme.h"
#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/base/cef_bind.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/AppKit.h"
#include "sarn/Log.h"

namespace {

struct Options {
  std::string url;
  double timeLimitSeconds = 10;
  std::string logFolder;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--url" && hasValue) {
      options.url = argv[++i];
    } else if (arg == "--time-limit" && hasValue) {
      char* end = nullptr;
      options.timeLimitSeconds = std::strtod(argv[++i], &end);
      if (!end || *end || options.timeLimitSeconds < 0) return false;
    } else if (arg == "--log-folder" && hasValue) {
      options.logFolder = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

void PrintConsoleMessage(const cef_engine::ConsoleMessage& message) {
  std::printf("console: %s\n", message.message.c_str());
  std::fflush(stdout);
}

void QuitOnTimeLimit() {
  std::printf("host: time limit reached, quitting\n");
  std::fflush(stdout);
  pontis::CefClient::GetInstance()->Quit();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--url URL] [--time-limit SECS] [--log-folder DIR]\n",
                 argv[0]);
    return 2;
  }
  if (!options.logFolder.empty()) sarn::SetLogFolder(options.logFolder);

  std::wstring contents;
  FileUtil::ProcessPath(contents);
  const std::string contentsUtf8 = StringUtil::ToUTF8Str(contents);
  if (options.url.empty())
    options.url = "file://" + contentsUtf8 + "Resources/html/index.html";
  const std::string helper = FileUtil::GetFrameworkPath() +
                             "/OrvantaRender.app/Contents/MacOS/OrvantaRender";
  const std::string engineLog = sarn::LogFolder() + "/engine.log";

  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  if (shell->InitializeMainProcess(0, StringUtil::FromUTF8Str(helper),
                                   StringUtil::FromUTF8Str(engineLog)) != 0) {
    std::fprintf(stderr, "host: the engine did not start\n");
    return 1;
  }

  // As the client's main application does: pages reach the native services
  // through client://javascript/ URLs.
  CefRegisterSchemeHandlerFactory("client", "", new pontis::ClientSchemeHandlerFactory());
  cef_engine::SetConsoleObserver(PrintConsoleMessage);

  NSView* view = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 1024, 768));
  std::printf("host: opening %s\n", options.url.c_str());
  std::fflush(stdout);
  shell->CreateBrowser(view, StringUtil::FromUTF8Str(options.url), false);
  CefPostDelayedTask(TID_UI, base::Bind(&QuitOnTimeLimit),
                     static_cast<int64>(options.timeLimitSeconds * 1000));

  CefRunMessageLoop();
  cef_engine::SetConsoleObserver(nullptr);
  shell->Shutdown();
  view->release();
  std::printf("host: the shell quit cleanly\n");
  return 0;
}
