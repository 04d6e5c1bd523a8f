/*
 * Runs CefURLRequest fetches over libcurl on a worker thread and hands their results to the thread
 * that created them. Create copies the CefRequest into a Plan and starts a Transfer through the
 * registry; the Transfer reads the body, performs the request, and leaves heads, data, progress
 * and credential questions in a Shared record under its mutex. Each time it leaves something it
 * posts at most one Pump to the creating thread, which moves what is pending out under the lock
 * and calls the client unlocked, delivering OnRequestComplete at most once. Cancel and shutdown
 * set flags in Shared that both sides check, and the worker blocks on the condition variable while
 * undelivered data is at its cap or a credential question is open.
 */
#include "libcef/common/url_request_impl.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/cef_urlrequest.h"
#include "libcef/common/context.h"
#include "libcef/common/curl_options.h"
#include "libcef/common/request_impl.h"
#include "libcef/common/worker_registry.h"

namespace cef_runtime {

namespace {

// Bytes the worker may have received and the creating thread not yet
// delivered; beyond this the transfer waits.
constexpr size_t kMaxUndelivered = 4u << 20;

// Each Transfer copies these when it is built, so SetURLRequestTimeouts changes only later
// requests; a stall limit of 0 sets no libcurl low-speed limit.
std::atomic<long> g_connect_seconds{30};
std::atomic<long> g_stall_seconds{0};

class URLRequestImpl;

// Bytes go through unsigned char so that std::tolower never sees a negative value.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A string of only whitespace, or an empty one, gives an empty string.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// One parsed response head: status line, fields in arrival order, and the declared length, -1 when
// none was declared.
struct Head {
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t content_length = -1;

  // The caller passes the name already lowercased; stored names are compared case-insensitively
  // and the first match wins. The pointer is valid only while |headers| is unchanged.
  const std::string* Find(const std::string& lower_name) const {
    for (const auto& h : headers)
      if (Lower(h.first) == lower_name) return &h.second;
    return nullptr;
  }
};

// What GetAuthCredentials is asked about for one refusal.
struct Challenge {
  bool proxy = false;
  std::string host;
  int port = 0;
  std::string realm;
  std::string scheme;
};

// The worker sets kAsked; AuthCallbackImpl moves it once to kGiven or kRefused.
enum class Auth { kNone, kAsked, kGiven, kRefused };

// What the worker and the creating thread share, under |mutex|.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  // The thread every Pump is posted to, set in Create.
  CefThreadId owner = TID_UI;
  // The request, kept alive until its completion has been delivered.
  CefRefPtr<URLRequestImpl> keep_alive;
  // True while a Pump is pending, so a burst of worker changes posts one task; Pump clears it on
  // entry.
  bool pump_posted = false;
  bool canceled = false;   // the worker stops, nothing more is delivered
  bool completed = false;  // OnRequestComplete delivered, or never will be

  // From the worker, waiting for the creating thread.
  std::optional<Head> head;
  // Body bytes not yet handed to the client; OnData waits while this holds kMaxUndelivered or
  // more.
  std::string data;
  // Set by each chunk or progress report and consumed by the next Pump.
  bool download_progress = false;
  int64_t received = 0;
  int64_t total = -1;
  bool upload_progress = false;
  int64_t upload_current = 0;
  int64_t upload_total = 0;
  std::optional<Challenge> challenge;
  Auth auth = Auth::kNone;
  std::string user, password;
  // The worker has ended; |error| is its result, ERR_ABORTED if the request was canceled first.
  bool finished = false;
  cef_errorcode_t error = ERR_NONE;

  // What the request answers.
  cef_urlrequest_status_t status = UR_IO_PENDING;
  // What GetRequestError answers; set by Cancel, or by Pump from |error| at completion.
  cef_errorcode_t reported_error = ERR_NONE;
  // Null until Pump has seen a head.
  CefRefPtr<CefResponse> response;
};

using SharedPtr = std::shared_ptr<Shared>;

void Pump(const SharedPtr& s);

// Under s.mutex: whether a pump must be posted (then done unlocked).
bool NeedPumpLocked(Shared& s) {
  // After completion nothing is delivered, so no pump is needed.
  if (s.pump_posted || s.completed) return false;
  s.pump_posted = true;
  return true;
}

void PostPump(const SharedPtr& s, bool needed) {
  // The task holds its own reference to Shared, so the record outlives the task even if the
  // request has been released.
  if (needed) PostToThread(s->owner, [s]() { Pump(s); });
}

// ---- The request object -------------------------------------------------

class URLRequestImpl : public CefURLRequest {
 public:
  URLRequestImpl(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                 SharedPtr shared)
      : request_(request), client_(client), s_(std::move(shared)) {}

  CefRefPtr<CefRequest> GetRequest() override { return request_; }
  // Locked because TakeClientForCompletion moves |client_| out on the creating thread; from then
  // on this returns null.
  CefRefPtr<CefURLRequestClient> GetClient() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return client_;
  }
  Status GetRequestStatus() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->status;
  }
  ErrorCode GetRequestError() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->reported_error;
  }
  CefRefPtr<CefResponse> GetResponse() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->response;
  }
  // Status and error change at once, so GetRequestStatus reports UR_CANCELED before the completion
  // is delivered. The notify wakes a worker waiting in OnData or AskForCredentials, and the pump
  // lets Pump deliver the completion. A second call, or a call after completion, does nothing.
  void Cancel() override {
    bool pump = false;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      if (s_->completed || s_->canceled) return;
      s_->canceled = true;
      s_->status = UR_CANCELED;
      s_->reported_error = ERR_ABORTED;
      s_->changed.notify_all();
      pump = NeedPumpLocked(*s_);
    }
    PostPump(s_, pump);
  }

  // Creating thread: the client until the completion has been delivered.
  // It is let go then, so that a client holding its finished request does
  // not keep itself alive through it.
  CefRefPtr<CefURLRequestClient> TakeClientForCompletion() {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return std::move(client_);
  }

 private:
  const CefRefPtr<CefRequest> request_;
  CefRefPtr<CefURLRequestClient> client_;  // guarded by s_->mutex
  const SharedPtr s_;
  IMPLEMENT_REFCOUNTING(URLRequestImpl);
};

// Handed to the client by Pump; its answer wakes the worker waiting in AskForCredentials.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  explicit AuthCallbackImpl(SharedPtr s) : s_(std::move(s)) {}
  // A callback released without an answer refuses, so the worker is not left waiting.
  ~AuthCallbackImpl() override { Answer(false, CefString(), CefString()); }
  void Continue(const CefString& username, const CefString& password) override {
    Answer(true, username, password);
  }
  void Cancel() override { Answer(false, CefString(), CefString()); }

 private:
  // The first answer counts; a callback dropped unanswered refuses.
  void Answer(bool give, const CefString& user, const CefString& password) {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // With no question open, or one already answered, later calls change nothing.
    if (s_->auth != Auth::kAsked) return;
    s_->auth = give ? Auth::kGiven : Auth::kRefused;
    s_->user = user.ToString();
    s_->password = password.ToString();
    s_->changed.notify_all();
  }

  const SharedPtr s_;
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

// Builds the response GetResponse returns from a head the worker parsed.
CefRefPtr<CefResponse> MakeResponse(const Head& head) {
  CefRefPtr<CefResponse> response = CefResponse::Create();
  response->SetStatus(head.status);
  response->SetStatusText(head.status_text);
  response->SetMimeType(head.mime_type);
  CefResponse::HeaderMap headers;
  for (const auto& h : head.headers) headers.insert(std::make_pair(CefString(h.first), CefString(h.second)));
  response->SetHeaderMap(headers);
  MakeResponseReadOnly(response);
  return response;
}

// Creating thread: hands the client what the worker left, in order, and
// the completion once at the end.
void Pump(const SharedPtr& s) {
  // Repeats until a pass finds nothing pending, so what the worker leaves while the client is
  // being called is delivered within this same task.
  for (;;) {
    CefRefPtr<URLRequestImpl> request;
    std::optional<Head> head;
    std::string data;
    bool download_progress = false, upload_progress = false, complete = false;
    int64_t received = 0, total = -1, upload_current = 0, upload_total = 0;
    std::optional<Challenge> challenge;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      // Cleared first so that any change the worker makes from here on posts a fresh pump or is
      // picked up by the next pass.
      s->pump_posted = false;
      request = s->keep_alive;
      // Once the completion is delivered, or shutdown released the request, nothing more reaches
      // the client.
      if (!request || s->completed) return;
      if (s->canceled) {
        // Nothing more reaches the client but the completion.
        complete = true;
        s->data.clear();
        s->head.reset();
        s->challenge.reset();
      } else {
        head = std::move(s->head);
        s->head.reset();
        data.swap(s->data);
        download_progress = std::exchange(s->download_progress, false);
        received = s->received;
        total = s->total;
        upload_progress = std::exchange(s->upload_progress, false);
        upload_current = s->upload_current;
        upload_total = s->upload_total;
        challenge = std::move(s->challenge);
        s->challenge.reset();
        complete = s->finished;
      }
      // |data| was just emptied, so an OnData waiting for room may go on.
      s->changed.notify_all();  // room for more data
    }
    // Nothing pending: the posted task ends without calling the client.
    if (!complete && !head && data.empty() && !download_progress && !upload_progress &&
        !challenge) {
      return;
    }
    CefRefPtr<CefURLRequestClient> client = request->GetClient();
    // Checked again before each callback because a callback may itself cancel the request; upload
    // progress goes out without this check.
    auto canceled = [&s]() {
      std::lock_guard<std::mutex> lock(s->mutex);
      return s->canceled;
    };
    // The response is stored before the data callbacks, so the client can read it through
    // GetResponse while handling the body.
    if (head) {
      CefRefPtr<CefResponse> response = MakeResponse(*head);
      std::lock_guard<std::mutex> lock(s->mutex);
      s->response = response;
    }
    if (client) {
      if (upload_progress) client->OnUploadProgress(request.get(), upload_current, upload_total);
      if (!data.empty() && !canceled()) client->OnDownloadData(request.get(), data.data(), data.size());
      if (download_progress && !canceled())
        client->OnDownloadProgress(request.get(), received, total);
      // A new callback per question; if GetAuthCredentials answers false, the question is refused
      // at once, otherwise the worker waits until the client answers or releases the callback.
      if (challenge && !canceled()) {
        CefRefPtr<AuthCallbackImpl> callback = new AuthCallbackImpl(s);
        if (!client->GetAuthCredentials(challenge->proxy, challenge->host, challenge->port,
                                        challenge->realm, challenge->scheme, callback.get())) {
          callback->Cancel();
        }
      }
    }
    // |completed| is checked again because ShutdownURLRequests may have set it meanwhile on
    // another thread. A canceled request keeps the UR_CANCELED and ERR_ABORTED that Cancel set.
    if (complete) {
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->completed) return;
        s->completed = true;
        if (!s->canceled) {
          s->reported_error = s->error;
          s->status = s->error == ERR_NONE ? UR_SUCCESS : UR_FAILED;
        }
        s->keep_alive = nullptr;  // |request| holds it for the call
      }
      // Taken out so the finished request no longer refers to its client.
      client = request->TakeClientForCompletion();
      if (client) client->OnRequestComplete(request.get());
      return;
    }
  }
}

// ---- The transfer (its own thread) ----------------------------------------

struct BodyPart {
  // True: |bytes_or_path| is a file path whose contents ReadBody reads; false: it holds the bytes
  // themselves.
  bool is_file = false;
  std::string bytes_or_path;
};

// Everything the worker needs, copied from the CefRequest on the creating thread so the worker
// never touches it.
struct Plan {
  std::string url;
  std::string method;
  std::vector<std::string> header_lines;
  std::vector<BodyPart> body;
  // The UR_FLAG_* bits of the request.
  int flags = 0;
};

// |os_errno| matters only for CURLE_COULDNT_CONNECT; any code not listed becomes ERR_FAILED.
cef_errorcode_t MapError(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_OK:
      return ERR_NONE;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERR_UNKNOWN_URL_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return ERR_CONNECTION_REFUSED;
      if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH) return ERR_ADDRESS_UNREACHABLE;
      if (os_errno == ETIMEDOUT) return ERR_TIMED_OUT;
      return ERR_CONNECTION_FAILED;
    case CURLE_OPERATION_TIMEDOUT:
      return ERR_TIMED_OUT;
    case CURLE_SSL_CONNECT_ERROR:
      return ERR_SSL_PROTOCOL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return ERR_CERT_AUTHORITY_INVALID;
    case CURLE_GOT_NOTHING:
      return ERR_EMPTY_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ERR_CONNECTION_RESET;
    case CURLE_PARTIAL_FILE:
      return ERR_CONNECTION_CLOSED;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERR_TOO_MANY_REDIRECTS;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERR_INVALID_RESPONSE;
    case CURLE_FILESIZE_EXCEEDED:
      return ERR_FILE_TOO_BIG;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return ERR_ABORTED;
    default:
      return ERR_FAILED;
  }
}

// OnHeader skips such a head when it carries a Location field, without delivering it.
bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class Transfer {
 public:
  Transfer(SharedPtr s, Plan plan)
      : s_(std::move(s)), plan_(std::move(plan)), connect_seconds_(g_connect_seconds.load()),
        stall_seconds_(g_stall_seconds.load()) {}

  // A body that cannot be read skips the fetch; Finish runs on every path.
  void Run() {
    cef_errorcode_t error = ReadBody();
    if (error == ERR_NONE) error = Fetch();
    Finish(error);
  }

 private:
  // Joins byte parts and file contents, in order, into |body_|, all held in memory; a file that
  // cannot be opened or fails while reading gives ERR_FILE_NOT_FOUND.
  cef_errorcode_t ReadBody() {
    for (const BodyPart& part : plan_.body) {
      if (!part.is_file) {
        body_ += part.bytes_or_path;
        continue;
      }
      std::ifstream in(part.bytes_or_path, std::ios::binary);
      if (!in) return ERR_FILE_NOT_FOUND;
      body_.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) return ERR_FILE_NOT_FOUND;
    }
    return ERR_NONE;
  }

  cef_errorcode_t Fetch() {
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return ERR_FAILED;
    SetCommonCurlOptions(curl, plan_.url, connect_seconds_);
    // Under 1 byte per second for |stall_seconds_| fails the transfer with
    // CURLE_OPERATION_TIMEDOUT, which MapError turns into ERR_TIMED_OUT.
    if (stall_seconds_ > 0) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds_);
    }
    const std::string& method = plan_.method;
    if (method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // Every method but GET and HEAD sends |body_|, even when empty; libcurl reads it from the
    // member, which stays unchanged until the transfer ends.
    if (method != "GET" && method != "HEAD") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    }
    curl_slist* headers = nullptr;
    bool has_type = false;
    for (const std::string& line : plan_.header_lines) {
      headers = curl_slist_append(headers, line.c_str());
      // Header lines are "Name: value", so the first 13 characters say whether the request sets
      // its own type.
      if (Lower(line.substr(0, 13)) == "content-type:") has_type = true;
    }
    // Only what the request says: no form type of libcurl's own, and no
    // wait for a "100 Continue" that servers rarely send.
    if (!has_type) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    SetCurlCallbacks(curl, this);
    // Kept so AskForCredentials can query the handle from inside a callback.
    curl_ = curl;

    cef_errorcode_t error = ERR_NONE;
    // |auth_asked_| stays set after the first question, so the client is asked once and perform
    // runs at most twice.
    for (;;) {
      const CURLcode code = curl_easy_perform(curl);
      long os_errno = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
      error = MapError(code, os_errno);
      // OnHeader aborted the transfer by returning 0; its libcurl error is replaced by this one.
      if (unreadable_length_) {
        error = ERR_INVALID_RESPONSE;
        break;
      }
      if (!retry_with_credentials_) break;
      // The client gave credentials for the refusal: the request goes again
      // with them.
      retry_with_credentials_ = false;
      const bool proxy = challenge_.proxy;
      // The scheme is the first word of the challenge header, lowercased; anything other than
      // basic or digest leaves libcurl to choose.
      long methods = CURLAUTH_ANY;
      if (challenge_.scheme == "basic") methods = CURLAUTH_BASIC;
      if (challenge_.scheme == "digest") methods = CURLAUTH_DIGEST;
      curl_easy_setopt(curl, proxy ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH, methods);
      curl_easy_setopt(curl, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, user_.c_str());
      curl_easy_setopt(curl, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD, password_.c_str());
    }
    // A refusal libcurl did not follow with another try is the response.
    if (error == ERR_NONE && held_) Deliver(*held_);
    held_.reset();
    // The handle goes first because it uses the header list until it is cleaned up.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return error;
  }

  // The head of a refusal that asks for credentials has arrived: the
  // client is asked now, before any of the refusal's body is read, so that
  // nothing of it is held. Answers whether credentials were given (kept for
  // the next try).
  bool AskForCredentials(const Head& head) {
    // Set first, so a later refusal in this Transfer is held rather than asked about.
    auth_asked_ = true;
    const bool proxy = head.status == 407;
    const std::string* header = head.Find(proxy ? "proxy-authenticate" : "www-authenticate");
    Challenge challenge;
    challenge.proxy = proxy;
    // For a header like Basic realm="Files", the scheme is "basic"; the realm is found in a
    // lowercased copy and cut from the original, so its case is kept: "realm=\"" starts at 6, the
    // realm at 13, giving "Files". Without a closing quote the realm runs to the end.
    challenge.scheme = header ? Lower(header->substr(0, header->find(' '))) : std::string();
    if (header) {
      const size_t realm = Lower(*header).find("realm=\"");
      if (realm != std::string::npos) {
        const size_t start = realm + 7;
        challenge.realm = header->substr(start, header->find('"', start) - start);
      }
    }
    // The host comes from parsing the effective URL; the port is that of the connection libcurl
    // last used.
    char* host = nullptr;
    long port = 0;
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &host);
    CURLU* parsed = curl_url();
    if (parsed && host && curl_url_set(parsed, CURLUPART_URL, host, 0) == CURLUE_OK) {
      char* name = nullptr;
      if (curl_url_get(parsed, CURLUPART_HOST, &name, 0) == CURLUE_OK) {
        challenge.host = name;
        curl_free(name);
      }
    }
    if (parsed) curl_url_cleanup(parsed);
    curl_easy_getinfo(curl_, CURLINFO_PRIMARY_PORT, &port);
    challenge.port = static_cast<int>(port);

    bool pump = false;
    // Unlocked before posting, as PostPump is called with no lock held; then this libcurl callback
    // blocks until the client answers or the request is canceled.
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->challenge = challenge;
    s_->auth = Auth::kAsked;
    pump = NeedPumpLocked(*s_);
    lock.unlock();
    PostPump(s_, pump);
    lock.lock();
    s_->changed.wait(lock, [&] {
      return s_->canceled || s_->auth == Auth::kGiven || s_->auth == Auth::kRefused;
    });
    if (s_->canceled || s_->auth != Auth::kGiven) return false;
    challenge_ = challenge;
    user_ = s_->user;
    password_ = s_->password;
    return true;
  }

  bool Canceled() {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->canceled;
  }

  // The head of the response; its body follows through OnData.
  void Deliver(const Head& head) {
    bool pump = false;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->head = head;
      s_->total = head.content_length;
      pump = NeedPumpLocked(*s_);
    }
    PostPump(s_, pump);
  }

  // libcurl calls these (see SetCurlCallbacks).
  template <typename T>
  friend void ::cef_runtime::SetCurlCallbacks(CURL* curl, T* transfer);
  // Returning |bytes| lets libcurl go on; returning 0 makes it abort the transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    const HeadLine line = ReadHeadLine(data, bytes);
    if (line.kind == HeadLine::kStatus) {
      // A new response: what an earlier one held back is superseded.
      t->head_ = Head();
      t->length_ = DeclaredLength();
      t->held_.reset();
      const size_t code = line.text.find(' ');
      if (code != std::string::npos) {
        // For "HTTP/1.1 404 Not Found" the first space is at 8, std::atoi reads 404 from 9, and
        // the text after the next space is "Not Found".
        t->head_.status = std::atoi(line.text.c_str() + code + 1);
        const size_t text = line.text.find(' ', code + 1);
        if (text != std::string::npos) t->head_.status_text = line.text.substr(text + 1);
      }
      return bytes;
    }
    if (line.kind == HeadLine::kField) {
      t->head_.headers.emplace_back(line.name, line.value);
      if (FieldIs(line.name, "content-type"))
        t->head_.mime_type = Trim(line.value.substr(0, line.value.find(';')));
      if (FieldIs(line.name, "content-length")) t->length_.Add(line.value);
      return bytes;
    }
    if (line.kind != HeadLine::kEnd) return bytes;
    // The end of a head. An answer whose end cannot be known is refused.
    if (!t->length_.readable()) {
      t->unreadable_length_ = true;
      return 0;
    }
    t->head_.content_length = t->length_.value();
    const int status = t->head_.status;
    // The next status line resets the head, so nothing of an interim answer is delivered.
    if (status >= 100 && status < 200) return bytes;  // an interim answer
    if (IsFollowedRedirect(status) && t->head_.Find("location")) return bytes;
    const bool asks = (status == 401 && t->head_.Find("www-authenticate")) ||
                      (status == 407 && t->head_.Find("proxy-authenticate"));
    if (asks && !t->auth_asked_) {
      if (t->AskForCredentials(t->head_)) {
        // This transfer ends here; the next one carries the credentials.
        t->retry_with_credentials_ = true;
        return 0;
      }
      // Canceled while waiting for an answer: the transfer stops.
      if (t->Canceled()) return 0;
      // Refused: the refusal is the response, its body read as any other.
    } else if (asks) {
      // With credentials given, libcurl may answer this refusal with a try
      // of its own, reading none of its body; the head waits until a byte
      // of the body, or the end, shows that it is the response.
      t->held_ = t->head_;
      return bytes;
    }
    t->Deliver(t->head_);
    return bytes;
  }

  // A held refusal is delivered before its first byte, so the client gets the head before the
  // body. The wait checks the cap before appending, so |data| may pass it by one chunk; returning
  // 0 on cancel makes libcurl stop. With UR_FLAG_NO_DOWNLOAD_DATA bytes are counted for progress
  // but not kept.
  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    if (t->held_) {
      t->Deliver(*t->held_);
      t->held_.reset();
    }
    bool pump = false;
    {
      std::unique_lock<std::mutex> lock(t->s_->mutex);
      Shared& s = *t->s_;
      s.changed.wait(lock, [&] { return s.canceled || s.data.size() < kMaxUndelivered; });
      if (s.canceled) return 0;
      if (!(t->plan_.flags & UR_FLAG_NO_DOWNLOAD_DATA)) s.data.append(data, bytes);
      s.received += static_cast<int64_t>(bytes);
      s.download_progress = true;
      pump = NeedPumpLocked(s);
    }
    PostPump(t->s_, pump);
    return bytes;
  }

  // Only the uploaded count is used. Returning 1 aborts the transfer, so a cancel stops it here
  // even while no data flows. Progress is reported only with UR_FLAG_REPORT_UPLOAD_PROGRESS and a
  // non-empty body, only when the count changed, and against the body size as total.
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    const bool report = (t->plan_.flags & UR_FLAG_REPORT_UPLOAD_PROGRESS) && !t->body_.empty();
    bool pump = false;
    {
      std::lock_guard<std::mutex> lock(t->s_->mutex);
      if (t->s_->canceled) return 1;
      if (report && ulnow != t->last_upload_) {
        t->last_upload_ = ulnow;
        t->s_->upload_current = static_cast<int64_t>(ulnow);
        t->s_->upload_total = static_cast<int64_t>(t->body_.size());
        t->s_->upload_progress = true;
        pump = NeedPumpLocked(*t->s_);
      }
    }
    PostPump(t->s_, pump);
    return 0;
  }

  void Finish(cef_errorcode_t error) {
    bool pump = false;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->finished = true;
      // A cancel wins over whatever the transfer returned.
      s_->error = s_->canceled ? ERR_ABORTED : error;
      pump = NeedPumpLocked(*s_);
    }
    PostPump(s_, pump);
  }

  const SharedPtr s_;
  const Plan plan_;
  const long connect_seconds_;
  const long stall_seconds_;
  std::string body_;
  CURL* curl_ = nullptr;
  Head head_;                  // the response being read
  DeclaredLength length_;      // what its head declares
  bool unreadable_length_ = false;
  std::optional<Head> held_;   // a refusal libcurl may try again after
  bool auth_asked_ = false;
  // Credentials the client gave for a refusal, for the next try.
  bool retry_with_credentials_ = false;
  Challenge challenge_;
  std::string user_, password_;
  // -1 so that the first report, even of 0 bytes, counts as a change.
  curl_off_t last_upload_ = -1;
};

// ---- Running requests ------------------------------------------------------

WorkerRegistry<SharedPtr>& Requests() {
  // Allocated and never deleted, so no destructor runs for it at exit.
  static auto* registry = new WorkerRegistry<SharedPtr>();
  return *registry;
}

// Kept until the transfer has ended and the completion was delivered.
bool Delivered(const SharedPtr& s) {
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->completed;
}

// "http" or "https" in any case, followed by "://" and something.
bool IsFetchable(const std::string& url, cef_errorcode_t* error) {
  const size_t sep = url.find("://");
  if (url.empty() || sep == std::string::npos || sep == 0 || sep + 3 >= url.size()) {
    *error = ERR_INVALID_URL;
    return false;
  }
  const std::string scheme = Lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    *error = ERR_UNKNOWN_URL_SCHEME;
    return false;
  }
  return true;
}

// The method is uppercased, and an empty one becomes GET.
Plan MakePlan(CefRefPtr<CefRequest> request) {
  Plan plan;
  plan.url = request->GetURL().ToString();
  plan.method = request->GetMethod().ToString();
  for (char& c : plan.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (plan.method.empty()) plan.method = "GET";
  plan.flags = request->GetFlags();
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  for (const auto& h : headers) {
    const std::string name = h.first.ToString();
    const std::string value = h.second.ToString();
    // A line break would smuggle in a header the request does not have.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos || name.empty()) {
      continue;
    }
    // "Name;" sends a header with an empty value ("Name:" would remove it).
    plan.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (CefRefPtr<CefPostData> post = request->GetPostData()) {
    CefPostData::ElementVector elements;
    post->GetElements(elements);
    for (const auto& element : elements) {
      BodyPart part;
      if (element->GetType() == PDE_TYPE_BYTES) {
        // Sized to the element's count, then cut to the number of bytes GetBytes copied.
        part.bytes_or_path.resize(element->GetBytesCount());
        part.bytes_or_path.resize(element->GetBytes(part.bytes_or_path.size(),
                                                    &part.bytes_or_path[0]));
      } else if (element->GetType() == PDE_TYPE_FILE) {
        part.is_file = true;
        part.bytes_or_path = element->GetFile().ToString();
      } else {
        // Element types other than bytes and files are left out of the body.
        continue;
      }
      plan.body.push_back(std::move(part));
    }
  }
  return plan;
}

}  // namespace

void ShutdownURLRequests() {
  // Both flags are set so that no Pump delivers anything more and a waiting worker wakes and
  // stops.
  const std::vector<SharedPtr> ended = Requests().EndAll([](const SharedPtr& s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->canceled = true;
    s->completed = true;
    s->changed.notify_all();
  });
  // The requests (and their clients) go here, outside every lock.
  std::vector<CefRefPtr<URLRequestImpl>> released;
  // The references are moved out under each lock and released when |released| goes out of scope,
  // with no mutex held, since releasing may destroy requests and their clients.
  for (const SharedPtr& s : ended) {
    std::lock_guard<std::mutex> lock(s->mutex);
    released.push_back(std::move(s->keep_alive));
  }
}

void SetURLRequestTimeouts(long connect_seconds, long stall_seconds) {
  // A non-positive connect limit restores 30 seconds; a non-positive stall limit means none.
  g_connect_seconds = connect_seconds > 0 ? connect_seconds : 30;
  g_stall_seconds = stall_seconds > 0 ? stall_seconds : 0;
}

int LiveURLRequestCount() {
  int live = 0;
  Requests().ForEach([&live](const SharedPtr& s) { live += Delivered(s) ? 0 : 1; });
  return live;
}

}  // namespace cef_runtime

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext>) {
  using namespace cef_runtime;
  // Null without a request or a client, or when called from a thread the task system does not
  // know.
  if (!request || !client) return nullptr;
  const int thread = Context::Get().tasks().CurrentThread();
  if (thread < 0) return nullptr;

  MakeRequestReadOnly(request);
  auto s = std::make_shared<Shared>();
  s->owner = static_cast<CefThreadId>(thread);
  CefRefPtr<URLRequestImpl> impl = new URLRequestImpl(request, client, s);
  // Shared and the request refer to each other until Pump delivers the completion or shutdown
  // releases the request.
  s->keep_alive = impl;
  Plan plan = MakePlan(request);

  cef_errorcode_t error = ERR_NONE;
  // An unfetchable URL starts no transfer thread: the record is marked finished with the error and
  // a pump is posted directly, with |pump_posted| set to match, so the client hears UR_FAILED on a
  // later task, never inside Create.
  if (!IsFetchable(plan.url, &error)) {
    // Fails as a transfer would, after this call.
    {
      std::lock_guard<std::mutex> state_lock(s->mutex);
      s->finished = true;
      s->error = error;
      s->pump_posted = true;
    }
    Requests().Start(s, nullptr, &Delivered);
    PostToThread(s->owner, [s]() { Pump(s); });
    return impl.get();
  }
  Requests().Start(
      s, [s, plan = std::move(plan)]() { Transfer(s, plan).Run(); }, &Delivered);
  return impl.get();
}
