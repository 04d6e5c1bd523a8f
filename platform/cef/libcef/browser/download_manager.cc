#include "libcef/browser/download_manager.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_download_handler.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"
#include "libcef/common/curl_options.h"
#include "libcef/common/worker_registry.h"

namespace cef_runtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutSeconds = 30;
constexpr char kFallbackName[] = "download";

// Progress is reported at most this often while bytes arrive; a pause in
// the transfer is reported when libcurl next looks in (about once a
// second).
constexpr auto kUpdateInterval = std::chrono::milliseconds(250);

enum class Decision { kWaiting, kContinue, kCancel };

struct DownloadState {
  std::mutex mutex;
  std::condition_variable changed;
  cef_engine::Download plan;
  cef_engine::DownloadResult result;
  CefRefPtr<BrowserHostImpl> browser;
  int browser_id = 0;
  std::string url;  // where the data comes from (after redirects)
  std::string suggested_name;
  std::string mime_type;
  int64_t total = 0;  // 0 while unknown
  int64_t received = 0;
  int64_t speed = 0;  // bytes per second
  Clock::time_point started = Clock::now();
  bool in_progress = true;
  bool complete = false;
  bool canceled = false;
  bool paused = false;
  // An update waits on the UI thread: further bytes join it.
  bool update_pending = false;
  Decision decision = Decision::kWaiting;
  std::function<void(cef_engine::DownloadResult)> done;
};

using State = std::shared_ptr<DownloadState>;

// ---- Names ---------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A file name that stays a plain name: without the spaces and control bytes
// around it, control bytes and folder separators ("/", "\") within it
// made "_", and never empty, "." or "..". The checks come after the
// cleaning, so that nothing cleaned away can hide a name they refuse.
std::string SafeName(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || IsControl(text[begin]))) ++begin;
  while (end > begin && (text[end - 1] == ' ' || IsControl(text[end - 1]))) --end;
  std::string name = text.substr(begin, end - begin);
  for (char& c : name) {
    if (c == '/' || c == '\\' || IsControl(static_cast<unsigned char>(c))) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return kFallbackName;
  return name;
}

// The parameters of a Content-Disposition value ("attachment; a=b;
// c=\"d;e\""): names in lower case, quoted values unquoted. The type,
// which has no "=", is passed over.
std::vector<std::pair<std::string, std::string>> DispositionParameters(
    const std::string& value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  for (;;) {
    const size_t equals = value.find_first_of("=;", i);
    if (equals == std::string::npos) break;
    if (value[equals] == ';') {
      i = equals + 1;
      continue;
    }
    std::string name = value.substr(i, equals - i);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = value.find_first_not_of(" \t", equals + 1);
    std::string text;
    if (at != std::string::npos && value[at] == '"') {
      // A quoted string: "\" keeps the character after it.
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        text.push_back(value[at]);
      }
    } else if (at != std::string::npos) {
      text = value.substr(at, value.find(';', at) - at);
    }
    out.emplace_back(std::move(name), std::move(text));
    const size_t next = at == std::string::npos ? at : value.find(';', at);
    if (next == std::string::npos) break;
    i = next + 1;
  }
  return out;
}

// The engine's suggestion: the name the server gives (Content-Disposition,
// "filename*" before "filename"), else the last segment of the URL's path,
// decoded; a plain name in every case.
std::string SuggestedName(const std::string& url, const std::string& disposition) {
  std::string plain, extended;
  for (const auto& parameter : DispositionParameters(disposition)) {
    if (parameter.first == "filename*" && extended.empty()) {
      // charset'language'percent-encoded text
      const size_t quote = parameter.second.find('\'');
      const size_t second = quote == std::string::npos ? quote : parameter.second.find('\'', quote + 1);
      if (second != std::string::npos) extended = PercentDecode(parameter.second.substr(second + 1));
    } else if (parameter.first == "filename" && plain.empty()) {
      plain = parameter.second;
    }
  }
  for (const std::string* given : {&extended, &plain}) {
    const std::string name = SafeName(*given);
    if (name != kFallbackName || *given == kFallbackName) return name;
  }
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  return SafeName(PercentDecode(path.substr(path.rfind('/') + 1)));
}

// ---- The item and the callbacks -------------------------------------------

class DownloadItemImpl : public CefDownloadItem {
 public:
  explicit DownloadItemImpl(State s) : s_(std::move(s)) {}
  bool IsValid() override { return true; }
  bool IsInProgress() override { return Get([](DownloadState& s) { return s.in_progress; }); }
  bool IsComplete() override { return Get([](DownloadState& s) { return s.complete; }); }
  bool IsCanceled() override { return Get([](DownloadState& s) { return s.canceled; }); }
  int64 GetCurrentSpeed() override { return Get([](DownloadState& s) { return s.speed; }); }
  int GetPercentComplete() override {
    return Get([](DownloadState& s) {
      return s.total <= 0 ? -1 : static_cast<int>(s.received * 100 / s.total);
    });
  }
  int64 GetTotalBytes() override { return Get([](DownloadState& s) { return s.total; }); }
  int64 GetReceivedBytes() override { return Get([](DownloadState& s) { return s.received; }); }
  CefTime GetStartTime() override { return CefTime(); }
  CefTime GetEndTime() override { return CefTime(); }
  CefString GetFullPath() override {
    return Get([](DownloadState& s) { return CefString(s.result.full_path); });
  }
  uint32 GetId() override { return Get([](DownloadState& s) { return s.result.id; }); }
  CefString GetURL() override { return Get([](DownloadState& s) { return CefString(s.url); }); }
  CefString GetOriginalUrl() override {
    return Get([](DownloadState& s) {
      return CefString(s.plan.original_url.empty() ? s.plan.url : s.plan.original_url);
    });
  }
  CefString GetSuggestedFileName() override {
    return Get([](DownloadState& s) { return CefString(s.suggested_name); });
  }
  CefString GetContentDisposition() override { return CefString(); }
  CefString GetMimeType() override {
    return Get([](DownloadState& s) { return CefString(s.mime_type); });
  }

 private:
  template <typename F>
  auto Get(F f) -> decltype(f(std::declval<DownloadState&>())) {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return f(*s_);
  }
  State s_;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

void CancelLocked(DownloadState& s) {
  if (s.complete || s.canceled) return;
  s.canceled = true;
  s.in_progress = false;
  s.result.canceled = true;
  if (s.decision == Decision::kWaiting) s.decision = Decision::kCancel;
  s.changed.notify_all();
}

class DownloadItemCallbackImpl : public CefDownloadItemCallback {
 public:
  explicit DownloadItemCallbackImpl(State s) : s_(std::move(s)) {}
  void Cancel() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    CancelLocked(*s_);
  }
  void Pause() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->paused = true;
  }
  void Resume() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->paused = false;
    s_->changed.notify_all();
  }

 private:
  State s_;
  IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

void RunScriptedUpdates(State s);

class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallbackImpl(State s) : s_(std::move(s)) {}
  void Continue(const CefString& download_path, bool show_dialog) override {
    bool scripted = false;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      if (s_->result.continued || s_->decision != Decision::kWaiting) return;
      s_->result.continued = true;
      s_->result.full_path = download_path.ToString();
      s_->result.show_dialog = show_dialog;
      s_->decision = Decision::kContinue;
      scripted = !s_->plan.fetch;
      s_->changed.notify_all();
    }
    if (scripted) {
      State s = s_;
      PostToThread(TID_UI, [s]() { RunScriptedUpdates(s); });
    }
  }

 private:
  State s_;
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

// ---- Running ---------------------------------------------------------------

WorkerRegistry<State>& Downloads() {
  static auto* registry = new WorkerRegistry<State>();
  return *registry;
}

void FinishDownload(State s) {
  std::function<void(cef_engine::DownloadResult)> done;
  cef_engine::DownloadResult result;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    done = std::move(s->done);
    s->done = nullptr;
    result = s->result;
  }
  if (done) done(result);
}

// UI thread: one OnDownloadUpdated. Only the |last| one reports the end;
// a progress update that finds the download ended leaves it to that one. A
// download whose browser has gone is cancelled instead.
void Update(State s, bool last) {
  CefRefPtr<BrowserHostImpl> browser = s->browser;
  if (browser->destroyed()) {
    std::lock_guard<std::mutex> lock(s->mutex);
    CancelLocked(*s);
    return;
  }
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!last) {
      s->update_pending = false;
      if (!s->in_progress) return;
    }
    ++s->result.updates;
  }
  if (!handler) return;
  CefRefPtr<CefDownloadItem> item = new DownloadItemImpl(s);
  CefRefPtr<CefDownloadItemCallback> callback = new DownloadItemCallbackImpl(s);
  handler->OnDownloadUpdated(browser.get(), item, callback);
}

void RunScriptedUpdates(State s) {
  std::vector<int64_t> steps;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    steps = s->plan.progress;
  }
  for (int64_t received : steps) {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->canceled) break;
      s->received = received;
    }
    Update(s, false);
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->in_progress = false;
    // A failed download ends neither complete nor canceled (interrupted).
    if (!s->canceled && !s->plan.fail) {
      s->complete = true;
      s->received = s->total;
    }
  }
  Update(s, true);
  FinishDownload(s);
}

// UI thread: OnBeforeDownload. Without a handler the download ends at once.
void AskClient(State s) {
  CefRefPtr<BrowserHostImpl> browser = s->browser;
  CefRefPtr<CefClient> client = browser->destroyed() ? nullptr : browser->GetClient();
  CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
  if (!handler) {
    bool fetch = false;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      fetch = s->plan.fetch;
      // The transfer waits for a decision; it ends, and finishes, by itself.
      if (fetch) CancelLocked(*s);
    }
    if (!fetch) FinishDownload(s);
    return;
  }
  CefRefPtr<CefDownloadItem> item = new DownloadItemImpl(s);
  CefRefPtr<BeforeDownloadCallbackImpl> callback = new BeforeDownloadCallbackImpl(s);
  std::string suggested;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    suggested = s->suggested_name;
  }
  // The client may continue now or later; a download it never continues
  // never ends.
  handler->OnBeforeDownload(browser.get(), item, suggested, callback.get());
}

// ---- Fetching (worker thread) -------------------------------------------------

class Transfer {
 public:
  explicit Transfer(State s) : s_(std::move(s)) {}
  ~Transfer() {
    if (fd_ >= 0) close(fd_);
  }

  void Run() {
    CURL* curl = curl_easy_init();
    bool ok = false;
    if (curl) {
      std::string url;
      {
        std::lock_guard<std::mutex> lock(s_->mutex);
        url = s_->plan.url;
      }
      SetCommonCurlOptions(curl, url, kConnectTimeoutSeconds);
      SetCurlCallbacks(curl, this);
      curl_ = curl;
      const CURLcode code = curl_easy_perform(curl);
      // An empty body never reached OnData: the client still decides.
      ok = code == CURLE_OK && (started_ || Start());
      curl_ = nullptr;
      curl_easy_cleanup(curl);
    }
    if (fd_ >= 0) {
      if (close(fd_) != 0) ok = false;
      fd_ = -1;
    }
    End(ok);
  }

 private:
  // libcurl calls these (see SetCurlCallbacks).
  template <typename T>
  friend void ::cef_runtime::SetCurlCallbacks(CURL* curl, T* transfer);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const HeadLine line = ReadHeadLine(data, size * count);
    if (line.kind == HeadLine::kStatus) {
      // A new response.
      t->disposition_.clear();
      t->length_ = DeclaredLength();
    } else if (line.kind == HeadLine::kField) {
      if (FieldIs(line.name, "content-disposition")) t->disposition_ = line.value;
      if (FieldIs(line.name, "content-length")) t->length_.Add(line.value);
    } else if (line.kind == HeadLine::kEnd && !t->length_.readable()) {
      // An answer whose end cannot be known is never saved as complete.
      return 0;
    }
    return size * count;
  }

  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    if (!t->started_ && !t->Start()) return 0;
    size_t written = 0;
    while (written < bytes) {
      const ssize_t n = write(t->fd_, data + written, bytes - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // a full disk or the like: the download fails
      written += static_cast<size_t>(n);
    }
    t->Progress(static_cast<int64_t>(bytes));
    return bytes;
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    t->PostUpdateIfDue();
    std::unique_lock<std::mutex> lock(t->s_->mutex);
    // A paused download holds its connection until resumed or cancelled.
    t->s_->changed.wait(lock, [&] { return !t->s_->paused || t->s_->canceled; });
    return t->s_->canceled ? 1 : 0;
  }

  // The response has begun: the client decides where it goes. Answers
  // whether the data is to be written.
  bool Start() {
    started_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return false;
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    char* type = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
    char* effective = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective);
    std::string path;
    {
      std::unique_lock<std::mutex> lock(s_->mutex);
      if (effective) s_->url = effective;
      s_->total = length > 0 ? static_cast<int64_t>(length) : 0;
      if (s_->plan.mime_type.empty() && type) {
        std::string mime = type;
        s_->mime_type = mime.substr(0, mime.find(';'));
      }
      if (s_->plan.suggested_name.empty())
        s_->suggested_name = SuggestedName(s_->url, disposition_);
      State s = s_;
      lock.unlock();
      PostToThread(TID_UI, [s]() { AskClient(s); });
      lock.lock();
      s_->changed.wait(lock, [&] { return s_->decision != Decision::kWaiting; });
      // A cancelled download may have given its name up already (its
      // browser closed, say): it must not create, or truncate, a file that
      // a later download now holds under that name. The file is made under
      // the lock, so that no cancel comes between the check and the open.
      if (s_->decision != Decision::kContinue || s_->canceled) return false;
      path = s_->result.full_path;
      s_->started = Clock::now();
      std::error_code ignored;
      const std::filesystem::path target(path);
      if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ignored);
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd_ < 0) return false;
    created_ = path;
    PostUpdate();
    return true;
  }

  void Progress(int64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->received += bytes;
      const double seconds =
          std::chrono::duration<double>(Clock::now() - s_->started).count();
      if (seconds > 0) s_->speed = static_cast<int64_t>(s_->received / seconds);
    }
    unreported_ = true;
    PostUpdateIfDue();
  }

  void PostUpdateIfDue() {
    if (!unreported_ || Clock::now() - last_post_ < kUpdateInterval) return;
    PostUpdate();
  }

  // One update at a time waits for the UI thread; it reports the bytes as
  // they are when it runs.
  void PostUpdate() {
    last_post_ = Clock::now();
    unreported_ = false;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      if (s_->update_pending) return;
      s_->update_pending = true;
    }
    State s = s_;
    PostToThread(TID_UI, [s]() { Update(s, false); });
  }

  void End(bool ok) {
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->in_progress = false;
      if (ok && !s_->canceled) {
        s_->complete = true;
        if (s_->total <= 0) s_->total = s_->received;
      }
      ok = s_->complete;
    }
    // Nothing half-written stays behind.
    if (!ok && !created_.empty()) unlink(created_.c_str());
    State s = s_;
    PostToThread(TID_UI, [s]() {
      Update(s, true);
      FinishDownload(s);
    });
  }

  State s_;
  CURL* curl_ = nullptr;
  bool started_ = false;
  int fd_ = -1;
  std::string created_;
  std::string disposition_;
  DeclaredLength length_;
  // Worker thread only: when progress was last posted, and whether bytes
  // have come since.
  Clock::time_point last_post_;
  bool unreported_ = false;
};

void StartTransfer(State s) {
  InitCurlOnce();
  Downloads().Start(s, [s]() { Transfer(s).Run(); }, [](const State&) { return true; });
}

}  // namespace

void StartBrowserDownload(CefRefPtr<BrowserHostImpl> browser,
                          const cef_engine::Download& download,
                          std::function<void(cef_engine::DownloadResult)> done) {
  if (!browser) return;
  auto s = std::make_shared<DownloadState>();
  s->plan = download;
  s->browser = browser;
  s->browser_id = browser->id();
  s->url = download.url;
  s->suggested_name = download.suggested_name;
  s->mime_type = download.mime_type;
  s->total = download.fetch ? 0 : download.total_bytes;
  s->done = std::move(done);
  {
    Context& ctx = Context::Get();
    std::lock_guard<std::mutex> lock(ctx.mutex());
    s->result.id = ctx.next_download_id++;
  }
  if (download.fetch) {
    StartTransfer(s);
    return;
  }
  PostToThread(TID_UI, [s]() { AskClient(s); });
}

void CancelBrowserDownloads(int browser_id) {
  Downloads().ForEach([browser_id](const State& s) {
    if (s->browser_id != browser_id) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    CancelLocked(*s);
  });
}

void ShutdownDownloads() {
  Downloads().EndAll([](const State& s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    CancelLocked(*s);
  });
}

}  // namespace cef_runtime
