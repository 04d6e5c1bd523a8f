/*
 * Runs a page in a renderer under a steady load and samples that renderer's resident size every
 * second. Every 15 s, and at the end, it prints the size with the page's counts, the renderer's
 * CPU time and this process's resident size. The page is loaded through BenchShell and logs
 * "ready"; once bench.run is injected, it logs "count <sent> <heard>" each second. Observe parses
 * those console lines into g_page, the state shared with the waiting loop. At the end, the largest
 * size from 45 s on is checked against the 45 s size plus 10% plus 8 MB.
 */
#include "renderer_size_bench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "CefClient.h"
#include "bench_shell.h"
#include "browser/WindowFeature.h"
#include "engine/cef_engine.h"
#include "include/cef_frame.h"

namespace bench {

namespace {

// bench.run(load, perSecond, sameText): perSecond times a second, one unit
// of |load| with a text that differs from one to the next unless sameText,
// keeping nothing; "count <done> <heard>" every second. "messages": a window
// message to itself (heard when it comes back); "eval" and "function": a
// snippet compiled by eval or new Function and run (heard when it answers
// right).
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><title>renderer size benchmark</title></head><body>
<script>
var bench = (function () {
  var sent = 0, heard = 0;
  document.addEventListener("OnNotifyWindowsMsg", function (e) {
    if (e.detail && e.detail.n >= 0) ++heard;
  });
  var units = {
    messages: function (n, same) {
      var message = same ? {n: 0, text: "a window message"}
                         : {n: n, at: Date.now(), text: "a window message"};
      Pontis.JSCommond("Window", "sendWindowsMsg", JSON.stringify(message));
    },
    eval: function (n, same) {
      var k = same ? 0 : n;
      if (eval("(function (a) { return a + " + k + " + 'a compiled snippet'.length; })(1)") ===
          k + 19) ++heard;
    },
    "function": function (n, same) {
      var k = same ? 0 : n;
      if (new Function("a", "return a + " + k + " + 'a compiled snippet'.length;")(1) === k + 19)
        ++heard;
    }
  };
  return {
    run: function (load, perSecond, same) {
      var unit = units[load], start = Date.now();
      setInterval(function () {
        var due = Math.floor((Date.now() - start) * perSecond / 1000);
        for (; sent < due; ++sent) unit(sent, same);
      }, 5);
      setInterval(function () { console.log("count " + sent + " " + heard); }, 1000);
    }
  };
})();
console.log("ready");
</script>
</body></html>
)HTML";

// The key of the page's units that bench.run is given; any load not listed falls back to
// "messages".
const char* LoadName(RendererLoad load) {
  switch (load) {
    case RendererLoad::kEval: return "eval";
    case RendererLoad::kNewFunction: return "function";
    case RendererLoad::kWindowMessages: break;
  }
  return "messages";
}

const char* LoadText(RendererLoad load) {
  switch (load) {
    case RendererLoad::kEval: return "snippets run through eval";
    case RendererLoad::kNewFunction: return "function bodies run through new Function";
    case RendererLoad::kWindowMessages: break;
  }
  return "window messages";
}

struct PageState {
  bool ready = false;
  long sent = 0;
  long heard = 0;
};
PageState g_page;

// Installed as the console observer; every console line of the page passes through here.
void Observe(const cef_engine::ConsoleMessage& m) {
  if (m.message == "ready") {
    g_page.ready = true;
  } else if (m.message.rfind("count ", 0) == 0) {
    // Both counts are overwritten from the latest report.
    std::sscanf(m.message.c_str(), "count %ld %ld", &g_page.sent, &g_page.heard);
  } else {
    std::fprintf(stderr, "  page console: %s\n", m.message.c_str());
  }
}

// VmRSS of |pid| in kB, or -1.
long ResidentKb(int pid) {
  // Reads the number after "VmRSS:", six characters; atol skips the spaces and stops at " kB".
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// CPU time (user and system) |pid| has used, in seconds, or -1.
double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The fields after the command's name, which may hold spaces.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  // substr(end + 2) skips ") ", so the first field read is field 3. utime and stime are fields 14
  // and 15, in clock ticks: 250 ticks at 100 a second give 2.5 s. An unreadable file leaves no ')'
  // and gives -1.
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

bool RunRendererSizeBench(const RendererSizeOptions& options) {
  // Reset so a second run in the same process starts from zero.
  g_page = PageState();
  cef_engine::SetConsoleObserver(&Observe);
  BenchShell shell;
  if (!shell.Start(options.helper, "pontis_renderer_size_bench")) {
    std::printf("  FAILED: %s\n", shell.error().c_str());
    return false;
  }
  pontis::WindowFeature feature;
  feature.width = 800;
  feature.height = 600;
  bool ok = shell.OpenPage(L"renderer-size-bench", feature, "renderer_size.html", kPage);
  // Allows 20 s for the page to log "ready".
  if (ok && !cef_engine::RunUntil([] { return g_page.ready; }, 20000)) ok = false;
  if (!ok) {
    std::printf("  FAILED: %s\n",
                shell.error().empty() ? "the page never started" : shell.error().c_str());
    // The browser registered with the CefClient instance is cleared on failure too.
    pontis::CefClient::GetInstance()->SetCefBrowser(nullptr);
    return false;
  }
  // The pid whose /proc entries are sampled below.
  const int renderer = cef_engine::RendererProcessId(shell.browser()->GetIdentifier());
  std::printf("  renderer pid %d, %d %s a second, %s text, %d s\n", renderer,
              options.perSecond, LoadText(options.load),
              options.sameText ? "the same" : "each of a different", options.seconds);
  std::printf("  %8s %12s %12s %14s %14s %12s\n", "seconds", "done", "heard", "renderer kB",
              "renderer CPU s", "host kB");
  shell.browser()->GetMainFrame()->ExecuteJavaScript(
      std::string("bench.run(\"") + LoadName(options.load) + "\", " +
          std::to_string(options.perSecond) + ", " +
          (options.sameText ? "true" : "false") + ");",
      "", 0);
  std::map<int, long> sizes;
  for (int second = 1; second <= options.seconds; ++second) {
    // A never-true predicate makes this a one-second pause per sample.
    cef_engine::RunUntil([] { return false; }, 1000);
    sizes[second] = ResidentKb(renderer);
    if (second % 15 == 0 || second == options.seconds)
      std::printf("  %8d %12ld %12ld %14ld %14.1f %12ld\n", second, g_page.sent, g_page.heard,
                  sizes[second], CpuSeconds(renderer), ResidentKb(getpid()));
    // Flushed every second, including seconds that print no row.
    std::fflush(stdout);
  }
  // Needs at least 45 s, since the size at 45 s is the reference. A base of 200,000 kB gives a
  // bound of 200,000 + 20,000 + 8,192 = 228,192 kB.
  if (options.seconds >= 45) {
    const long base = sizes[45];
    long most = 0;
    for (int second = 45; second <= options.seconds; ++second) most = std::max(most, sizes[second]);
    const long bound = base + base / 10 + 8 * 1024;
    std::printf("  after 45 s: %ld kB; most since (sampled every second): %ld kB; bound (+10%% +8 MB): "
                "%ld kB: %s\n",
                base, most, bound, most <= bound ? "within" : "OVER");
  }
  pontis::CefClient::GetInstance()->SetCefBrowser(nullptr);
  shell.Stop();
  return true;
}

}  // namespace bench
