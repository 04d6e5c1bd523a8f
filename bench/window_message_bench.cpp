/*
 * Streams window messages from a page to itself at a fixed rate and samples the renderer's
 * resident size every second to see whether it keeps growing. The page reports its sent and heard
 * counts on the console, which Observe parses into the global g_page. RunWindowMessageBench resets
 * that state, starts the shell, opens the page, waits for ready, starts bench.run and then spins
 * the message loop one second at a time, printing every fifteenth second and the last. When the
 * run lasts at least 45 seconds, the last size is compared with the 45-second size plus ten
 * percent and 8 MB.
 */
#include "window_message_bench.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "CefClient.h"
#include "bench_shell.h"
#include "browser/WindowFeature.h"
#include "engine/cef_engine.h"
#include "include/cef_frame.h"

namespace bench {

namespace {

// bench.run(perSecond, sameText): sends itself perSecond window messages a
// second (a JSON text that differs from message to message unless
// sameText), counts those it hears and keeps nothing; "count <sent>
// <heard>" every second.
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><title>window message benchmark</title></head><body>
<script>
var bench = (function () {
  var sent = 0, heard = 0;
  document.addEventListener("OnNotifyWindowsMsg", function (e) {
    if (e.detail && e.detail.n >= 0) ++heard;
  });
  return {
    run: function (perSecond, sameText) {
      var start = Date.now();
      setInterval(function () {
        var due = Math.floor((Date.now() - start) * perSecond / 1000);
        for (; sent < due; ++sent) {
          var message = sameText ? {n: 0, text: "a window message"}
                                 : {n: sent, at: Date.now(), text: "a window message"};
          Pontis.JSCommond("Window", "sendWindowsMsg", JSON.stringify(message));
        }
      }, 5);
      setInterval(function () { console.log("count " + sent + " " + heard); }, 1000);
    }
  };
})();
console.log("ready");
</script>
</body></html>
)HTML";

// Latest counts the page reported, cumulative since bench.run began.
struct PageState {
  bool ready = false;
  long sent = 0;
  long heard = 0;
};
PageState g_page;

void Observe(const cef_engine::ConsoleMessage& m) {
  if (m.message == "ready") {
    g_page.ready = true;
  } else if (m.message.rfind("count ", 0) == 0) {
    // The page prints cumulative totals, so each line simply overwrites the previous values.
    std::sscanf(m.message.c_str(), "count %ld %ld", &g_page.sent, &g_page.heard);
  } else {
    std::fprintf(stderr, "  page console: %s\n", m.message.c_str());
  }
}

// VmRSS of |pid| in kB, or -1.
long ResidentKb(int pid) {
  // atol skips the spaces after the prefix and stops at the unit; a missing process or line leaves
  // -1.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

bool RunWindowMessageBench(const WindowMessageOptions& options) {
  // Reset so a previous run's ready flag or counts cannot carry over.
  g_page = PageState();
  cef_engine::SetConsoleObserver(&Observe);
  BenchShell shell;
  if (!shell.Start(options.helper, "pontis_window_message_bench")) {
    std::printf("  FAILED: %s\n", shell.error().c_str());
    return false;
  }
  pontis::WindowFeature feature;
  feature.width = 800;
  feature.height = 600;
  bool ok = shell.OpenPage(L"window-message-bench", feature, "window_messages.html", kPage);
  if (ok && !cef_engine::RunUntil([] { return g_page.ready; }, 20000)) ok = false;
  if (!ok) {
    std::printf("  FAILED: %s\n",
                shell.error().empty() ? "the page never started" : shell.error().c_str());
    pontis::CefClient::GetInstance()->SetCefBrowser(nullptr);
    return false;
  }
  // The renderer whose resident size is sampled each second.
  const int renderer = cef_engine::RendererProcessId(shell.browser()->GetIdentifier());
  std::printf("  renderer pid %d, %d messages a second of %s text, %d s\n", renderer,
              options.perSecond, options.sameText ? "the same" : "a different", options.seconds);
  std::printf("  %8s %12s %12s %14s %12s\n", "seconds", "sent", "heard", "renderer kB",
              "host kB");
  shell.browser()->GetMainFrame()->ExecuteJavaScript(
      "bench.run(" + std::to_string(options.perSecond) + ", " +
          (options.sameText ? "true" : "false") + ");",
      "", 0);
  // Resident size per second, kept so the 45-second size can be compared with the last.
  std::map<int, long> sizes;
  for (int second = 1; second <= options.seconds; ++second) {
    // A condition that is never true makes RunUntil spin the loop for the full second.
    cef_engine::RunUntil([] { return false; }, 1000);
    sizes[second] = ResidentKb(renderer);
    // Prints every fifteenth second and the last one; the host's own size is read only then.
    if (second % 15 == 0 || second == options.seconds)
      std::printf("  %8d %12ld %12ld %14ld %12ld\n", second, g_page.sent, g_page.heard,
                  sizes[second], ResidentKb(getpid()));
    std::fflush(stdout);
  }
  if (options.seconds >= 45) {
    const long base = sizes[45];
    const long last = sizes[options.seconds];
    // For example 200000 kB at 45 s gives a bound of 200000 + 20000 + 8192 = 228192 kB.
    const long bound = base + base / 10 + 8 * 1024;
    std::printf("  after %d s: %ld kB; after 45 s: %ld kB; bound (+10%% +8 MB): %ld kB: %s\n",
                options.seconds, last, base, bound, last <= bound ? "within" : "OVER");
  }
  pontis::CefClient::GetInstance()->SetCefBrowser(nullptr);
  shell.Stop();
  return true;
}

}  // namespace bench
