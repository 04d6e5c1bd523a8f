// "App" "Uploadlog" through the shell's own dispatcher: the answer leaves at
// once, the logs reach a server on 127.0.0.1 as a multipart form, and the
// server's answer comes back to every page as "UploadLogComplete", never
// after the shell has begun to quit.
#include <chrono>
#include <fstream>
#include <regex>

#include "../logupload/test_server.h"
#include "../logupload/upload_support.h"
#include "dispatch_test_support.h"
#include "utils/LogUploader.h"

namespace dispatch_test {
namespace {

using namespace std::chrono_literals;
using logupload_test::FormPart;
using logupload_test::Request;
using logupload_test::TestServer;

class UploadTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    self_ = AddFake(L"self");
    other_ = LooseBrowser();
    // The shell logs into TempFolder()/logs; add an older day's log too.
    std::ofstream(TempFolder() + "/logs/pontis.1.log") << "yesterday\n";
  }

  void TearDown() override {
    EXPECT_TRUE(LogUploader::WaitForUploads(15s));
    DispatchTest::TearDown();
  }

  void Upload(int id, const std::string& url, CefRefPtr<CefDictionaryValue> fields) {
    Forget();
    ASSERT_TRUE(Deliver(self_.browser,
                        Message("JSCommond", CommandArgs(id, true, "App", "Uploadlog",
                                                         {V(url), V(fields)}))));
  }

  static std::string EventScript(const std::string& escapedResult) {
    return "var e = new CustomEvent('UploadLogComplete',{detail:{result: \"" +
           escapedResult + "\"},});document.dispatchEvent(e);";
  }

  Fake self_;
  CefRefPtr<CefBrowser> other_;
};

TEST_F(UploadTest, LogsArePostedAndTheAnswerBecomesThePageEvent) {
  TestServer server([](const Request&) {
    return logupload_test::HttpResponse(200, "{\"ok\":\"yes\"}");
  });
  Upload(4, server.Url("/logs?via=page"),
         Dict({{"user", V("ann")}, {"build", V("7")}, {"n", V(3)}}));

  // The answer is sent at once, before anything of the upload is known.
  std::vector<CefRefPtr<CefProcessMessage>> sent = NewMessages(self_.browser);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("[INT 4,INT 0]", Describe(sent[0]->GetArgumentList()));
  EXPECT_TRUE(NewScripts(self_.browser).empty());

  ASSERT_TRUE(server.WaitForRequests(1, 15s));
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  Run();
  const std::vector<std::string> expected = {EventScript("{\\\"ok\\\":\\\"yes\\\"}")};
  EXPECT_EQ(expected, NewScripts(self_.browser));
  EXPECT_EQ(expected, NewScripts(other_));

  const Request request = server.Requests()[0];
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/logs?via=page", request.target);
  std::vector<FormPart> parts;
  ASSERT_TRUE(logupload_test::ParseMultipart(request, parts));
  ASSERT_EQ(4u, parts.size());
  // Text fields only, in key order, then the archive twice.
  EXPECT_EQ("build", parts[0].name);
  EXPECT_EQ("7", parts[0].data);
  EXPECT_EQ("user", parts[1].name);
  EXPECT_EQ("ann", parts[1].data);
  EXPECT_FALSE(parts[0].fileName || parts[1].fileName);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ("logfile", parts[i].name);
    ASSERT_TRUE(parts[i].fileName);
    EXPECT_TRUE(std::regex_match(*parts[i].fileName,
                                 std::regex("[0-9A-F]{12}_[0-9]{14}\\.zip")))
        << *parts[i].fileName;
  }
  EXPECT_EQ(parts[2].data, parts[3].data);
  EXPECT_EQ("application/x-zip-compressed", parts[3].contentType.value_or(""));
  std::map<std::string, std::string> entries;
  ASSERT_TRUE(logupload_test::UnzipBytes(parts[2].data, entries));
  EXPECT_EQ("yesterday\n", entries["pontis.1.log"]);

  // Nothing is left beside the log folder.
  EXPECT_EQ(std::set<std::string>{"logs"}, logupload_test::ListFolder(TempFolder()));
}

TEST_F(UploadTest, AnUnreachableOrRefusedUrlStillEndsWithAnEmptyResult) {
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(logupload_test::ClosedPort()) + "/",
        std::string("file:///etc/passwd")}) {
    SCOPED_TRACE(url);
    Upload(5, url, Dict({}));
    EXPECT_EQ(1u, NewMessages(self_.browser).size());
    ASSERT_TRUE(LogUploader::WaitForUploads(15s));
    Run();
    EXPECT_EQ(std::vector<std::string>{EventScript("")}, NewScripts(self_.browser));
  }
}

// An upload still under way when the shell quits never runs script.
TEST_F(UploadTest, NoCompletionEventOnceTheShellIsQuitting) {
  logupload_test::Gate gate;
  TestServer server([&gate](const Request&) -> std::optional<std::string> {
    gate.Wait(15s);
    return logupload_test::HttpResponse(200, "late");
  });
  Upload(6, server.Url(), Dict({}));
  ASSERT_TRUE(server.WaitForRequests(1, 15s));
  shell()->Quit();
  Run();
  Forget();
  gate.Open();
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  Run();
  EXPECT_TRUE(NewScripts(self_.browser).empty());
  EXPECT_TRUE(NewScripts(other_).empty());
}

TEST_F(UploadTest, NoCompletionEventAfterTheShellHasShutDown) {
  logupload_test::Gate gate;
  TestServer server([&gate](const Request&) -> std::optional<std::string> {
    gate.Wait(15s);
    return logupload_test::HttpResponse(200, "late");
  });
  Upload(7, server.Url(), Dict({}));
  ASSERT_TRUE(server.WaitForRequests(1, 15s));
  shell()->Quit();
  Run();
  shell()->Shutdown();
  gate.Open();
  ASSERT_TRUE(LogUploader::WaitForUploads(15s));
  // The worker found no engine to post to; nothing waits to run.
  EXPECT_FALSE(cef_engine::IsInitialized());
}

}  // namespace
}  // namespace dispatch_test
