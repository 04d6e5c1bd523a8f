// File panels: what they record, how a driver completes them, sheets on
// windows (also windows that end first), modal runs and lifetime.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppKitFixture.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace {

using macos_test::CompletePanel;
using macos_test::OpenPanels;
using macos_test::PanelHistory;
using macos_test::PanelRecord;
using macos_test::PanelRun;

// Collects each URL's path in the order given, so tests can compare choices as plain strings.
std::vector<std::string> Paths(const std::vector<NSURL*>& urls) {
  std::vector<std::string> out;
  for (const NSURL* url : urls) out.push_back(url->path());
  return out;
}

class PanelTest : public AppKitTest {
 protected:
  // Each test must complete or cancel every panel it begins; a panel still open here fails the
  // test before the fixture's own teardown runs.
  void TearDown() override {
    EXPECT_TRUE(OpenPanels().empty()) << "a panel was left open";
    AppKitTest::TearDown();
  }

  // A shown window holding a view, as the shell's browser windows do. The
  // caller owns the window (alloc's reference) and closes it.
  NSWindow* MakeBrowserWindow(NSView** view) {
    NSWindow* window = MakeWindow(kTitled, 800, 600);
    NSView* v = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 800, 600));
    window->contentView()->addSubview(v);
    // After this release the code keeps using v only through the window's view tree, so the
    // returned view pointer is used only while the window is open.
    v->release();
    // The window is shown and made key before any sheet is begun, so tests can check that key
    // status returns to it once the sheet ends.
    window->makeKeyAndOrderFront(nullptr);
    *view = v;
    return window;
  }
};

TEST_F(PanelTest, DefaultsOfEachKind) {
  NSPtr<NSSavePanel> save = NSSavePanel::savePanel();
  NSPtr<NSOpenPanel> open = NSOpenPanel::openPanel();
  EXPECT_STREQ(save->prompt()->UTF8String(), "Save");
  EXPECT_STREQ(open->prompt()->UTF8String(), "Open");
  EXPECT_STREQ(save->nameFieldLabel()->UTF8String(), "Save As:");
  EXPECT_STREQ(save->nameFieldStringValue()->UTF8String(), "");
  EXPECT_TRUE(save->canCreateDirectories());
  EXPECT_FALSE(open->canCreateDirectories());
  EXPECT_TRUE(open->canChooseFiles());
  EXPECT_FALSE(open->canChooseDirectories());
  EXPECT_FALSE(open->allowsMultipleSelection());
  // An open panel starts with no type filter: the list is empty and other types are not allowed.
  EXPECT_TRUE(open->allowsOtherFileTypes() == NO && open->allowedFileTypes().empty());
  EXPECT_EQ(save->directoryURL(), nullptr);
  EXPECT_EQ(save->URL(), nullptr);
  EXPECT_TRUE(open->URLs().empty());
  EXPECT_FALSE(save->isPanelOpen());
  // Panels are windows, not shown until run, and not released by close().
  EXPECT_FALSE(save->isVisible());
  EXPECT_FALSE(save->isReleasedWhenClosed());
}

TEST_F(PanelTest, SettingsAreRecordedForASheetOnTheViewsWindow) {
  NSView* view = nullptr;
  NSWindow* window = MakeBrowserWindow(&view);
  {
    NSPtr<NSOpenPanel> panel = NSOpenPanel::openPanel();
    panel->setTitle("Pick");
    panel->setMessage("Choose pictures");
    panel->setPrompt("Use");
    panel->setCanChooseFiles(NO);
    panel->setCanChooseDirectories(YES);
    panel->setAllowsMultipleSelection(YES);
    panel->setShowsHiddenFiles(YES);
    // The second argument marks the path as a directory; the recorded directory is the path as
    // given, with no trailing slash added.
    panel->setDirectoryURL(NSURL::fileURLWithPath("/tmp/start dir", YES).get());
    // The leading separator yields an empty first component, and the record keeps it as "", so
    // types are stored as given without empty entries being dropped.
    NSPtr<NSString> types = NSString::stringWithUTF8String(";png;jpg");
    panel->setAllowedFileTypes(types->componentsSeparatedByString(";"));
    panel->beginSheetModalForWindow(view->window(), [](NSModalResponse) {});
    EXPECT_TRUE(panel->isPanelOpen());
    EXPECT_EQ(window->attachedSheet(), panel.get());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isKeyWindow());
  }

  // OpenPanels returns copies of the records of panels not yet completed, in the order the panels
  // were begun.
  std::vector<PanelRecord> open = OpenPanels();
  ASSERT_EQ(open.size(), 1u);
  const PanelRecord& r = open[0];
  EXPECT_TRUE(r.isOpenPanel);
  EXPECT_EQ(r.run, PanelRun::Sheet);
  EXPECT_EQ(r.window, window);
  EXPECT_TRUE(r.attached);
  EXPECT_EQ(r.title, "Pick");
  EXPECT_EQ(r.message, "Choose pictures");
  EXPECT_EQ(r.prompt, "Use");
  EXPECT_EQ(r.directory, "/tmp/start dir");
  EXPECT_EQ(r.allowedFileTypes, (std::vector<std::string>{"", "png", "jpg"}));
  EXPECT_FALSE(r.canChooseFiles);
  EXPECT_TRUE(r.canChooseDirectories);
  EXPECT_TRUE(r.allowsMultipleSelection);
  EXPECT_TRUE(r.showsHiddenFiles);
  // resolvesAliases was never set, so true here is its default.
  EXPECT_TRUE(r.resolvesAliases);
  EXPECT_FALSE(r.canCreateDirectories);
  EXPECT_FALSE(r.completed);

  ASSERT_EQ(PanelHistory().size(), 1u);
  EXPECT_EQ(PanelHistory()[0].allowedFileTypes, r.allowedFileTypes);
  // Index 0 cancels the only open panel; closing the window after that leaves nothing open for
  // TearDown to report.
  EXPECT_TRUE(CompletePanel(0, NSModalResponseCancel));
  window->close();
}

TEST_F(PanelTest, OKChoosesThePathEndsTheSheetThenRunsTheHandler) {
  std::vector<std::string> log;
  // Recorder comes from the fixture and logs the window's events with the prefix "window", as the
  // expected log below shows.
  Recorder rec(&log);
  NSView* view = nullptr;
  NSWindow* window = MakeBrowserWindow(&view);
  rec.watch(window, "window");

  NSPtr<NSSavePanel> panel = NSSavePanel::savePanel();
  panel->setNameFieldStringValue("report.txt");
  int calls = 0;
  // The handler captures a copy of the NSPtr, so the closure keeps the panel alive.
  panel->beginSheetModalForWindow(window, [&, p = panel](NSModalResponse response) {
    ++calls;
    log.push_back("handler:" + std::to_string(response));
    // By now the sheet has gone and the choice is readable.
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(p->isVisible());
    ASSERT_NE(p->URL(), nullptr);
    EXPECT_EQ(p->URL()->path(), "/home/u/Documents/final.txt");
  });
  ASSERT_EQ(OpenPanels().size(), 1u);
  EXPECT_EQ(OpenPanels()[0].nameFieldStringValue, "report.txt");
  EXPECT_TRUE(OpenPanels()[0].canCreateDirectories);
  // Clearing here drops what showing the window and beginning the sheet logged, so the check below
  // sees only what completion does.
  log.clear();

  EXPECT_TRUE(CompletePanel(panel.get(), NSModalResponseOK, {"/home/u/Documents/final.txt"}));
  EXPECT_EQ(calls, 1);
  // The order is fixed: becomeKey and endSheet come before the handler, so a handler already finds
  // the window key and without a sheet.
  EXPECT_EQ(log, (std::vector<std::string>{"window:becomeKey", "window:endSheet", "handler:1"}));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_TRUE(OpenPanels().empty());
  EXPECT_FALSE(panel->isPanelOpen());
  // The panel now opens where the user chose, with the name typed.
  EXPECT_STREQ(panel->nameFieldStringValue()->UTF8String(), "final.txt");
  EXPECT_EQ(panel->directoryURL()->path(), "/home/u/Documents");

  std::vector<PanelRecord> history = PanelHistory();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].completed);
  EXPECT_EQ(history[0].response, NSModalResponseOK);
  EXPECT_EQ(history[0].paths, (std::vector<std::string>{"/home/u/Documents/final.txt"}));
  EXPECT_EQ(history[0].nameFieldStringValue, "report.txt");  // as begun

  // Completed once: a second completion is refused and runs nothing.
  EXPECT_FALSE(CompletePanel(panel.get(), NSModalResponseOK, {"/x"}));
  EXPECT_EQ(calls, 1);
  window->close();
}

TEST_F(PanelTest, CancelChoosesNothing) {
  NSPtr<NSOpenPanel> panel = NSOpenPanel::openPanel();
  std::vector<NSModalResponse> responses;
  // beginWithCompletionHandler runs the panel as a window of its own rather than as a sheet, so
  // its record has no window.
  panel->beginWithCompletionHandler([&](NSModalResponse r) { responses.push_back(r); });
  ASSERT_EQ(OpenPanels().size(), 1u);
  EXPECT_EQ(OpenPanels()[0].run, PanelRun::Window);
  EXPECT_EQ(OpenPanels()[0].window, nullptr);
  EXPECT_TRUE(panel->isVisible());

  // Paths passed with Cancel are dropped: neither the panel's URLs nor the history record keep
  // them.
  EXPECT_TRUE(CompletePanel(0, NSModalResponseCancel, {"/ignored"}));
  EXPECT_EQ(responses, (std::vector<NSModalResponse>{NSModalResponseCancel}));
  EXPECT_TRUE(panel->URLs().empty());
  EXPECT_EQ(panel->URL(), nullptr);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(PanelHistory().back().paths.empty());
}

TEST_F(PanelTest, MultipleSelectionKeepsTheOrderAndSingleSelectionTakesOne) {
  NSPtr<NSOpenPanel> many = NSOpenPanel::openPanel();
  many->setAllowsMultipleSelection(YES);
  std::vector<std::string> got;
  // OK keeps the paths in the order given rather than sorting them, and URL() then returns the
  // first of them.
  many->beginWithCompletionHandler([&, p = many](NSModalResponse) { got = Paths(p->URLs()); });
  EXPECT_TRUE(
      CompletePanel(many.get(), NSModalResponseOK, {"/c/3.png", "/a/1.png", "/b/2 two.png"}));
  EXPECT_EQ(got, (std::vector<std::string>{"/c/3.png", "/a/1.png", "/b/2 two.png"}));
  EXPECT_EQ(many->URL()->path(), "/c/3.png");

  NSPtr<NSOpenPanel> one = NSOpenPanel::openPanel();
  int calls = 0;
  one->beginWithCompletionHandler([&](NSModalResponse) { ++calls; });
  // Two paths for a panel without multiple selection are refused: CompletePanel returns false, the
  // handler doesn't run, and the panel stays open for a valid completion.
  EXPECT_FALSE(CompletePanel(one.get(), NSModalResponseOK, {"/a", "/b"}));
  EXPECT_TRUE(one->isPanelOpen());
  EXPECT_TRUE(CompletePanel(one.get(), NSModalResponseOK, {"/a"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Paths(one->URLs()), (std::vector<std::string>{"/a"}));

  // OK with nothing chosen is allowed: a page must cope with it.
  NSPtr<NSOpenPanel> none = NSOpenPanel::openPanel();
  none->beginWithCompletionHandler([](NSModalResponse) {});
  EXPECT_TRUE(CompletePanel(none.get(), NSModalResponseOK, {}));
  EXPECT_TRUE(none->URLs().empty());
}

TEST_F(PanelTest, RefusedCompletionsLeaveThePanelOpen) {
  NSPtr<NSSavePanel> save = NSSavePanel::savePanel();
  int calls = 0;
  save->beginWithCompletionHandler([&](NSModalResponse) { ++calls; });
  NSPtr<NSSavePanel> idle = NSSavePanel::savePanel();

  // Each case must be refused, with no handler call and the single open panel still open; the loop
  // checks all three conditions after each attempt.
  struct Case {
    const char* what;
    std::function<BOOL()> complete;
  } cases[] = {
      {"two paths for a save panel",
       [&] {
         return CompletePanel(save.get(), NSModalResponseOK, {"/a", "/b"});
       }},
      {"an empty path", [&] { return CompletePanel(save.get(), NSModalResponseOK, {""}); }},
      {"a panel never begun", [&] { return CompletePanel(idle.get(), NSModalResponseOK, {"/a"}); }},
      {"a nil panel", [&] { return CompletePanel(nullptr, NSModalResponseOK, {"/a"}); }},
      {"an index past the end", [&] { return CompletePanel(1, NSModalResponseOK, {"/a"}); }},
      {"a negative index", [&] { return CompletePanel(-1, NSModalResponseOK, {"/a"}); }},
  };
  // idle was never begun, so it has no record to complete, and index 1 lies past the one open
  // panel.
  for (const Case& c : cases) {
    EXPECT_FALSE(c.complete()) << c.what;
    EXPECT_EQ(calls, 0) << c.what;
    EXPECT_EQ(OpenPanels().size(), 1u) << c.what;
  }
  // cancel() ends the panel as its button would, running the handler, which is how this test
  // leaves no panel open.
  save->cancel(nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(PanelTest, RunModalAnswersWithTheQueuedResponseAtOnce) {
  // Two responses are queued, one for each runModal below that finds one; they are taken in the
  // order queued.
  macos_test::QueueModalResponse(NSModalResponseOK, {"/q/one.txt", "/q/two.txt"});
  macos_test::QueueModalResponse(NSModalResponseOK, {"/q/one.txt", "/q/two.txt"});
  EXPECT_EQ(macos_test::QueuedModalResponseCount(), 2u);

  NSPtr<NSOpenPanel> many = NSOpenPanel::openPanel();
  many->setAllowsMultipleSelection(YES);
  // runModal takes the first queued response at once with no driver, and with multiple selection
  // it keeps both paths.
  EXPECT_EQ(many->runModal(), NSModalResponseOK);
  EXPECT_EQ(Paths(many->URLs()), (std::vector<std::string>{"/q/one.txt", "/q/two.txt"}));

  NSPtr<NSSavePanel> save = NSSavePanel::savePanel();
  EXPECT_EQ(save->runModal(), NSModalResponseOK);
  EXPECT_EQ(save->URL()->path(), "/q/one.txt");  // a save panel takes the first

  // Nothing queued: cancelled rather than waiting.
  EXPECT_EQ(save->runModal(), NSModalResponseCancel);
  EXPECT_EQ(save->URL(), nullptr);
  EXPECT_EQ(macos_test::QueuedModalResponseCount(), 0u);

  // Modal runs never appear among the open panels; each one appears only in the history, already
  // completed.
  EXPECT_TRUE(OpenPanels().empty());
  std::vector<PanelRecord> history = PanelHistory();
  ASSERT_EQ(history.size(), 3u);
  for (const PanelRecord& r : history) {
    EXPECT_EQ(r.run, PanelRun::Modal);
    EXPECT_TRUE(r.completed);
  }
  EXPECT_EQ(history[2].response, NSModalResponseCancel);

  macos_test::QueueModalResponse(NSModalResponseOK, {"/left/over"});
  // ResetAll empties the response queue and the history as well.
  macos_test::ResetAll();
  EXPECT_EQ(macos_test::QueuedModalResponseCount(), 0u);
  EXPECT_TRUE(PanelHistory().empty());
}

TEST_F(PanelTest, PanelOutlivesTheCallersReferenceUntilCompleted) {
  long before = macos_test::LiveObjectCount();
  NSSavePanel* raw = nullptr;
  bool handled = false;
  {
    NSPtr<NSSavePanel> panel = NSSavePanel::savePanel();
    raw = panel.get();
    // The handler keeps the panel, as a shell's handler often does: the
    // layer must break the cycle once the handler has run.
    panel->beginWithCompletionHandler([&handled, panel](NSModalResponse) {
      handled = true;
      EXPECT_FALSE(panel->isPanelOpen());
    });
  }
  // The caller's NSPtr is gone, yet the panel is still recorded and open; the layer and the
  // handler's captured copy both hold it, so more objects are alive than at the start.
  ASSERT_EQ(OpenPanels().size(), 1u);
  EXPECT_EQ(OpenPanels()[0].panel, raw);
  EXPECT_TRUE(raw->isPanelOpen());
  EXPECT_GT(macos_test::LiveObjectCount(), before);

  // Once the handler has run, the live count returns to the baseline and no window remains, so
  // both the layer's hold and the handler's captured copy must be released after completion.
  EXPECT_TRUE(CompletePanel(raw, NSModalResponseOK, {"/x.txt"}));
  EXPECT_TRUE(handled);
  EXPECT_EQ(macos_test::LiveObjectCount(), before);
  EXPECT_TRUE(NSApp->windows().empty());
}

TEST_F(PanelTest, AWindowThatEndsFirstLeavesThePanelCompletable) {
  NSView* view = nullptr;
  NSWindow* window = MakeBrowserWindow(&view);
  NSModalResponse got = -7;
  std::vector<std::string> paths;
  {
    NSPtr<NSOpenPanel> panel = NSOpenPanel::openPanel();
    panel->beginSheetModalForWindow(view->window(), [&, p = panel](NSModalResponse r) {
      got = r;
      paths = Paths(p->URLs());
    });
  }
  window->close();  // the last reference: the window ends with its sheet up
  EXPECT_TRUE(NSApp->windows().size() == 1u) << "only the panel remains";

  // The record stays a sheet, but with its window gone it has no window, is no longer attached,
  // and the panel has no sheet parent.
  std::vector<PanelRecord> open = OpenPanels();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].run, PanelRun::Sheet);
  EXPECT_EQ(open[0].window, nullptr);
  EXPECT_FALSE(open[0].attached);
  EXPECT_EQ(open[0].panel->sheetParent(), nullptr);

  // Completion still works after the window ends, and it runs the handler with the chosen path.
  EXPECT_TRUE(CompletePanel(0, NSModalResponseOK, {"/after/close.txt"}));
  EXPECT_EQ(got, NSModalResponseOK);
  EXPECT_EQ(paths, (std::vector<std::string>{"/after/close.txt"}));
}

TEST_F(PanelTest, AClosedWindowStillHeldKeepsItsSheetUntilCompleted) {
  NSView* view = nullptr;
  NSWindow* window = MakeBrowserWindow(&view);
  window->retain();  // somebody else's reference outlives close()
  NSPtr<NSSavePanel> panel = NSSavePanel::savePanel();
  int calls = 0;
  panel->beginSheetModalForWindow(window, [&](NSModalResponse) { ++calls; });
  // The extra retain above keeps the window alive through close(), so the sheet stays attached
  // until the panel is completed.
  window->close();
  EXPECT_EQ(window->attachedSheet(), panel.get());
  EXPECT_TRUE(OpenPanels()[0].attached);
  EXPECT_TRUE(CompletePanel(panel.get(), NSModalResponseCancel));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(window->attachedSheet(), nullptr);
  // Balances the retain at the top of the test and ends the window.
  window->release();
}

TEST_F(PanelTest, SheetsOnOneWindowComeDownInTurn) {
  NSView* view = nullptr;
  NSWindow* window = MakeBrowserWindow(&view);
  std::vector<std::string> order;
  NSPtr<NSOpenPanel> first = NSOpenPanel::openPanel();
  NSPtr<NSSavePanel> second = NSSavePanel::savePanel();
  NSPtr<NSSavePanel> third = NSSavePanel::savePanel();
  // first's handler begins third while second is already waiting, so third queues behind second
  // and second attaches next.
  first->beginSheetModalForWindow(window, [&](NSModalResponse) {
    order.push_back("first");
    // Begun from a handler: it queues behind the one already waiting.
    third->beginSheetModalForWindow(window, [&](NSModalResponse) { order.push_back("third"); });
    EXPECT_EQ(window->attachedSheet(), second.get());
  });
  second->beginSheetModalForWindow(window, [&](NSModalResponse) { order.push_back("second"); });
  // Only the first sheet begun attaches; second waits unattached and hidden, but is recorded with
  // its window.
  EXPECT_EQ(window->attachedSheet(), first.get());
  ASSERT_EQ(OpenPanels().size(), 2u);
  EXPECT_TRUE(OpenPanels()[0].attached);
  EXPECT_FALSE(OpenPanels()[1].attached);
  EXPECT_EQ(OpenPanels()[1].window, window);
  EXPECT_FALSE(second->isVisible());

  // Beginning an open panel again changes nothing.
  second->beginSheetModalForWindow(window, [&](NSModalResponse) { order.push_back("again"); });
  EXPECT_EQ(OpenPanels().size(), 2u);

  // Cancelling first runs its handler, which begins third; second now attaches, and second and
  // third are the two panels still open.
  EXPECT_TRUE(CompletePanel(first.get(), NSModalResponseCancel));
  EXPECT_EQ(window->attachedSheet(), second.get());
  EXPECT_EQ(OpenPanels().size(), 2u);
  // A waiting panel may be completed before its turn.
  EXPECT_TRUE(CompletePanel(third.get(), NSModalResponseCancel));
  EXPECT_EQ(window->attachedSheet(), second.get());
  // Index 0 is now second, the only panel left open; the handlers ran as first, third, second
  // because third was completed before second's turn.
  EXPECT_TRUE(CompletePanel(0, NSModalResponseCancel));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third", "second"}));
  EXPECT_EQ(window->attachedSheet(), nullptr);
  window->close();
}

TEST_F(PanelTest, ButtonsAndEndingTheSheetFromOutside) {
  NSView* view = nullptr;
  NSWindow* window = MakeBrowserWindow(&view);

  // ok() on a save panel: the name field in the folder shown.
  NSPtr<NSSavePanel> save = NSSavePanel::savePanel();
  save->setDirectoryURL(NSURL::fileURLWithPath("/srv/out", YES).get());
  save->setNameFieldStringValue("a b.txt");
  NSModalResponse saved = -7;
  save->beginSheetModalForWindow(window, [&](NSModalResponse r) { saved = r; });
  // ok() completes with OK, and the URL is the directory joined by a slash to the name field.
  save->ok(nullptr);
  EXPECT_EQ(saved, NSModalResponseOK);
  EXPECT_EQ(save->URL()->path(), "/srv/out/a b.txt");

  // ok() on a folder panel with nothing selected: the folder it shows.
  NSPtr<NSOpenPanel> folder = NSOpenPanel::openPanel();
  folder->setCanChooseFiles(NO);
  folder->setCanChooseDirectories(YES);
  folder->setDirectoryURL(NSURL::fileURLWithPath("/srv/start", YES).get());
  folder->beginSheetModalForWindow(window, [](NSModalResponse) {});
  // An open panel that can choose only folders, with nothing chosen, takes the directory it shows
  // as its single URL.
  folder->ok(nullptr);
  EXPECT_EQ(Paths(folder->URLs()), (std::vector<std::string>{"/srv/start"}));

  // The window's own endSheet completes the panel with that code.
  NSPtr<NSOpenPanel> ended = NSOpenPanel::openPanel();
  NSModalResponse code = -7;
  ended->beginSheetModalForWindow(window, [&](NSModalResponse r) { code = r; });
  // endSheet from the window completes the panel with the given code and no paths, and runs the
  // handler.
  window->endSheet(ended.get(), NSModalResponseStop);
  EXPECT_EQ(code, NSModalResponseStop);
  EXPECT_FALSE(ended->isPanelOpen());
  EXPECT_TRUE(ended->URLs().empty());

  // A sheet asked for on no window runs on its own.
  NSPtr<NSSavePanel> lone = NSSavePanel::savePanel();
  // With a nil window the panel runs as a window of its own; it is OpenPanels()[0] because every
  // other panel has been completed.
  lone->beginSheetModalForWindow(nullptr, [](NSModalResponse) {});
  EXPECT_EQ(OpenPanels()[0].run, PanelRun::Window);
  EXPECT_TRUE(lone->isVisible());
  lone->cancel(nullptr);
  lone->cancel(nullptr);  // not open any more: nothing
  EXPECT_FALSE(lone->isVisible());
  window->close();
}

TEST_F(PanelTest, AHandlerMayRunThePanelAgain) {
  NSPtr<NSOpenPanel> panel = NSOpenPanel::openPanel();
  std::vector<NSModalResponse> seen;
  // The handler begins the same panel again only on its first call, so the second completion ends
  // it for good; checking seen's size is what stops the loop.
  std::function<void(NSModalResponse)> again = [&](NSModalResponse r) {
    seen.push_back(r);
    if (seen.size() == 1) panel->beginWithCompletionHandler(again);
  };
  panel->beginWithCompletionHandler(again);
  // Completing the first run calls the handler, which begins a new run before CompletePanel
  // returns, so one panel is open again.
  EXPECT_TRUE(CompletePanel(0, NSModalResponseCancel));
  ASSERT_EQ(OpenPanels().size(), 1u);
  EXPECT_TRUE(CompletePanel(0, NSModalResponseOK, {"/z"}));
  EXPECT_EQ(seen, (std::vector<NSModalResponse>{NSModalResponseCancel, NSModalResponseOK}));
  // Each run of the same panel is a separate history record.
  EXPECT_EQ(PanelHistory().size(), 2u);
}

}  // namespace
