// The status item, its menu and the Dock badge, driven through the window
// registry as pages drive them, and clicked as a user would.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../window/WindowTestSupport.h"
#include "browser/mac/DockIconBadgeView.h"
#include "browser/mac/MenuBarController.h"

namespace window_test {
namespace {

using pontis::DockIconBadgeView;
using pontis::MenuBarController;

class StatusBarTest : public WindowTest {
 protected:
  // Each test gets a fresh process-wide controller and a temporary bundle whose
  // Resources/status.png holds only a header, which is enough for the library to size the image.
  // The main bundle path is then pointed at that folder.
  void SetUp() override {
    WindowTest::SetUp();
    // The process-wide controller as the library makes it when it loads.
    BrowserWindow_STD_Mac::menuBarController() = NSPtr<MenuBarController>::adopt(
        MenuBarController::alloc()->initWithImage(nullptr, nullptr));
    // The application's "status" image, 36 by 20 pixels.
    char folder[] = "/tmp/desktop-bundle-XXXXXX";
    // mkdtemp rewrites the X's in |folder| in place with a unique name and returns null on
    // failure.
    ASSERT_NE(mkdtemp(folder), nullptr);
    bundle_ = folder;
    mkdir((bundle_ + "/Resources").c_str(), 0755);
    std::ofstream png(bundle_ + "/Resources/status.png", std::ios::binary);
    const unsigned char header[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                      'I',  'H', 'D', 'R', 0,    0,    0,    36,  0, 0, 0, 20};
    png.write(reinterpret_cast<const char*>(header), sizeof header);
    png.close();
    macos_test::SetMainBundlePath(bundle_);
  }
  // The status item and the icon state are process-wide, so they are reset first. The files go
  // last, the file before its folders, because rmdir only removes empty directories.
  void TearDown() override {
    Controller()->hideStatusItem();
    BrowserWindow_STD_Mac::SetAsDarkIcon(true, 0);
    WindowTest::TearDown();
    std::remove((bundle_ + "/Resources/status.png").c_str());
    rmdir((bundle_ + "/Resources").c_str());
    rmdir(bundle_.c_str());
  }

  // Read through the accessor on every call rather than cached, because InitStatusMenuBar can put
  // a new controller in its place.
  static MenuBarController* Controller() {
    return BrowserWindow_STD_Mac::menuBarController().get();
  }
  // Null both for no item and for more than one, so a test that expects a single item fails in
  // either case.
  static NSStatusItem* Item() {
    std::vector<NSStatusItem*> items = macos_test::StatusItems();
    return items.size() == 1 ? items[0] : nullptr;
  }
  static std::vector<std::string> Titles(NSMenu* menu) {
    std::vector<std::string> titles;
    for (NSMenuItem* item : menu->itemArray()) titles.push_back(item->title()->UTF8String());
    return titles;
  }
  // The script each page is expected to get for a chosen item. |action| is spliced in as given, so
  // the caller passes text that is already escaped.
  static std::string MenuEvent(const std::string& action) {
    return "var e = new CustomEvent('MacMenuClicked',{detail:{actionName: \"" + action +
           "\"},});document.dispatchEvent(e);";
  }

  std::string bundle_;
};

TEST_F(StatusBarTest, ThePagesMenuOpensFromTheItemAndAChoiceReachesEveryPage) {
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main");
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  // Each pair is a title and an action name.
  registry()->InitStatusMenuBar(BrowserOf(window), {{"b", "B"}, {"a", "A"}, {"C", "C\"q"}});
  EXPECT_EQ(Item(), nullptr) << "hidden until shown";
  registry()->DisplayStatusMenuBar(BrowserOf(window), 1);
  registry()->DisplayStatusMenuBar(BrowserOf(window), 1);
  NSStatusItem* item = Item();
  ASSERT_NE(item, nullptr) << "one item however often it is shown";
  ASSERT_NE(item->button()->image(), nullptr);
  // The 36-pixel-wide status.png shows at 18 points.
  EXPECT_EQ(item->button()->image()->size().width, 18);
  EXPECT_EQ(item->menu(), nullptr) << "the menu comes with the first press";

  // Drops earlier scripts so that the check below sees only what the choice sends.
  ForgetScripts();
  ASSERT_TRUE(macos_test::ClickStatusItem(item));
  NSMenu* menu = macos_test::OpenMenu();
  ASSERT_NE(menu, nullptr);
  // Titles come back sorted by byte, so the uppercase "C" comes before "a" and "b" rather than in
  // the order given.
  EXPECT_EQ(Titles(menu), (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_TRUE(macos_test::ChooseMenuItem("C"));
  // Run lets the queued script reach the pages. The loose browser, which did not build the menu,
  // gets it too, with the quote escaped as \" so that the script's string stays closed.
  Run();
  EXPECT_EQ(Scripts(loose), (std::vector<std::string>{MenuEvent("C\\\"q")}));

  // Hiding removes the item outright, and showing it again builds a new one.
  registry()->DisplayStatusMenuBar(BrowserOf(window), 0);
  EXPECT_TRUE(macos_test::StatusItems().empty());
  registry()->DisplayStatusMenuBar(BrowserOf(window), 1);
  ASSERT_NE(Item(), nullptr);
  EXPECT_NE(Item()->button()->image(), nullptr) << "a fresh item with the current image";
}

TEST_F(StatusBarTest, APressElsewhereAttachesTheMenuAndOneOnTheItemRaisesTheDelegate) {
  scoped_refptr<BrowserWindow_STD_Mac> builder = Open(L"builder");
  registry()->InitStatusMenuBar(BrowserOf(builder), {{"Quit", "quit"}});
  scoped_refptr<BrowserWindow_STD_Mac> last = Open(L"last");  // the new controller's delegate
  registry()->DisplayStatusMenuBar(BrowserOf(builder), 1);
  NSStatusItem* item = Item();
  ASSERT_NE(item, nullptr);
  ASSERT_NE(Controller()->delegate(), nullptr);
  std::vector<BOOL> told;
  // The handler is told NO once per press: once for the press elsewhere and once for the press on
  // the item.
  Controller()->setHandler([&told](BOOL state) { told.push_back(state); });
  // Hidden so that the checks below can tell whether a press brings it forward.
  Native(last)->orderOut(nullptr);

  // A press in another window of the application: the menu is attached,
  // and the delegate's window stays where it is.
  ASSERT_TRUE(macos_test::Click(Native(builder), NSMakePoint(50, 50)));
  EXPECT_EQ(item->menu(), Controller()->menu());
  EXPECT_FALSE(Native(last)->isVisible());
  EXPECT_EQ(told, (std::vector<BOOL>{NO}));
  EXPECT_EQ(macos_test::OpenMenu(), nullptr);

  // A click on the item then opens the menu, and this press, on the item
  // itself, brings the delegate's window forward.
  ASSERT_TRUE(macos_test::ClickStatusItem(item));
  ASSERT_NE(macos_test::OpenMenu(), nullptr);
  EXPECT_TRUE(Native(last)->isVisible());
  EXPECT_EQ(Titles(macos_test::OpenMenu()), (std::vector<std::string>{"Quit"}));
  EXPECT_EQ(told, (std::vector<BOOL>{NO, NO}));
  macos_test::DismissMenu();
  // The handler holds |told| by reference, so it is cleared before the vector goes out of scope.
  Controller()->setHandler(nullptr);
}

TEST_F(StatusBarTest, WithoutAMenuAClickBringsTheLastWindowForward) {
  scoped_refptr<BrowserWindow_STD_Mac> first = Open(L"first");
  scoped_refptr<BrowserWindow_STD_Mac> last = Open(L"last");
  registry()->DisplayStatusMenuBar(BrowserOf(first), 1);
  // No menu was built, so a click on the item only brings forward the window opened last, not the
  // first one.
  registry()->HideAll();
  ASSERT_TRUE(macos_test::ClickStatusItem(Item()));
  EXPECT_EQ(macos_test::OpenMenu(), nullptr);
  EXPECT_TRUE(Native(last)->isVisible());
  EXPECT_FALSE(Native(first)->isVisible());

  // Once the last window has gone, a click reaches no window.
  CloseNamed(L"last");
  // Closing the delegate's window clears the delegate, so the next click shows no window.
  EXPECT_EQ(Controller()->delegate(), nullptr);
  ASSERT_TRUE(macos_test::ClickStatusItem(Item()));
  EXPECT_FALSE(Native(first)->isVisible());
}

TEST_F(StatusBarTest, AMenuOutlivesNoWindowAndANewMenuKeepsTheItemsState) {
  scoped_refptr<BrowserWindow_STD_Mac> builder = Open(L"builder");
  scoped_refptr<BrowserWindow_STD_Mac> keeper = Open(L"keeper");
  registry()->InitStatusMenuBar(BrowserOf(builder), {{"Quit", "quit"}});
  // The item is shown from keeper, although builder built the menu.
  registry()->DisplayStatusMenuBar(BrowserOf(keeper), 1);
  ASSERT_TRUE(macos_test::ClickStatusItem(Item()));
  ASSERT_NE(macos_test::OpenMenu(), nullptr);
  macos_test::DismissMenu();
  // The window that built the menu goes: its items go dead rather than
  // calling into it.
  CloseNamed(L"builder");
  ASSERT_TRUE(macos_test::ClickStatusItem(Item()));
  // Once builder has closed, choosing "Quit" is refused.
  EXPECT_FALSE(macos_test::ChooseMenuItem("Quit"));
  macos_test::DismissMenu();

  // A new menu while the item shows: shown again, with the new menu.
  registry()->InitStatusMenuBar(BrowserOf(keeper), {{"Open", "open"}});
  ASSERT_NE(Item(), nullptr);
  ASSERT_TRUE(macos_test::ClickStatusItem(Item()));
  ASSERT_NE(macos_test::OpenMenu(), nullptr);
  EXPECT_EQ(Titles(macos_test::OpenMenu()), (std::vector<std::string>{"Open"}));
  macos_test::DismissMenu();
  // While hidden it stays hidden.
  registry()->DisplayStatusMenuBar(BrowserOf(keeper), 0);
  registry()->InitStatusMenuBar(BrowserOf(keeper), {{"Other", "other"}});
  EXPECT_TRUE(macos_test::StatusItems().empty());
  // The replaced controllers watch no more presses.
  macos_test::Click(Native(keeper), NSMakePoint(20, 20));
}

TEST_F(StatusBarTest, ClosingTheConferenceListRemovesTheItem) {
  scoped_refptr<BrowserWindow_STD_Mac> other = Open(L"other");
  scoped_refptr<BrowserWindow_STD_Mac> list = Open(L"conf-list");
  registry()->DisplayStatusMenuBar(BrowserOf(other), 1);
  // Closing another window keeps the item, and only closing "conf-list" removes it.
  CloseNamed(L"other");
  EXPECT_EQ(macos_test::StatusItems().size(), 1u);
  CloseNamed(L"conf-list");
  EXPECT_TRUE(macos_test::StatusItems().empty());
}

TEST_F(StatusBarTest, OnOlderSystemsTheItemsViewTakesTheClicks) {
  // When status items have no button, the item's own StatusItemButton view holds the image and
  // takes the clicks.
  macos_test::SetStatusItemsHaveButtons(NO);
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main");
  registry()->InitStatusMenuBar(BrowserOf(window), {{"Quit", "quit"}});
  Open(L"last");  // becomes the delegate of the new controller
  registry()->DisplayStatusMenuBar(BrowserOf(window), 1);
  NSStatusItem* item = Item();
  ASSERT_NE(item, nullptr);
  auto* view = dynamic_cast<pontis::StatusItemButton*>(item->view());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(item->highlightMode());
  EXPECT_NE(view->image(), nullptr);
  registry()->HideAll();
  macos_test::ClickStatusItem(item);
  EXPECT_TRUE(Native(Named(L"last"))->isVisible());
  EXPECT_EQ(macos_test::OpenMenu(), nullptr) << "a left click opens no menu";
  // Unlike the plain click, ClickStatusItem with 1 opens the menu.
  macos_test::ClickStatusItem(item, 1);
  ASSERT_NE(macos_test::OpenMenu(), nullptr);
  EXPECT_TRUE(macos_test::ChooseMenuItem("Quit"));
}

TEST_F(StatusBarTest, TheDockShowsTheCountUpTo99) {
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main");
  registry()->DisplayStatusMenuBar(BrowserOf(window), 1);
  NSDockTile* tile = NSApp->dockTile();
  // Counts above 99 show as "99". One digit is padded with a space and uses factor 1.48, while two
  // digits use 1.54.
  const struct {
    int count;
    const char* text;
    float factor;
  } cases[] = {{1, " 1", 1.48f}, {9, " 9", 1.48f}, {10, "10", 1.54f},
               {99, "99", 1.54f}, {100, "99", 1.54f}, {1000, "99", 1.54f}};
  for (const auto& c : cases) {
    const long displays = macos_test::DockTileDisplayCount();
    registry()->SetIconWithNumber(BrowserOf(window), c.count);
    auto* badge = dynamic_cast<DockIconBadgeView*>(tile->contentView());
    ASSERT_NE(badge, nullptr) << c.count;
    EXPECT_EQ(badge->labelText(), c.text);
    // Each count that is set draws the tile exactly once.
    EXPECT_EQ(macos_test::DockTileDisplayCount(), displays + 1);
    // Drawn: the status image over the tile and the label in its upper right part.
    ASSERT_EQ(badge->subviews().size(), 2u);
    auto* image = dynamic_cast<NSImageView*>(badge->subviews()[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->image(), nullptr);
    NSTextField* label = badge->label();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label->stringValue()->UTF8String()), c.text);
    const NSSize text = label->stringValue()->sizeWithAttributes(
        {{NSFontAttributeName, NSPtr<NSObject>(label->font())}});
    // The label is centred on factor × 128: for " 1", x = (1.48 × 128 − width) / 2 = (189.44 −
    // width) / 2. The y position is fixed at 128 × 0.61 = 78.08.
    EXPECT_DOUBLE_EQ(label->frame().origin.x, (c.factor * 128 - text.width) * 0.5) << c.count;
    EXPECT_DOUBLE_EQ(label->frame().origin.y, 128 * 0.61);
    // Drawing again builds nothing more.
    tile->display();
    EXPECT_EQ(badge->subviews().size(), 2u);
  }
  // The status item's image is an 18 by 18 template image, although the file is 36 by 20.
  NSImage* status = Item()->button()->image();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->size().width, 18);
  EXPECT_EQ(status->size().height, 18);
  EXPECT_TRUE(status->isTemplate());

  // A count of zero or below, set after 5, removes the badge view and still redraws the tile once.
  for (int count : {0, -3}) {
    registry()->SetIconWithNumber(BrowserOf(window), 5);
    const long displays = macos_test::DockTileDisplayCount();
    registry()->SetIconWithNumber(BrowserOf(window), count);
    EXPECT_EQ(tile->contentView(), nullptr);
    EXPECT_EQ(macos_test::DockTileDisplayCount(), displays + 1) << "the Dock is redrawn";
  }
}

}  // namespace
}  // namespace window_test
