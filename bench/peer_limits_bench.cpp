// peer_limits_bench: what a peer that misbehaves costs the browser process,
// with renderers in sub-processes of this program (it is its own renderer).
//
//   1. URL requests: a 256 MiB body behind a 200, a 401 (WWW-Authenticate)
//      and a 407 (Proxy-Authenticate) answer from a server on 127.0.0.1; the
//      client counts the bytes and gives no credentials. The growth of the
//      process's peak resident size and of its allocated bytes.
//   2. Downloads: files that hostile servers name (what is saved in the
//      folder), and answers whose length is short or cannot be read
//      (whether a file is left under the final name).
//   3. A page that spins (its renderer reads nothing) while the UI thread
//      sends it 1,024 messages of 256 kB from one task: the growth of the
//      allocated bytes and of the peak resident size, the slowest send, and
//      what is still allocated once the renderer has ended. Then 8 MB sent
//      to another such page, and how long until its renderer is ended.
//   4. 300 browsers opened and closed, ten at a time: open descriptors and
//      threads of the process before and after.
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_download_handler.h"
#include "include/cef_urlrequest.h"
#include "include/wrapper/cef_closure_task.h"
#include "stream_server.h"

namespace {

namespace fs = std::filesystem;
using engine_test::StreamServer;
using Clock = std::chrono::steady_clock;

// Two minutes, passed as the limit to every RunUntil and WaitForLoads call below.
constexpr int kWaitMs = 120000;

// Bytes malloc has handed out and not freed: uordblks counts those in use inside the arenas,
// hblkhd those in blocks mapped on their own, where large buffers such as 1 MiB pieces usually go.
size_t AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
  // Reads line by line for one that starts with "field:". The colon keeps "VmRSS" from matching a
  // longer name. atol skips the spaces and stops at " kB", so "VmHWM:   1234 kB" gives 1234.
  // Returns -1 when the file can't be read or has no such line.
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// The peak resident size starts again from the present one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Counts a directory's entries (directory_iterator leaves out . and ..). For /proc/self/fd and
// /proc/self/task this is the number of open descriptors and threads. It throws if the folder
// can't be opened.
size_t Entries(const char* folder) {
  size_t count = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

// Bytes to MiB, dividing by 1,048,576: 268,435,456 bytes give 256.0.
double Mb(double bytes) { return bytes / (1 << 20); }

// ---- 1. URL requests ------------------------------------------------------

class CountingClient : public CefURLRequestClient {
 public:
  // Sum of the body bytes handed to OnDownloadData, to compare with the 256 MiB the server sends.
  size_t received = 0;
  // Largest AllocatedBytes seen, starting from the baseline the caller sets. It is sampled only
  // inside the data and credential callbacks.
  size_t peak_allocated = 0;
  bool done = false;
  // HTTP status of the final response; it stays 0 when the request completed without a response
  // object.
  int status = 0;
  // Number of GetAuthCredentials calls for this request.
  int asked = 0;
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    // Ends the RunUntil wait in MeasureURLRequests.
    done = true;
    if (request->GetResponse()) status = request->GetResponse()->GetStatus();
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64, int64) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64, int64) override {}
  // Only the length is kept and the bytes are dropped, so the client itself holds none of the
  // body.
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void*, size_t length) override {
    received += length;
    peak_allocated = std::max(peak_allocated, AllocatedBytes());
  }
  bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    ++asked;
    peak_allocated = std::max(peak_allocated, AllocatedBytes());
    // Declines to give credentials; the call has already been counted and memory sampled.
    return false;
  }
  IMPLEMENT_REFCOUNTING(CountingClient);
};

void MeasureURLRequests() {
  std::printf("1. URL requests: a 256 MiB body, no credentials given\n");
  // 256 << 20 is 268,435,456 bytes, advertised in Content-Length and sent as 256 pieces of 1 MiB.
  constexpr size_t kBody = 256u << 20;
  const struct {
    const char* what;
    const char* head;
  } answers[] = {
      {"200", "HTTP/1.1 200 OK\r\n"},
      {"401 WWW-Authenticate", "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"},
      {"407 Proxy-Authenticate", "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"},
  };
  // Each answer gets a fresh server and client, so the counts, the status and the peak start from
  // zero for each one.
  for (const auto& answer : answers) {
    StreamServer server([&](const std::string&, const StreamServer::Write& write) {
      // Writes the head with the full length, then the body. It stops on the first failed write,
      // so a client that closes early also ends the handler.
      if (!write(std::string(answer.head) + "Content-Length: " + std::to_string(kBody) +
                 "\r\nConnection: close\r\n\r\n"))
        return;
      const std::string piece(1 << 20, 'b');
      for (size_t sent = 0; sent < kBody; sent += piece.size())
        if (!write(piece)) return;
    });
    CefRefPtr<CountingClient> client = new CountingClient();
    // The baselines are taken just before the request: allocated bytes, and VmHWM after ResetPeak.
    // The printed growth is therefore what this one request added over the resident size at that
    // moment.
    const size_t before = AllocatedBytes();
    client->peak_allocated = before;
    ResetPeak();
    const long hwm_before = StatusKb("VmHWM");
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(server.Url("/body"));
    // The request is held in url_request until the wait ends. Results arrive through the client's
    // callbacks.
    CefRefPtr<CefURLRequest> url_request = CefURLRequest::Create(request, client.get(), nullptr);
    cef_engine::RunUntil([&] { return client->done; }, kWaitMs);
    // received >> 20 prints whole MiB, rounded down. The VmHWM difference is in kB, so it is
    // divided by 1024.
    std::printf("  %-24s status %d, %zu MiB received, asked %d: peak resident +%.1f MiB, "
                "allocated at most +%.1f MiB\n",
                answer.what, client->status, client->received >> 20, client->asked,
                (StatusKb("VmHWM") - hwm_before) / 1024.0, Mb(client->peak_allocated - before));
  }
}

// ---- 2. Downloads -----------------------------------------------------------

class SavingClient : public CefClient, public CefDownloadHandler {
 public:
  // Directory where downloads are saved. The name the engine suggests is appended after "/" as it
  // stands, so any cleaning of the server's filename is the engine's, and the scan afterwards
  // shows where each file landed.
  std::string folder;
  // Overwritten by each update, so after a Fetch it holds IsComplete from the latest update
  // received.
  bool complete = false;
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                        const CefString& suggested,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    // false asks for no save dialog; the path is used directly.
    callback->Continue(folder + "/" + suggested.ToString(), false);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback>) override {
    complete = item->IsComplete();
  }
  IMPLEMENT_REFCOUNTING(SavingClient);
};

// Starts a download with only the URL set and waits until its completion callback runs. The
// DownloadResult is ignored: callers read the outcome from the folder and from SavingClient.
void Fetch(int browser_id, const std::string& url) {
  cef_engine::Download plan;
  plan.url = url;
  bool done = false;
  cef_engine::StartDownload(browser_id, plan, [&](cef_engine::DownloadResult) { done = true; });
  cef_engine::RunUntil([&] { return done; }, kWaitMs);
}

// Escapes control bytes, DEL and backslash as \xNN, so a name holding a newline prints on one line
// ("a\nb" becomes a\x0ab). Bytes from 0x80 up pass through, which keeps UTF-8 readable. Escaping
// the backslash keeps a literal "\x0a" in a name from looking like an escape.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      // "\xNN" plus the terminator needs 5 bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Creates a browser and waits for LiveBrowserIds to grow. It takes the last id as the new browser
// and returns 0 if the list didn't grow in time.
int OpenBrowser(CefRefPtr<CefClient> client, const std::string& url) {
  const size_t before = cef_engine::LiveBrowserIds().size();
  CefWindowInfo info;
  CefBrowserHost::CreateBrowser(info, client, url, CefBrowserSettings(), nullptr);
  cef_engine::RunUntil([&] { return cef_engine::LiveBrowserIds().size() > before; }, kWaitMs);
  const std::vector<int> ids = cef_engine::LiveBrowserIds();
  if (ids.size() <= before) return 0;
  // Waits for one load (about:blank) before the id is handed back.
  cef_engine::WaitForLoads(ids.back(), 1, kWaitMs);
  return ids.back();
}

// Force-closes every live browser (true skips the page's unload handling), then waits until none
// is left.
void CloseAll() {
  for (int id : cef_engine::LiveBrowserIds())
    if (CefRefPtr<CefBrowser> b = cef_engine::GetBrowser(id)) b->GetHost()->CloseBrowser(true);
  cef_engine::RunUntil([] { return cef_engine::LiveBrowserIds().empty(); }, kWaitMs);
}

void MeasureDownloads() {
  std::printf("2. Downloads from hostile servers\n");
  // mkdtemp replaces XXXXXX in place, which is why a writable buffer (string::data) is passed. On
  // failure it returns null and this section prints nothing more.
  std::string pattern = (fs::temp_directory_path() / "peer-limits-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  CefRefPtr<SavingClient> client = new SavingClient();
  client->folder = pattern + "/downloads";
  const int id = OpenBrowser(client.get(), "about:blank");
  // Each is sent as a Content-Disposition header, picked by the first number in the request path:
  // control characters, "..", a NUL, encoded slashes and backslashes.
  const std::vector<std::string> names = {
      "attachment; filename=plain.txt",
      "attachment; filename*=UTF-8''ctl%0A%0D%1B.txt",
      "attachment; filename*=UTF-8''%2E%2E",
      "attachment; filename*=UTF-8''%2E%2E%0D%0A",
      "attachment; filename*=UTF-8''%00nul.txt",
      "attachment; filename*=UTF-8''..%2F..%2Fup.txt",
      "attachment; filename=\"..\\\\..\\\\back.txt\"",
  };
  StreamServer server([&](const std::string& target, const StreamServer::Write& write) {
    // The path looks like "/3/" or "/2/len/2-len.bin". atoi after the leading slash reads digits
    // up to the next slash, so both give the index, 3 and 2.
    const size_t i = static_cast<size_t>(std::atoi(target.c_str() + 1));
    if (target.find("/len") != std::string::npos) {
      // Each "/len" answer sends a 3-byte body "abc" under one of these headers: a length of 10,
      // more than is sent; a value too large for 64 bits; a non-number; or two lengths that
      // disagree.
      const char* lengths[] = {"Content-Length: 10\r\n",
                               "Content-Length: 99999999999999999999999\r\n",
                               "Content-Length: 3abc\r\n",
                               "Content-Length: 5\r\nContent-Length: 3\r\n"};
      write(std::string("HTTP/1.1 200 OK\r\n") + lengths[i] + "Connection: close\r\n\r\nabc");
      return;
    }
    write(StreamServer::Response(200, "x", "Content-Disposition: " + names[i] + "\r\n"));
  });
  // Fetch waits for each download, so they run one after another.
  for (size_t i = 0; i < names.size(); ++i) Fetch(id, server.Url("/" + std::to_string(i) + "/"));
  std::printf("  %zu names given; in the folder:", names.size());
  size_t outside = 0;
  // The walk starts at the temp root, not the downloads folder, so a file written into the root or
  // anywhere else under it is found. Every file whose parent isn't the downloads folder counts as
  // outside.
  for (const auto& entry : fs::recursive_directory_iterator(pattern)) {
    if (entry.is_directory()) continue;
    if (entry.path().parent_path() != fs::path(client->folder)) ++outside;
    std::printf(" \"%s\"", Printable(entry.path().filename().string()).c_str());
  }
  std::printf("\n  files outside the folder: %zu\n", outside);
  const char* what[] = {"shorter than its length", "length beyond 63 bits", "length \"3abc\"",
                        "lengths 5 and 3"};
  for (int i = 0; i < 4; ++i) {
    // The name is the URL's last segment, so a file saved under it can be checked for afterwards.
    const std::string name = std::to_string(i) + "-len.bin";
    Fetch(id, server.Url("/" + std::to_string(i) + "/len/" + name));
    // complete is the last IsComplete reported, and "file left" checks the final name, not any
    // temporary one.
    std::printf("  body %-24s complete %d, file left %d\n", what[i], client->complete ? 1 : 0,
                fs::exists(client->folder + "/" + name) ? 1 : 0);
  }
  CloseAll();
  std::error_code ignored;
  // The error_code overload keeps a removal failure from throwing.
  fs::remove_all(pattern, ignored);
}

// ---- 3. A renderer that reads nothing ----------------------------------------

class PageClient : public CefClient, public CefRequestHandler {
 public:
  // Termination statuses in order of arrival, stored as ints; empty while the renderer lives.
  std::vector<int> terminations;
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus status) override {
    terminations.push_back(status);
  }
  IMPLEMENT_REFCOUNTING(PageClient);
};

struct Flood {
  // Largest AllocatedBytes seen, after any send.
  size_t peak = 0;
  // Longest single SendProcessMessage call, in microseconds.
  int64_t slowest_us = 0;
};

void SendFlood(CefRefPtr<CefBrowser> browser, int count, Flood* flood) {
  // 256 << 10 is 262,144 bytes, put into every message as argument 0.
  const std::string padding(256 << 10, 'p');
  for (int i = 0; i < count; ++i) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("Flood");
    message->GetArgumentList()->SetString(0, padding);
    // Only the send call is timed, not building the message.
    const auto start = Clock::now();
    browser->SendProcessMessage(PID_RENDERER, message);
    flood->slowest_us = std::max<int64_t>(
        flood->slowest_us,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    // Sampled after each send, so messages held in this process for a renderer that does not read
    // raise the peak.
    flood->peak = std::max(flood->peak, AllocatedBytes());
  }
}

// A task of the UI thread, as a handler would send.
void SendFloodFromTask(CefBrowser* browser, int count, Flood* flood, bool* sent) {
  SendFlood(browser, count, flood);
  *sent = true;
}

void MeasureStalledRenderer() {
  std::printf("3. A renderer that reads nothing\n");
  // What the engine records of the messages sent is not the pipe's doing.
  cef_engine::RecordLimits limits;
  // One entry, restored to the defaults at the end of this function.
  limits.entries = 1;
  cef_engine::SetRecordLimits(limits);
  CefRefPtr<PageClient> client = new PageClient();
  const int id = OpenBrowser(client.get(), "about:blank");
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(id);
  if (!browser) return;
  // An endless loop on the page's script thread, so that renderer stops handling incoming
  // messages.
  browser->GetMainFrame()->ExecuteJavaScript("for (;;) {}", "", 0);
  // Lets pending work run before the baselines are taken.
  cef_engine::RunUntilIdle();
  const size_t before = AllocatedBytes();
  ResetPeak();
  const long hwm_before = StatusKb("VmHWM");
  Flood flood;
  flood.peak = before;
  bool sent = false;
  // All 1,024 sends (256 MiB in total) run inside one UI-thread task, with no loop turn between
  // them. flood and sent are locals read after the wait.
  CefPostTask(TID_UI, CefCreateClosureTask(base::Bind(&SendFloodFromTask, browser.get(), 1024,
                                                      &flood, &sent)));
  cef_engine::RunUntil([&] { return sent; }, kWaitMs);
  std::printf("  1,024 x 256 kB from one UI task: allocated at most +%.1f MiB, peak resident "
              "+%.1f MiB, slowest send %.2f ms\n",
              Mb(flood.peak - before), (StatusKb("VmHWM") - hwm_before) / 1024.0,
              flood.slowest_us / 1000.0);
  // Measures from the end of the flood until the first termination, or until the kWaitMs limit.
  const auto waiting = Clock::now();
  cef_engine::RunUntil([&] { return !client->terminations.empty(); }, kWaitMs);
  // Runs the work the termination queued before reading what is still allocated.
  cef_engine::RunUntilIdle();
  std::printf("  renderer ended: %s (status %d) %.1f s after the last send; then allocated "
              "+%.1f MiB\n",
              client->terminations.empty() ? "no" : "yes",
              client->terminations.empty() ? -1 : client->terminations[0],
              std::chrono::duration<double>(Clock::now() - waiting).count(),
              Mb(static_cast<double>(AllocatedBytes()) - before));
  CloseAll();

  // Below the bound: only the while ends it.
  client->terminations.clear();
  const int second = OpenBrowser(client.get(), "about:blank");
  browser = cef_engine::GetBrowser(second);
  if (!browser) return;
  browser->GetMainFrame()->ExecuteJavaScript("for (;;) {}", "", 0);
  Flood small;
  // 32 × 256 kB is 8 MiB, sent straight from here rather than from a posted task.
  SendFlood(browser, 32, &small);
  const auto start = Clock::now();
  cef_engine::RunUntil([&] { return !client->terminations.empty(); }, kWaitMs);
  std::printf("  8 MB left unread: renderer ended %s, %.1f s after the last send\n",
              client->terminations.empty() ? "no" : "yes",
              std::chrono::duration<double>(Clock::now() - start).count());
  CloseAll();
  // Puts back the default record limits changed at the start.
  cef_engine::SetRecordLimits(cef_engine::RecordLimits());
}

// ---- 4. Browsers opened and closed --------------------------------------------

void MeasureOpenAndClose() {
  std::printf("4. 300 browsers opened and closed, ten at a time\n");
  // A PageClient only so the browsers have a client; its terminations aren't read here.
  CefRefPtr<PageClient> client = new PageClient();
  // The first renderer's start makes what lasts the process's life.
  OpenBrowser(client.get(), "about:blank");
  CloseAll();
  // A predicate that is never true makes RunUntil a one-second pause before the baseline counts
  // are taken.
  cef_engine::RunUntil([] { return false; }, 1000);
  const size_t descriptors = Entries("/proc/self/fd");
  const size_t threads = Entries("/proc/self/task");
  // 30 rounds of 10 make the 300 browsers.
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 10; ++i) OpenBrowser(client.get(), "about:blank");
    CloseAll();
  }
  // The last renderers end on their own time.
  cef_engine::RunUntil(
      [&] {
        return Entries("/proc/self/fd") <= descriptors && Entries("/proc/self/task") <= threads;
      },
      10000);
  std::printf("  descriptors %zu -> %zu, threads %zu -> %zu\n", descriptors,
              Entries("/proc/self/fd"), threads, Entries("/proc/self/task"));
}

}  // namespace

// This program is both the browser process and, started again, its renderers.
int main(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  // Started again as a renderer of the run below.
  const int code = CefExecuteProcess(args, nullptr, nullptr);
  // CefExecuteProcess returns -1 in the browser process and a sub-process's exit code otherwise.
  if (code >= 0) return code;

  CefSettings settings;
  settings.no_sandbox = 1;
  // No handlers or app are passed; the engine starts with its defaults and no sandbox.
  if (!CefInitialize(args, settings, nullptr, nullptr)) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  // Section 3 needs a separate renderer process to stall and see terminated, so in-process
  // renderers end the run.
  if (cef_engine::RenderersInProcess()) {
    std::fprintf(stderr, "renderers run in this process; sub-processes were wanted\n");
    CefShutdown();
    return 1;
  }
  // Line-buffered stdout shows each result as soon as it is printed, even if a later section
  // hangs.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  MeasureURLRequests();
  MeasureDownloads();
  MeasureStalledRenderer();
  MeasureOpenAndClose();
  CefShutdown();
  return 0;
}
