// Hot keys, status items and menus, the Dock tile's content view,
// pasteboards, drags and type identifiers.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "AppKitFixture.h"

namespace {

using DesktopTest = AppKitTest;

// Signature shared by every hot key ID these tests register; only the id field tells them apart.
constexpr OSType kSignature = MacFourCharCode('P', 't', 'T', 's');

// ---- Carbon hot keys -------------------------------------------------------------------

struct HandlerLog {
  // Entries take the form "<handler>:<hot key id>", for example "2:7".
  std::vector<std::string> calls;
  // Status the handler returns; eventNotHandledErr passes the event on to the next handler.
  OSStatus answer = noErr;
  // When set, the handler returns whatever CallNextEventHandler returns instead of answer.
  bool callNext = false;
};

// N only labels the log entries; each N gives a distinct function, so both handlers can be
// installed from one body.
template <int N>
OSStatus NamedHandler(EventHandlerCallRef call, EventRef event, void* data) {
  auto* log = static_cast<HandlerLog*>(data);
  EventHotKeyID id{};
  // Reads the hot key ID from the event's direct object, so the log shows which registration
  // fired.
  GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr,
                    &id);
  log->calls.push_back(std::to_string(N) + ":" + std::to_string(id.id));
  if (log->callNext) return CallNextEventHandler(call, event);
  return log->answer;
}

// Handlers on one target run newest first. eventNotHandledErr passes the event on, and any other
// status stops it and becomes PressHotKey's result.
TEST_F(DesktopTest, HotKeysReachHandlersMostRecentFirstUntilOneHandlesThem) {
  const EventTypeSpec pressed{kEventClassKeyboard, kEventHotKeyPressed};
  HandlerLog first, second;
  EventHandlerRef firstRef = nullptr, secondRef = nullptr;
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), NamedHandler<1>, 1, &pressed, &first,
                                &firstRef),
            noErr);
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), NamedHandler<2>, 1, &pressed, &second,
                                &secondRef),
            noErr);
  EventHotKeyRef hotKey = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kVK_ANSI_K, cmdKey | controlKey, EventHotKeyID{kSignature, 7},
                                GetApplicationEventTarget(), 0, &hotKey),
            noErr);
  ASSERT_NE(hotKey, nullptr);

  // The later handler handles it: the earlier one never hears of it.
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, cmdKey | controlKey), noErr);
  EXPECT_EQ(second.calls, (std::vector<std::string>{"2:7"}));
  EXPECT_TRUE(first.calls.empty());

  // Passed on: the earlier one gets it and its answer counts.
  second.answer = eventNotHandledErr;
  // 42 stands for any handled status; it is what PressHotKey returns.
  first.answer = 42;
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, cmdKey | controlKey), 42);
  EXPECT_EQ(first.calls, (std::vector<std::string>{"1:7"}));

  // Running the rest first: the earlier one runs once, inside the call.
  second.callNext = true;
  // Second calls CallNextEventHandler, so first runs inside second's call and its 42 is returned;
  // first now has two calls and second three.
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, cmdKey | controlKey), 42);
  EXPECT_EQ(first.calls.size(), 2u);

  // Modifiers must match exactly; a combination nobody registered is not delivered.
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, cmdKey), eventNotHandledErr);
  // Cmd alone reaches no handler, so second's count stays at the three presses above.
  EXPECT_EQ(second.calls.size(), 3u);

  EXPECT_EQ(UnregisterEventHotKey(hotKey), noErr);
  // A second unregister, or a second removal of the same handler, returns paramErr.
  EXPECT_EQ(UnregisterEventHotKey(hotKey), paramErr) << "a registration ends once";
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, cmdKey | controlKey), eventNotHandledErr);
  EXPECT_EQ(RemoveEventHandler(firstRef), noErr);
  EXPECT_EQ(RemoveEventHandler(secondRef), noErr);
  EXPECT_EQ(RemoveEventHandler(secondRef), paramErr);
}

TEST_F(DesktopTest, ATakenCombinationIsRefused) {
  EventHotKeyRef a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kVK_ANSI_1, 0, EventHotKeyID{kSignature, 1},
                                GetApplicationEventTarget(), 0, &a),
            noErr);
  EXPECT_EQ(RegisterEventHotKey(kVK_ANSI_1, alphaLock, EventHotKeyID{kSignature, 2},
                                GetApplicationEventTarget(), 0, &b),
            eventHotKeyExistsErr)
      << "only the four modifiers tell combinations apart";
  EXPECT_EQ(b, nullptr);
  // ReserveHotKey marks cmd-space as taken, so registering it gives the same exists error as a
  // duplicate.
  macos_test::ReserveHotKey(kVK_Space, cmdKey);
  EXPECT_EQ(RegisterEventHotKey(kVK_Space, cmdKey, EventHotKeyID{kSignature, 3},
                                GetApplicationEventTarget(), 0, &c),
            eventHotKeyExistsErr);
  // Key code 200 is rejected as invalid, and c stays null after both failures.
  EXPECT_EQ(RegisterEventHotKey(200, 0, EventHotKeyID{kSignature, 4}, GetApplicationEventTarget(), 0,
                                &c),
            eventHotKeyInvalidErr);
  // Only the first registration remains.
  ASSERT_EQ(macos_test::RegisteredHotKeys().size(), 1u);
  EXPECT_EQ(macos_test::RegisteredHotKeys()[0].hotKeyID.id, 1u);
  UnregisterEventHotKey(a);
}

// ---- Status items and menus -------------------------------------------------------------

// A target that counts the actions it receives.
class ActionTarget : public NSResponder {
 public:
  static ActionTarget* make() { return new ActionTarget(); }
  // Claims only hit: and off:, so performSelectorWithObject refuses any other selector and logs
  // nothing for it.
  BOOL respondsToSelector(SEL s) const override {
    return s == sel_registerName("hit:") || s == sel_registerName("off:");
  }
  BOOL performSelectorWithObject(SEL s, NSObject* sender) override {
    if (!respondsToSelector(s)) return NO;
    calls.push_back(std::string(sel_getName(s)));
    senders.push_back(sender);
    return YES;
  }
  // Disables off: items even though the target responds to the selector.
  BOOL validateMenuItem(NSMenuItem* item) override {
    return item->action() != sel_registerName("off:");
  }
  std::vector<std::string> calls;
  std::vector<NSObject*> senders;
};

TEST_F(DesktopTest, AStatusItemButtonSendsItsActionAndMonitorsSeeTheClick) {
  NSPtr<ActionTarget> target = NSPtr<ActionTarget>::adopt(ActionTarget::make());
  NSPtr<NSStatusItem> item = NSStatusBar::systemStatusBar()->statusItemWithLength(
      NSSquareStatusItemLength);
  // Items report button support through respondsToSelector; the older-systems test below covers
  // the case without one.
  ASSERT_TRUE(item->respondsToSelector(sel_registerName("button")));
  NSStatusBarButton* button = item->button();
  button->setTarget(target.get());
  button->setAction(sel_registerName("hit:"));
  EXPECT_EQ(macos_test::StatusItems(), (std::vector<NSStatusItem*>{item.get()}));
  ASSERT_NE(item->window(), nullptr);
  // A square item is 22 points wide.
  EXPECT_EQ(item->window()->frame().size.width, 22);

  std::vector<NSWindow*> seen;
  // The monitor sees each left or right press and returns the event unchanged, so handling
  // continues.
  NSPtr<NSObject> monitor = NSEvent::addLocalMonitorForEventsMatchingMask(
      NSEventMaskLeftMouseDown | NSEventMaskRightMouseDown, [&](NSEvent* e) {
        seen.push_back(e->window());
        return e;
      });
  EXPECT_TRUE(macos_test::ClickStatusItem(item.get()));
  EXPECT_EQ(target->calls, (std::vector<std::string>{"hit:"}));
  EXPECT_EQ(target->senders[0], button);
  EXPECT_EQ(seen, (std::vector<NSWindow*>{item->window()}));
  EXPECT_EQ(NSApp->keyWindow(), nullptr) << "the status bar never takes the focus";
  // Button 1 is the right mouse button.
  EXPECT_TRUE(macos_test::ClickStatusItem(item.get(), 1));
  EXPECT_EQ(target->calls.size(), 1u) << "a right click sends no action";
  NSEvent::removeMonitor(monitor.get());

  // Removing the item detaches its window, and later clicks on it fail.
  NSStatusBar::systemStatusBar()->removeStatusItem(item.get());
  EXPECT_TRUE(macos_test::StatusItems().empty());
  EXPECT_EQ(item->window(), nullptr);
  EXPECT_FALSE(macos_test::ClickStatusItem(item.get()));
}

// Releasing the last reference removes the item from the bar without a call to removeStatusItem.
TEST_F(DesktopTest, AnItemLeavesTheBarWithItsLastReference) {
  {
    NSPtr<NSStatusItem> item = NSStatusBar::systemStatusBar()->statusItemWithLength(30);
    EXPECT_EQ(macos_test::StatusItems().size(), 1u);
  }
  EXPECT_TRUE(macos_test::StatusItems().empty());
}

TEST_F(DesktopTest, AMenuOpensOnAPressAndAChoiceSendsTheItemsAction) {
  NSPtr<ActionTarget> target = NSPtr<ActionTarget>::adopt(ActionTarget::make());
  NSPtr<NSMenu> menu = NSPtr<NSMenu>::adopt(NSMenu::alloc()->initWithTitle("Menu"));
  NSMenuItem* hit = menu->addItemWithTitle("Hit", sel_registerName("hit:"), "");
  hit->setTarget(target.get());
  menu->addItemWithTitle("Off", sel_registerName("off:"), "")->setTarget(target.get());
  // Without a target, nothing answers nobody:, so the item is disabled.
  menu->addItemWithTitle("Nobody", sel_registerName("nobody:"), "");
  NSPtr<NSStatusItem> item = NSStatusBar::systemStatusBar()->statusItemWithLength(
      NSSquareStatusItemLength);
  item->button()->setTarget(target.get());
  item->button()->setAction(sel_registerName("hit:"));
  item->setMenu(menu.get());

  // With a menu set, a left click opens the menu instead of sending the button's action.
  EXPECT_TRUE(macos_test::ClickStatusItem(item.get()));
  EXPECT_EQ(macos_test::OpenMenu(), menu.get());
  EXPECT_TRUE(target->calls.empty()) << "with a menu the button's action does not fire";
  EXPECT_TRUE(hit->isEnabled());
  EXPECT_FALSE(menu->itemWithTitle("Off")->isEnabled()) << "the target refused it";
  EXPECT_FALSE(menu->itemWithTitle("Nobody")->isEnabled()) << "nobody receives it";
  // Choosing a disabled or missing item fails and leaves the menu open.
  EXPECT_FALSE(macos_test::ChooseMenuItem("Off"));
  EXPECT_FALSE(macos_test::ChooseMenuItem("Missing"));
  EXPECT_EQ(macos_test::OpenMenu(), menu.get());
  // A successful choice sends the item's action with the item as sender and closes the menu.
  EXPECT_TRUE(macos_test::ChooseMenuItem("Hit"));
  EXPECT_EQ(macos_test::OpenMenu(), nullptr);
  EXPECT_EQ(target->calls, (std::vector<std::string>{"hit:"}));
  EXPECT_EQ(target->senders[0], hit);

  EXPECT_TRUE(macos_test::ClickStatusItem(item.get(), 1));
  EXPECT_EQ(macos_test::OpenMenu(), menu.get()) << "a right click opens it too";
  macos_test::DismissMenu();
  // With the menu dismissed, popUpStatusItemMenu(nullptr) opens nothing.
  item->popUpStatusItemMenu(nullptr);
  EXPECT_EQ(macos_test::OpenMenu(), nullptr);
  NSStatusBar::systemStatusBar()->removeStatusItem(item.get());
}

// A custom item view that writes down its presses.
class PressView : public NSView {
 public:
  static PressView* make() {
    auto* v = new PressView();
    v->initWithFrame(NSMakeRect(0, 0, 10, 10));
    return v;
  }
  void mouseDown(NSEvent*) override { presses.push_back("left"); }
  void rightMouseDown(NSEvent*) override { presses.push_back("right"); }
  std::vector<std::string> presses;
};

TEST_F(DesktopTest, OnOlderSystemsAnItemHasNoButtonAndItsViewTakesThePresses) {
  // Items are created without a button, so respondsToSelector(button) is NO and button() returns
  // nil.
  macos_test::SetStatusItemsHaveButtons(NO);
  NSPtr<NSStatusItem> item = NSStatusBar::systemStatusBar()->statusItemWithLength(
      NSSquareStatusItemLength);
  EXPECT_FALSE(item->respondsToSelector(sel_registerName("button")));
  EXPECT_EQ(item->button(), nullptr);
  NSPtr<PressView> view = NSPtr<PressView>::adopt(PressView::make());
  // The custom view is placed in the item's window and receives the left and right presses itself.
  item->setView(view.get());
  EXPECT_EQ(view->window(), item->window());
  macos_test::ClickStatusItem(item.get());
  macos_test::ClickStatusItem(item.get(), 1);
  EXPECT_EQ(view->presses, (std::vector<std::string>{"left", "right"}));
  NSStatusBar::systemStatusBar()->removeStatusItem(item.get());
  // Removing the item also takes the view out of its window.
  EXPECT_EQ(view->superview(), nullptr);
}

// ---- The Dock tile --------------------------------------------------------------------

class DrawCounter : public NSView {
 public:
  static DrawCounter* make() { return static_cast<DrawCounter*>((new DrawCounter())->init()); }
  void drawRect(NSRect) override { ++draws; }
  int draws = 0;
};

TEST_F(DesktopTest, TheDockTileDrawsItsContentViewOverTheWholeTile) {
  NSPtr<DrawCounter> view = NSPtr<DrawCounter>::adopt(DrawCounter::make());
  NSDockTile* tile = NSApp->dockTile();
  tile->setContentView(view.get());
  // The content view is resized to fill the 128 x 128 tile.
  EXPECT_RECT(view->frame(), NSMakeRect(0, 0, 128, 128));
  EXPECT_EQ(view->draws, 0);
  // display draws the content view once and counts the display; once the view is removed, display
  // no longer draws it.
  tile->display();
  EXPECT_EQ(view->draws, 1);
  EXPECT_EQ(macos_test::DockTileDisplayCount(), 1);
  tile->setContentView(nullptr);
  tile->display();
  EXPECT_EQ(view->draws, 1);
}

TEST_F(DesktopTest, LabelsMeasureTheirTextInTheirFont) {
  NSPtr<NSFont> font = NSFont::labelFontOfSize(32);
  NSPtr<NSString> text = NSString::stringWithUTF8String(" 9");
  const NSSize size = text->sizeWithAttributes({{NSFontAttributeName, NSPtr<NSObject>(font.get())}});
  // Width is the sum of per-character advances times the size: 0.278 for the space plus 0.556 for
  // the digit, times 32, gives 26.688. Height is 1.2 times the size.
  EXPECT_NEAR(size.width, (0.278 + 0.556) * 32, 1e-9);
  EXPECT_NEAR(size.height, 32 * 1.2, 1e-9);
  NSPtr<NSTextField> field = NSPtr<NSTextField>::adopt(
      NSTextField::alloc()->initWithFrame(NSZeroRect));
  field->setFont(font.get());
  field->setStringValue(" 42");
  // intValue skips the leading space.
  EXPECT_EQ(field->intValue(), 42);
  field->sizeToFit();
  // sizeToFit rounds the text width up and adds 4: (0.278 + 2 × 0.556) × 32 = 44.48, which rounds
  // up to 45, giving a width of 49.
  EXPECT_EQ(field->frame().size.width, std::ceil((0.278 + 2 * 0.556) * 32) + 4);
  struct {
    const char* text;
    int value;
  } cases[] = {{"", 0}, {"x7", 0}, {"  -12abc", -12}, {"+3", 3}, {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  // intValue skips leading whitespace, reads a sign and digits and stops at the first other
  // character. It returns 0 when no digits are read and saturates at INT_MAX or INT_MIN on
  // overflow.
  for (const auto& c : cases)
    EXPECT_EQ(NSString::stringWithUTF8String(c.text)->intValue(), c.value) << c.text;
}

// ---- Pasteboards ------------------------------------------------------------------------

class Provider : public NSObject, public NSPasteboardOwner {
 public:
  static Provider* make() { return new Provider(); }
  // Called when a declared type is first read. Only plain text is filled in, so a read of "a"
  // still returns nil.
  void pasteboardProvideDataForType(NSPasteboard* board, const NSPasteboardType& type) override {
    asked.push_back(type);
    if (type == "public.plain-text") board->setString("lazy", type);
  }
  // Counts how often this owner loses the board.
  void pasteboardChangedOwner(NSPasteboard*) override { ++lost; }
  std::vector<std::string> asked;
  int lost = 0;
};

TEST_F(DesktopTest, DeclaredTypesAreProvidedOnceWhenFirstRead) {
  NSPtr<Provider> owner = NSPtr<Provider>::adopt(Provider::make());
  // Each name maps to one shared pasteboard, which the next line checks.
  NSPasteboard* board = NSPasteboard::pasteboardWithName(NSDragPboard);
  EXPECT_EQ(board, NSPasteboard::pasteboardWithName(NSDragPboard));
  const NSInteger before = board->changeCount();
  // The repeated "a" is dropped, and the returned change count is one more than before.
  EXPECT_EQ(board->declareTypes({"a", "public.plain-text", "a"}, owner.get()), before + 1);
  board->addTypes({"b"}, owner.get());
  EXPECT_EQ(board->types(), (std::vector<std::string>{"a", "public.plain-text", "b"}));
  EXPECT_TRUE(owner->asked.empty()) << "nothing is produced before a reader asks";

  // The first read asks the owner, which stores the string; the second read finds it without
  // asking, so plain text appears once in asked.
  EXPECT_EQ(std::string(board->stringForType("public.plain-text")->UTF8String()), "lazy");
  EXPECT_EQ(std::string(board->stringForType("public.plain-text")->UTF8String()), "lazy");
  // "a" is asked once too: after the owner provides nothing, the second read returns nil without
  // asking again.
  EXPECT_EQ(board->dataForType("a"), nullptr) << "the owner gave nothing";
  EXPECT_EQ(board->dataForType("a"), nullptr);
  EXPECT_EQ(owner->asked, (std::vector<std::string>{"public.plain-text", "a"}));
  EXPECT_EQ(board->dataForType("undeclared"), nullptr);
  // Writing a type that was never declared fails.
  EXPECT_FALSE(board->setString("x", "undeclared"));

  NSPtr<NSString> uti = NSString::stringWithUTF8String("public.png");
  // A property list round-trips through the declared type "b".
  EXPECT_TRUE(board->setPropertyList(NSArray::arrayWithObjects({uti.get()}).get(), "b"));
  auto* list = dynamic_cast<NSArray*>(board->propertyListForType("b").get());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->firstObject()->isEqual(uti.get()));

  // Returns the first entry of the argument that is on the board, so "b" wins over "a" by the
  // argument's order, not the board's.
  EXPECT_EQ(board->availableTypeFromArray({"zz", "b", "a"}), "b");
  // Clearing tells the owner it lost the board, so lost becomes 1, and empties the type list.
  board->clearContents();
  EXPECT_EQ(owner->lost, 1);
  EXPECT_TRUE(board->types().empty());

  // Declared with no owner, so the URL is written directly.
  board->declareTypes({NSURLPboardType}, nullptr);
  NSURL::URLWithString("https://example.com/x")->writeToPasteboard(board);
  EXPECT_EQ(NSURL::URLFromPasteboard(board)->absoluteString(), "https://example.com/x");
  // Cleared so the shared drag board holds nothing afterwards.
  board->clearContents();
}

// ---- Drags ------------------------------------------------------------------------------

// A destination view that takes file drops with a copy.
class DropView : public NSView {
 public:
  static DropView* make() {
    auto* v = new DropView();
    v->initWithFrame(NSMakeRect(0, 0, 200, 200));
    // Registered for file names only, so a drag carrying only text never enters this view.
    v->registerForDraggedTypes({NSFilenamesPboardType});
    return v;
  }
  // Logs the x of the drag location, for example "enter 50".
  NSDragOperation draggingEntered(NSDraggingInfo* info) override {
    log.push_back("enter " + std::to_string(static_cast<int>(info->draggingLocation().x)));
    return answer;
  }
  NSDragOperation draggingUpdated(NSDraggingInfo*) override {
    log.push_back("update");
    return answer;
  }
  void draggingExited(NSDraggingInfo*) override { log.push_back("exit"); }
  // Reads the dropped file list from the drag pasteboard and logs its first path.
  BOOL performDragOperation(NSDraggingInfo* info) override {
    auto* files = dynamic_cast<NSArray*>(
        info->draggingPasteboard()->propertyListForType(NSFilenamesPboardType).get());
    log.push_back(std::string("perform ") +
                  (files ? dynamic_cast<NSString*>(files->firstObject())->UTF8String() : "?"));
    return YES;
  }
  void concludeDragOperation(NSDraggingInfo*) override { log.push_back("conclude"); }
  NSDragOperation answer = NSDragOperationCopy;
  std::vector<std::string> log;
};

TEST_F(DesktopTest, AFileDraggedInFromOutsideReachesTheViewThatTakesIt) {
  NSWindow* window = MakeWindow(kTitled);
  NSPtr<DropView> view = NSPtr<DropView>::adopt(DropView::make());
  window->contentView()->addSubview(view.get());
  // The first field lists the dragged files and the second holds text, which a later drag uses
  // alone.
  macos_test::BeginExternalDrag({{"/tmp/a.txt"}, "", ""});
  // (300,250) lies outside the 200 x 200 view, so no destination answers.
  EXPECT_EQ(macos_test::MoveDrag(window, NSMakePoint(300, 250)), NSDragOperationNone)
      << "outside the view";
  EXPECT_EQ(macos_test::MoveDrag(window, NSMakePoint(50, 50)), NSDragOperationCopy);
  // Moving within the same view sends draggingUpdated, not a second draggingEntered.
  EXPECT_EQ(macos_test::MoveDrag(window, NSMakePoint(60, 50)), NSDragOperationCopy);
  EXPECT_EQ(macos_test::DragInProgress().destination, view.get());
  // Dropping calls performDragOperation and then concludeDragOperation, and ends the drag.
  EXPECT_TRUE(macos_test::DropDrag());
  EXPECT_EQ(view->log,
            (std::vector<std::string>{"enter 50", "update", "perform /tmp/a.txt", "conclude"}));
  EXPECT_FALSE(macos_test::DragInProgress().active);

  // A view that answers None gets no drop; text alone finds no taker.
  view->log.clear();
  view->answer = NSDragOperationNone;
  macos_test::BeginExternalDrag({{"/tmp/a.txt"}, "", ""});
  // With None answered, the drop is refused and the view hears exit instead of perform.
  macos_test::MoveDrag(window, NSMakePoint(50, 50));
  EXPECT_FALSE(macos_test::DropDrag());
  EXPECT_EQ(view->log, (std::vector<std::string>{"enter 50", "exit"}));
  view->log.clear();
  // Text alone matches no registered type, so the view is never entered.
  macos_test::BeginExternalDrag({{}, "text", ""});
  EXPECT_EQ(macos_test::MoveDrag(window, NSMakePoint(50, 50)), NSDragOperationNone);
  macos_test::CancelDrag();
  EXPECT_TRUE(view->log.empty());
  window->close();
}

// A drag source that promises one file.
class PromiseSource : public NSView, public NSDraggingSource {
 public:
  static PromiseSource* make() {
    auto* v = new PromiseSource();
    v->initWithFrame(NSMakeRect(0, 0, 100, 100));
    return v;
  }
  // Called for each drag; the returned mask decides whether a drop outside the application may go
  // ahead.
  NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(
      NSDraggingSession*, NSDraggingContext context) override {
    contexts.push_back(context);
    return mask;
  }
  // Returns the promised file names for the folder URL it is given and logs that folder's path.
  NSPtr<NSArray> namesOfPromisedFilesDroppedAtDestination(NSURL* url) override {
    destinations.push_back(url->path());
    NSPtr<NSString> name = NSString::stringWithUTF8String("a.txt");
    return NSArray::arrayWithObjects({name.get()});
  }
  void draggedImageEndedAt(NSImage*, NSPoint, NSDragOperation operation) override {
    ended.push_back(operation);
  }
  NSDragOperation mask = NSDragOperationCopy;
  std::vector<NSDraggingContext> contexts;
  std::vector<std::string> destinations;
  std::vector<NSDragOperation> ended;
};

TEST_F(DesktopTest, ADragLastsUntilItIsDroppedAndItsSourceHearsTheEnd) {
  NSWindow* window = MakeWindow(kTitled);
  NSPtr<PromiseSource> source = NSPtr<PromiseSource>::adopt(PromiseSource::make());
  window->contentView()->addSubview(source.get());
  NSPasteboard* board = NSPasteboard::pasteboardWithName(NSDragPboard);
  board->declareTypes({NSFilesPromisePboardType}, nullptr);
  // Starts a drag with a board that declares only a file promise.
  window->dragImage(nullptr, NSMakePoint(10, 10), NSZeroSize, nullptr, board, source.get(), YES);
  ASSERT_TRUE(macos_test::DragInProgress().active);
  EXPECT_EQ(macos_test::DragInProgress().source, source.get());
  // The NSPtr and the superview hold two references, so a count of at least 3 means the drag holds
  // one more.
  const long retained = static_cast<long>(source->retainCount());
  EXPECT_GE(retained, 3) << "the drag keeps its source";

  // A drop in a folder asks for the promised names with that folder and ends the drag with Copy.
  EXPECT_EQ(macos_test::DropDragInFolder("/tmp"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(source->destinations, (std::vector<std::string>{"/tmp"}));
  EXPECT_EQ(source->contexts, (std::vector<NSDraggingContext>{NSDraggingContextOutsideApplication}));
  EXPECT_EQ(source->ended, (std::vector<NSDragOperation>{NSDragOperationCopy}));
  EXPECT_FALSE(macos_test::DragInProgress().active);

  // A source that allows no copy outside is not asked for files.
  source->mask = NSDragOperationNone;
  // With mask None, the drop asks for no names and ends with None; the cancelled drag that follows
  // also ends with None.
  window->dragImage(nullptr, NSMakePoint(10, 10), NSZeroSize, nullptr, board, source.get(), YES);
  EXPECT_TRUE(macos_test::DropDragInFolder("/tmp").empty());
  EXPECT_EQ(source->destinations.size(), 1u);
  window->dragImage(nullptr, NSMakePoint(10, 10), NSZeroSize, nullptr, board, source.get(), YES);
  macos_test::CancelDrag();
  EXPECT_EQ(source->ended, (std::vector<NSDragOperation>{NSDragOperationCopy, NSDragOperationNone,
                                                         NSDragOperationNone}));
  // Drops the promise declaration from the shared drag board.
  board->clearContents();
  window->close();
}

// ---- Type identifiers ---------------------------------------------------------------------

std::string Identifier(CFStringRef tagClass, const char* tag) {
  // A null tag is passed on as nullptr rather than an empty string, so the two cases are tested
  // separately.
  NSPtr<NSString> text = NSString::stringWithUTF8String(tag ? tag : "");
  CFStringRef uti =
      UTTypeCreatePreferredIdentifierForTag(tagClass, tag ? text.get() : nullptr, nullptr);
  // A null result prints as "(null)"; a returned identifier is released after its text is copied.
  if (!uti) return "(null)";
  std::string out = uti->UTF8String();
  CFRelease(uti);
  return out;
}

// MIME lookups ignore case and any parameters after ';', and extension lookups ignore a leading
// dot and case. Empty or null tags give nil, and an unknown MIME type gets a dyn. identifier
// instead of nil.
TEST_F(DesktopTest, MimeTypesAndExtensionsMapToTypeIdentifiers) {
  struct {
    CFStringRef tagClass;
    const char* tag;
    const char* uti;
  } cases[] = {
      {kUTTagClassMIMEType, "application/pdf", "com.adobe.pdf"},
      {kUTTagClassMIMEType, "Text/Plain; charset=utf-8", "public.plain-text"},
      {kUTTagClassMIMEType, "image/jpeg", "public.jpeg"},
      {kUTTagClassMIMEType, "", "(null)"},
      {kUTTagClassMIMEType, nullptr, "(null)"},
      {kUTTagClassFilenameExtension, ".JPG", "public.jpeg"},
      {kUTTagClassFilenameExtension, "docx", "org.openxmlformats.wordprocessingml.document"},
      {kUTTagClassMIMEType, "x/y", "dyn.7075626c69632e6d696d652d747970653d782f79"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Identifier(c.tagClass, c.tag), c.uti) << (c.tag ? c.tag : "null");
  NSPtr<NSString> png = NSString::stringWithUTF8String("public.png");
  // The reverse lookup maps an identifier to its preferred MIME type, and the copied result is
  // released.
  CFStringRef mime = UTTypeCopyPreferredTagWithClass(png.get(), kUTTagClassMIMEType);
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(std::string(mime->UTF8String()), "image/png");
  CFRelease(mime);
}

}  // namespace
