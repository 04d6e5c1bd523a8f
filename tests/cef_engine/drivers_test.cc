// Events the engine drives into a client on behalf of a page or user:
// popups, context menus, downloads, tooltips.
#include "include/cef_context_menu_handler.h"
#include "include/cef_download_handler.h"
#include "test_support.h"

namespace engine_test {
namespace {

// One client that answers popups, context menus, downloads and tooltips; the tests flip its two
// switches and read its two records.
class PageClient : public TestClient,
                   public CefContextMenuHandler,
                   public CefDownloadHandler,
                   public CefDisplayHandler {
 public:
  // False by default, so popups are refused until a test allows them.
  bool allow_popups = false;
  bool cancel_on_update = false;
  std::vector<std::string> popups;
  std::vector<int> statuses;  // 0 done, 1 running, -1 other

  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return this;
  }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                     const CefString& target_url, const CefString&,
                     cef_window_open_disposition_t, bool,
                     const CefPopupFeatures&,
                     CefWindowInfo&, CefRefPtr<CefClient>&,
                     CefBrowserSettings&, bool*) override {
    // Records each requested URL with the thread it was asked on; the test expects every request
    // on the IO thread.
    popups.push_back(target_url.ToString() +
                     (CefCurrentlyOn(TID_IO) ? " io" : " not-io"));
    // Returning true cancels the popup, so no browser is made unless allow_popups is set.
    return !allow_popups;
  }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override {
    // Empties the menu only for page or frame menus; other menus, such as an editable field's,
    // keep their items.
    if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) &&
        model->GetCount() > 0)
      model->Clear();
  }
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                        const CefString&,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    callback->Continue("/tmp/x/" + item->GetOriginalUrl().ToString().substr(20),
                       false);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override {
    // Codes each report: 0 complete, 1 still running, -1 anything else, such as canceled.
    statuses.push_back(item->IsComplete() ? 0 : item->IsInProgress() ? 1 : -1);
    // When set, the first update cancels the download.
    if (cancel_on_update) callback->Cancel();
  }
  bool OnTooltip(CefRefPtr<CefBrowser>, CefString& text) override {
    // Prefixes the text and returns true, claiming the tooltip; the test expects both to reach the
    // caller.
    text = "seen:" + text.ToString();
    return true;
  }
};

class DriversTest : public EngineTest {
 protected:
  CefRefPtr<PageClient> client_ = new PageClient();
  ParentView parent_;
};

TEST_F(DriversTest, PopupsAskTheLifeSpanHandlerOnIOAndMayBecomeBrowsers) {
  ASSERT_TRUE(MakeBrowser(client_.get(), parent_.get()));
  // Browser 1 is the one just made; this popup is refused.
  cef_engine::RequestPopup(1, "https://example.invalid/");
  cef_engine::RunUntilIdle();
  // The refused popup made no browser.
  EXPECT_EQ(1u, cef_engine::LiveBrowserIds().size());
  client_->allow_popups = true;
  cef_engine::RequestPopup(1, "file:///tmp/page.html");
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"https://example.invalid/ io",
                                      "file:///tmp/page.html io"}),
            client_->popups);
  // The allowed popup became browser 2, marked as a popup opened by browser 1.
  ASSERT_EQ(2u, cef_engine::LiveBrowserIds().size());
  const auto popup = cef_engine::GetBrowserInfo(2);
  EXPECT_TRUE(popup->is_popup);
  EXPECT_EQ(1, popup->opener_id);
  EXPECT_TRUE(cef_engine::GetBrowser(2)->IsPopup());
}

TEST_F(DriversTest, ContextMenuKeepsWhatTheHandlerLeaves) {
  ASSERT_TRUE(MakeBrowser(client_.get(), parent_.get()));
  // Starts non-empty so that an empty list afterwards proves the callback ran with the menu
  // cleared.
  std::vector<int> page_items{-2};
  std::vector<int> edit_items;
  cef_engine::ShowContextMenu(1, CM_TYPEFLAG_PAGE,
                              [&](std::vector<int> ids) { page_items = ids; });
  cef_engine::ShowContextMenu(1, CM_TYPEFLAG_EDITABLE,
                              [&](std::vector<int> ids) { edit_items = ids; });
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(page_items.empty());
  EXPECT_FALSE(edit_items.empty());
}

TEST_F(DriversTest, DownloadsRunThroughTheHandlerToTheirEnd) {
  ASSERT_TRUE(MakeBrowser(client_.get(), parent_.get()));
  cef_engine::Download plan;
  plan.url = "http://host.invalid/file.zip";
  plan.total_bytes = 100;
  plan.progress = {10, 50};
  // With fetch off the engine plays the planned reports, 10 and 50 of 100 bytes, without a network
  // request; the expected {1, 1, 0} is two running reports and the completed one.
  plan.fetch = false;
  cef_engine::DownloadResult result;
  cef_engine::StartDownload(1, plan, [&](cef_engine::DownloadResult r) { result = r; });
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(result.continued);
  EXPECT_EQ("/tmp/x/file.zip", result.full_path);
  EXPECT_EQ((std::vector<int>{1, 1, 0}), client_->statuses);

  client_->statuses.clear();
  client_->cancel_on_update = true;
  cef_engine::StartDownload(1, plan, [&](cef_engine::DownloadResult r) { result = r; });
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(result.canceled);
  // The first report cancels, so one running report is followed by the canceled one.
  EXPECT_EQ((std::vector<int>{1, -1}), client_->statuses);
}

TEST_F(DriversTest, TooltipAnswerAndTextComeBack) {
  ASSERT_TRUE(MakeBrowser(client_.get(), parent_.get()));
  bool handled = false;
  std::string text;
  cef_engine::ShowTooltip(1, "tip", [&](bool h, std::string t) {
    handled = h;
    text = t;
  });
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(handled);
  EXPECT_EQ("seen:tip", text);
}

}  // namespace
}  // namespace engine_test
