/*
 * Checks the command-line changes that the two app classes make before the engine processes the
 * command line. AppBrowser adds the same two switches for every process type, one of them a
 * plug-in list built from the frameworks path with no blanks. ClientApp adds its own switches plus
 * one plain argument, and its GetProxyCommond returns true without touching the text. Both are
 * checked to be their own browser-process handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppBrowser.h"
#include "include/cef_command_line.h"
#include "korvel/FileUtil.h"

namespace {

// Flattens the argument vector, program first, into UTF-8 strings, so whole command lines can be
// compared.
std::vector<std::string> Argv(CefRefPtr<CefCommandLine> commandLine) {
  std::vector<CefString> argv;
  commandLine->GetArgv(argv);
  std::vector<std::string> out;
  for (const CefString& arg : argv) out.push_back(arg.ToString());
  return out;
}

TEST(AppBrowserTest, SameSwitchesForEveryProcessType) {
  CefRefPtr<AppBrowser> app = new AppBrowser();
  std::vector<std::string> first;
  // The empty type stands for the browser process. The first argument vector seen becomes the
  // reference for the others.
  for (const char* type : {"", "renderer", "gpu-process", "utility"}) {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->SetProgram("prog");
    app->OnBeforeCommandLineProcessing(type, commandLine);
    const std::vector<std::string> argv = Argv(commandLine);
    if (first.empty()) first = argv;
    EXPECT_EQ(first, argv) << "process type " << type;
  }
  const std::string frameworks = FileUtil::GetFrameworkPath();
  // Three entries: the program and exactly two switches.
  ASSERT_EQ(3u, first.size());
  EXPECT_EQ("--disable-web-security", first[1]);
  EXPECT_EQ("--register-pepper-plugins=" + frameworks +
                "/Mirrane.plugin;application/x-ppapi-conference-plugin," +
                frameworks + "/Quiller.plugin;application/x-ppapi-whiteboard",
            first[2]);
  // No blank anywhere in the plug-in list.
  EXPECT_EQ(std::string::npos, first[2].find(' '));
}

TEST(AppBrowserTest, IsItsOwnBrowserProcessHandlerOnly) {
  CefRefPtr<AppBrowser> app = new AppBrowser();
  EXPECT_EQ(static_cast<CefBrowserProcessHandler*>(app.get()),
            app->GetBrowserProcessHandler().get());
  EXPECT_FALSE(app->GetRenderProcessHandler());
  EXPECT_FALSE(app->GetResourceBundleHandler());
}

TEST(ClientAppTest, SwitchesAndArgumentInOrder) {
  CefRefPtr<pontis::ClientApp> app = new pontis::ClientApp();
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->SetProgram("prog");
  app->OnBeforeCommandLineProcessing("renderer", commandLine);
  EXPECT_TRUE(commandLine->HasSwitch("disable-web-security"));
  EXPECT_TRUE(commandLine->HasSwitch("enable-media-stream"));
  EXPECT_TRUE(commandLine->HasSwitch("allow-file-access-from-files"));
  EXPECT_FALSE(commandLine->HasSwitch("register-pepper-plugins"));
  CefCommandLine::ArgumentList arguments;
  commandLine->GetArguments(arguments);
  ASSERT_EQ(1u, arguments.size());
  // "--disable-zero-copy" is added as a plain argument, not a switch, so it appears among the
  // arguments.
  EXPECT_EQ("--disable-zero-copy", arguments[0].ToString());

  std::wstring text = L"kept";
  EXPECT_TRUE(app->GetProxyCommond(text));
  EXPECT_EQ(L"kept", text);
  EXPECT_EQ(static_cast<CefBrowserProcessHandler*>(app.get()),
            app->GetBrowserProcessHandler().get());
}

}  // namespace
