/*
 * Gives a page's script XMLHttpRequest, ProgressEvent, Headers, Response and fetch, and serves the
 * three native calls behind them. Install evaluates a script that yields a factory function and
 * calls it with the global object, a host object and the page URL. The host object's requestSync,
 * requestAsync and cancelRequest functions all land in Execute, which turns the script's arguments
 * into a ResourceRequest. Execute answers file URLs, and every request when there is no transport,
 * itself; it sends all others through the transport. Asynchronous answers wait in callbacks_ under
 * their id until Complete delivers them, unless cancelRequest or Close removed them first.
 */
#include "libcef/renderer/page/page_requests.h"

#include "include/internal/cef_types.h"

namespace page {

namespace {

const char kRequestsUrl[] = "pontis:page-requests";

// Called with (global, host, pageUrl).
const char kRequestsScript[] = R"JS((function (global, host, pageUrl) {
"use strict";

function hidden(object, name, value) {
  Object.defineProperty(object, name,
      { value: value, writable: true, configurable: true, enumerable: false });
}

function domError(name, message) {
  var e = new Error(message);
  e.name = name;
  return e;
}

// ---- addresses ---------------------------------------------------------

var SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;
var BASE = /^([a-zA-Z][a-zA-Z0-9+.-]*:)(\/\/[^\/?#]*)?([^?#]*)(\?[^#]*)?/;

// |url| against the page's address, with "." and ".." folded.
function resolveUrl(url) {
  url = String(url);
  if (SCHEME.test(url)) return url;
  var base = BASE.exec(pageUrl);
  if (!base) return url;
  var scheme = base[1], authority = base[2] || "", path = base[3] || "";
  if (url.slice(0, 2) === "//") return scheme + url;
  if (url === "" || url.charAt(0) === "#") return scheme + authority + path + (base[4] || "") + url;
  if (url.charAt(0) === "?") return scheme + authority + path + url;
  var rest = /^([^?#]*)(.*)$/.exec(url);
  var joined = url.charAt(0) === "/" ? rest[1] : path.slice(0, path.lastIndexOf("/") + 1) + rest[1];
  var segments = joined.split("/"), out = [];
  for (var i = 0; i < segments.length; i++) {
    var s = segments[i], last = i === segments.length - 1;
    if (s === "." || s === "..") {
      if (s === ".." && out.length > 1) out.pop();
      if (last) out.push("");
      continue;
    }
    out.push(s);
  }
  return scheme + authority + out.join("/") + rest[2];
}

var STANDARD_METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"];
function normalizeMethod(method) {
  method = String(method);
  var upper = method.toUpperCase();
  return STANDARD_METHODS.indexOf(upper) >= 0 ? upper : method;
}

function bodyText(body) {
  return body === undefined || body === null ? null : String(body);
}

function answer(raw) {
  return { error: raw[0], status: raw[1], statusText: raw[2], type: raw[3],
           headers: raw[4], body: raw[5], url: raw[6] };
}

// The values of a header, joined as a browser joins them; null without one.
function headerValue(flat, name) {
  name = String(name).toLowerCase();
  var values = [];
  for (var i = 0; i + 1 < flat.length; i += 2) {
    if (flat[i].toLowerCase() === name) values.push(flat[i + 1]);
  }
  return values.length ? values.join(", ") : null;
}

// ---- events ----------------------------------------------------------------

class ProgressEvent extends Event {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    hidden(this, "_progress", { computable: !!init.lengthComputable,
                                loaded: Number(init.loaded) || 0, total: Number(init.total) || 0 });
  }
  get lengthComputable() { return this._progress.computable; }
  get loaded() { return this._progress.loaded; }
  get total() { return this._progress.total; }
}
hidden(global, "ProgressEvent", ProgressEvent);

function fire(target, type, length) {
  var event = length === undefined ? new Event(type)
      : new ProgressEvent(type, { lengthComputable: true, loaded: length, total: length });
  target.dispatchEvent(event);
}

// ---- XMLHttpRequest ----------------------------------------------------------

var states = new WeakMap();
function state(xhr) {
  var s = states.get(xhr);
  if (!s) throw new TypeError("Illegal invocation");
  return s;
}

var UNSENT = 0, OPENED = 1, HEADERS_RECEIVED = 2, LOADING = 3, DONE = 4;

function answered(s) { return s.response && !s.response.error ? s.response : null; }

// An asynchronous answer walks through the states a browser shows.
function finish(xhr, s, r, sync) {
  s.response = r;
  s.sent = false;
  if (r.error) {
    s.readyState = DONE;
    if (sync) return;
    fire(xhr, "readystatechange");
    fire(xhr, "error", 0);
    fire(xhr, "loadend", 0);
    return;
  }
  var length = r.body.length;
  if (!sync) {
    s.readyState = HEADERS_RECEIVED;
    fire(xhr, "readystatechange");
    s.readyState = LOADING;
    fire(xhr, "readystatechange");
    fire(xhr, "progress", length);
  }
  s.readyState = DONE;
  fire(xhr, "readystatechange");
  fire(xhr, "load", length);
  fire(xhr, "loadend", length);
}

class XMLHttpRequest extends EventTarget {
  constructor() {
    super();
    states.set(this, { readyState: UNSENT, method: "GET", url: "", async: true, headers: [],
                       sent: false, id: 0, generation: 0, response: null, responseType: "",
                       timeout: 0, withCredentials: false });
    var self = this;
    ["onreadystatechange", "onloadstart", "onprogress", "onload", "onerror", "onabort",
     "ontimeout", "onloadend"].forEach(function (name) { self[name] = null; });
  }
  get readyState() { return state(this).readyState; }
  get status() { var r = answered(state(this)); return r ? r.status : 0; }
  get statusText() { var r = answered(state(this)); return r ? r.statusText : ""; }
  get responseURL() { var r = answered(state(this)); return r ? r.url : ""; }
  get responseText() {
    var s = state(this);
    if (s.responseType !== "" && s.responseType !== "text") {
      throw domError("InvalidStateError", "Failed to read the 'responseText' property from " +
                     "'XMLHttpRequest': The value is only accessible if the object's " +
                     "'responseType' is '' or 'text' (was '" + s.responseType + "').");
    }
    var r = answered(s);
    return r && s.readyState >= LOADING ? r.body : "";
  }
  get response() {
    var s = state(this);
    var r = answered(s);
    if (s.responseType === "json") {
      if (!r || s.readyState !== DONE) return null;
      try { return JSON.parse(r.body); } catch (e) { return null; }
    }
    return r && s.readyState >= LOADING ? r.body : "";
  }
  get responseType() { return state(this).responseType; }
  set responseType(value) {
    var s = state(this);
    if (s.readyState >= LOADING) {
      throw domError("InvalidStateError", "Failed to set the 'responseType' property on " +
                     "'XMLHttpRequest': The response type cannot be set if the object's state " +
                     "is LOADING or DONE.");
    }
    // Only text answers exist here; other types are ignored as unknown ones are.
    if (value === "" || value === "text" || value === "json") s.responseType = value;
  }
  get timeout() { return state(this).timeout; }
  set timeout(value) { state(this).timeout = Number(value) || 0; }
  get withCredentials() { return state(this).withCredentials; }
  set withCredentials(value) { state(this).withCredentials = !!value; }

  open(method, url, async) {
    if (arguments.length < 2) {
      throw new TypeError("Failed to execute 'open' on 'XMLHttpRequest': 2 arguments required, " +
                          "but only " + arguments.length + " present.");
    }
    var s = state(this);
    if (s.id) host.cancelRequest(s.id);
    s.id = 0;
    s.generation++;
    s.method = normalizeMethod(method);
    s.url = resolveUrl(url);
    s.async = arguments.length < 3 || async === undefined ? true : !!async;
    s.headers = [];
    s.sent = false;
    s.response = null;
    if (s.readyState !== OPENED) {
      s.readyState = OPENED;
      fire(this, "readystatechange");
    }
  }
  setRequestHeader(name, value) {
    var s = state(this);
    if (s.readyState !== OPENED || s.sent) {
      throw domError("InvalidStateError", "Failed to execute 'setRequestHeader' on " +
                     "'XMLHttpRequest': The object's state must be OPENED.");
    }
    s.headers.push(String(name), String(value));
  }
  send(body) {
    var s = state(this);
    if (s.readyState !== OPENED || s.sent) {
      throw domError("InvalidStateError", "Failed to execute 'send' on 'XMLHttpRequest': " +
                     "The object's state must be OPENED.");
    }
    var text = s.method === "GET" || s.method === "HEAD" ? null : bodyText(body);
    s.sent = true;
    if (!s.async) {
      var r = answer(host.requestSync(s.method, s.url, s.headers, text));
      finish(this, s, r, true);
      if (r.error) {
        throw domError("NetworkError", "Failed to execute 'send' on 'XMLHttpRequest': " +
                       "Failed to load '" + s.url + "'.");
      }
      return;
    }
    var xhr = this, generation = s.generation;
    fire(this, "loadstart", 0);
    if (s.generation !== generation || !s.sent) return;  // a listener reopened or aborted it
    s.id = host.requestAsync(s.method, s.url, s.headers, text, function (raw) {
      if (s.generation !== generation) return;
      s.id = 0;
      finish(xhr, s, answer(raw), false);
    });
  }
  abort() {
    var s = state(this);
    if (s.id) host.cancelRequest(s.id);
    s.id = 0;
    s.generation++;
    var busy = (s.readyState === OPENED && s.sent) || s.readyState === HEADERS_RECEIVED ||
               s.readyState === LOADING;
    s.sent = false;
    s.response = null;
    if (busy) {
      s.readyState = DONE;
      fire(this, "readystatechange");
      fire(this, "abort", 0);
      fire(this, "loadend", 0);
    }
    if (s.readyState === DONE) s.readyState = UNSENT;
  }
  getResponseHeader(name) {
    var s = state(this), r = answered(s);
    return r && s.readyState >= HEADERS_RECEIVED ? headerValue(r.headers, name) : null;
  }
  getAllResponseHeaders() {
    var s = state(this), r = answered(s);
    if (!r || s.readyState < HEADERS_RECEIVED) return "";
    var lines = [];
    for (var i = 0; i + 1 < r.headers.length; i += 2) {
      lines.push(r.headers[i].toLowerCase() + ": " + r.headers[i + 1] + "\r\n");
    }
    return lines.sort().join("");
  }
  overrideMimeType() {}
}
[["UNSENT", UNSENT], ["OPENED", OPENED], ["HEADERS_RECEIVED", HEADERS_RECEIVED],
 ["LOADING", LOADING], ["DONE", DONE]].forEach(function (c) {
  Object.defineProperty(XMLHttpRequest, c[0], { value: c[1], enumerable: true });
  Object.defineProperty(XMLHttpRequest.prototype, c[0], { value: c[1], enumerable: true });
});
hidden(global, "XMLHttpRequest", XMLHttpRequest);

// ---- fetch -------------------------------------------------------------------

class Headers {
  constructor(init) {
    hidden(this, "_list", []);
    if (init == null) return;
    var self = this;
    if (init instanceof Headers) {
      init.forEach(function (value, name) { self.append(name, value); });
    } else if (Array.isArray(init)) {
      init.forEach(function (pair) { self.append(pair[0], pair[1]); });
    } else {
      Object.keys(init).forEach(function (name) { self.append(name, init[name]); });
    }
  }
  append(name, value) { this._list.push(String(name), String(value)); }
  set(name, value) { this.delete(name); this.append(name, value); }
  delete(name) {
    name = String(name).toLowerCase();
    for (var i = this._list.length - 2; i >= 0; i -= 2) {
      if (this._list[i].toLowerCase() === name) this._list.splice(i, 2);
    }
  }
  get(name) { return headerValue(this._list, name); }
  has(name) { return headerValue(this._list, name) !== null; }
  forEach(callback, thisArg) {
    for (var i = 0; i + 1 < this._list.length; i += 2) {
      callback.call(thisArg, this._list[i + 1], this._list[i].toLowerCase(), this);
    }
  }
}
hidden(global, "Headers", Headers);

class Response {
  constructor(body, init) {
    init = init == null ? {} : init;
    var r = init._answer || { status: init.status === undefined ? 200 : Number(init.status),
                              statusText: init.statusText ? String(init.statusText) : "",
                              url: "", body: body == null ? "" : String(body) };
    hidden(this, "_answer", r);
    hidden(this, "_used", false);
    hidden(this, "_headers", new Headers(init._answer ? null : init.headers));
    if (init._answer) {
      for (var i = 0; i + 1 < r.headers.length; i += 2) this._headers.append(r.headers[i], r.headers[i + 1]);
    }
  }
  get status() { return this._answer.status; }
  get ok() { return this._answer.status >= 200 && this._answer.status <= 299; }
  get statusText() { return this._answer.statusText; }
  get url() { return this._answer.url; }
  get headers() { return this._headers; }
  get type() { return "basic"; }
  get redirected() { return false; }
  get bodyUsed() { return this._used; }
  text() {
    if (this._used) return Promise.reject(new TypeError("Failed to execute 'text' on 'Response': body stream already read"));
    this._used = true;
    return Promise.resolve(this._answer.body);
  }
  json() {
    var self = this;
    return this.text().then(function (text) { return JSON.parse(text); });
  }
  clone() {
    if (this._used) throw new TypeError("Failed to execute 'clone' on 'Response': Response body is already used");
    return new Response(null, { _answer: this._answer });
  }
}
hidden(global, "Response", Response);

function fetch(input, init) {
  return new Promise(function (resolve, reject) {
    init = init == null ? {} : init;
    var url = resolveUrl(input !== null && typeof input === "object" && "url" in input ? input.url : input);
    var method = normalizeMethod(init.method === undefined ? "GET" : init.method);
    var headers = new Headers(init.headers);
    var body = bodyText(init.body);
    if ((method === "GET" || method === "HEAD") && body !== null) {
      reject(new TypeError("Failed to execute 'fetch' on 'Window': Request with GET/HEAD method cannot have body."));
      return;
    }
    host.requestAsync(method, url, headers._list, body, function (raw) {
      var r = answer(raw);
      if (r.error) reject(new TypeError("Failed to fetch"));
      else resolve(new Response(null, { _answer: r }));
    });
  });
}
hidden(global, "fetch", fetch);
}))JS";

// True when |url| starts with |scheme| followed by ':'. Only the characters of |url| are
// lowercased, so |scheme| must be given in lowercase. With "file", "FILE:/a" matches (n is 4,
// url[4] is ':'), while a bare "file" does not.
bool HasScheme(const std::string& url, const char* scheme) {
  const size_t n = std::char_traits<char>::length(scheme);
  // The size test keeps url[n] in range and rejects a URL that is nothing but the scheme.
  if (url.size() <= n || url[n] != ':') return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

// |timers| is only pointed to; per the header it belongs to the same page and outlives Close.
PageRequests::PageRequests(std::string page_url, std::shared_ptr<RequestTransport> transport,
                           PageTimers* timers)
    : page_url_(std::move(page_url)), transport_(std::move(transport)), timers_(timers) {}

// context_ is kept so Complete can enter the context again later. Creating the host object and its
// functions happens between Enter and Exit, so they belong to this context. Install succeeds only
// when evaluating the script yields a function and calling that function throws nothing.
bool PageRequests::Install(CefRefPtr<CefV8ContextImpl> context) {
  context_ = context;
  if (!context->Enter()) return false;
  bool installed = false;
  CefRefPtr<CefV8Value> factory;
  CefRefPtr<CefV8Exception> exception;
  if (context->Eval(kRequestsScript, kRequestsUrl, 1, factory, exception) &&
      factory->IsFunction()) {
    // Each of the three functions gets this object as its handler, so Execute tells them apart by
    // name. The host object reaches the script only as the factory's argument.
    CefRefPtr<CefV8Value> host = CefV8Value::CreateObject(nullptr, nullptr);
    for (const char* name : {"requestSync", "requestAsync", "cancelRequest"}) {
      host->SetValue(name, CefV8Value::CreateFunction(name, this), V8_PROPERTY_ATTRIBUTE_NONE);
    }
    // The argument order must match the factory's parameters (global, host, pageUrl).
    factory->ExecuteFunction(nullptr, {context->GetGlobal(), host,
                                       CefV8Value::CreateString(page_url_)});
    installed = !factory->HasException();
  }
  context->Exit();
  return installed;
}

// Only the first call does anything. Swapping the map out empties callbacks_ before any Cancel
// runs. Only ids above zero are cancelled: negative ids are answers made here and queued on the
// timers, which the transport never saw. When such a timer fires later, Complete returns at
// released_. Clearing context_ drops this object's reference to the page's context.
void PageRequests::Close() {
  if (released_) return;
  released_ = true;
  std::map<int, CefRefPtr<CefV8Value>> callbacks;
  callbacks.swap(callbacks_);
  if (transport_) {
    for (const auto& entry : callbacks) {
      if (entry.first > 0) transport_->Cancel(entry.first);
    }
  }
  context_ = nullptr;
}

// Returns true and fills |response| with ERR_ACCESS_DENIED and the request's URL; status and body
// are left as they were.
bool PageRequests::RefuseFile(const cef_ipc::ResourceRequest& request,
                              cef_ipc::ResourceResponse& response) {
  if (!HasScheme(request.url, "file")) return false;
  // As the engine does by default, a page's script reads no local file, not
  // even from a page that is a file itself: one such page could otherwise
  // read every file of the user. Documents still load what they name
  // (scripts, styles, images) through the loader.
  response.url = request.url;
  response.error = ERR_ACCESS_DENIED;
  return true;
}

// Builds the seven-slot array that the script's answer() reads by index: error, status,
// statusText, mime type, headers, body, url. The headers are flattened into pairs, so two headers
// make [n1, v1, n2, v2], which is the layout headerValue and getAllResponseHeaders walk. Changing
// the slot order here without changing answer() would swap fields on the page.
CefRefPtr<CefV8Value> PageRequests::ToValue(const cef_ipc::ResourceResponse& r) {
  CefRefPtr<CefV8Value> headers = CefV8Value::CreateArray(static_cast<int>(r.headers.size() * 2));
  int i = 0;
  for (const auto& h : r.headers) {
    headers->SetValue(i++, CefV8Value::CreateString(h.first));
    headers->SetValue(i++, CefV8Value::CreateString(h.second));
  }
  CefRefPtr<CefV8Value> value = CefV8Value::CreateArray(7);
  value->SetValue(0, CefV8Value::CreateInt(r.error));
  value->SetValue(1, CefV8Value::CreateInt(r.status));
  value->SetValue(2, CefV8Value::CreateString(r.status_text));
  value->SetValue(3, CefV8Value::CreateString(r.mime_type));
  value->SetValue(4, headers);
  value->SetValue(5, CefV8Value::CreateString(r.body));
  value->SetValue(6, CefV8Value::CreateString(r.url));
  return value;
}

// An unknown id means the request was cancelled or already answered, so each id delivers at most
// once.
void PageRequests::Complete(int id, const cef_ipc::ResourceResponse& response) {
  if (released_) return;
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) return;  // cancelled
  CefRefPtr<CefV8Value> callback = it->second;
  // The entry is erased before the callback runs, so no iterator into callbacks_ is held while the
  // page's script may start or cancel other requests.
  callbacks_.erase(it);
  // The local reference keeps the context alive until Exit, even if context_ is cleared while the
  // callback runs. When the context is gone or cannot be entered, the answer is dropped without
  // notice.
  CefRefPtr<CefV8ContextImpl> context = context_;
  if (!context || !context->IsValid() || !context->Enter()) return;
  // The script's own wrapper reports what the page's handlers throw.
  callback->ExecuteFunction(nullptr, {ToValue(response)});
  context->Exit();
}

// Returns false once released and for any name or argument count it does not serve. Malformed
// request arguments are reported to the page through |exception| instead.
bool PageRequests::Execute(const CefString& name, CefRefPtr<CefV8Value>,
                           const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval,
                           CefString& exception) {
  if (released_) return false;
  const bool sync = name == "requestSync";
  if (sync || name == "requestAsync") {
    // requestSync takes exactly 4 arguments and requestAsync 5, the fifth being the callback. In
    // both, method and URL must be strings and headers an array.
    if (args.size() != (sync ? 4u : 5u) || !args[0]->IsString() || !args[1]->IsString() ||
        !args[2]->IsArray() || (!sync && !args[4]->IsFunction())) {
      exception = "Invalid request";
      return true;
    }
    cef_ipc::ResourceRequest request;
    request.method = args[0]->GetStringValue().ToString();
    request.url = args[1]->GetStringValue().ToString();
    const int count = args[2]->GetArrayLength();
    // Headers are read in pairs. A trailing name without a value is dropped: with a length of 3,
    // only elements 0 and 1 are used.
    for (int i = 0; i + 1 < count; i += 2) {
      request.headers.emplace_back(args[2]->GetValue(i)->GetStringValue().ToString(),
                                   args[2]->GetValue(i + 1)->GetStringValue().ToString());
    }
    // A body that is not a string (the script passes null for none) leaves request.body empty.
    if (args[3]->IsString()) request.body = args[3]->GetStringValue().ToString();

    cef_ipc::ResourceResponse local;
    // An answer made here is either a refused file URL or, below, the failure used when there is
    // no transport.
    bool answered_here = RefuseFile(request, local);
    if (!answered_here && !transport_) {
      // Nothing to carry the request to the browser process.
      local.url = request.url;
      local.error = ERR_FAILED;
      answered_here = true;
    }
    if (sync) {
      // The synchronous path returns the answer array directly; transport_->Send blocks until the
      // browser process answers.
      retval = ToValue(answered_here ? local : transport_->Send(request));
      return true;
    }
    int id;
    if (answered_here) {
      // Answers made here take ids counting down from -1, so they never collide with the
      // transport's ids. They are delivered through a timer with delay 0 rather than at once. The
      // script stores the returned id in s.id and its callback resets s.id to 0, so an answer
      // delivered before requestAsync returned would leave a stale id behind. |self| keeps this
      // object alive until the timer runs.
      id = next_local_id_--;
      CefRefPtr<PageRequests> self(this);
      timers_->Add([self, id, local]() { self->Complete(id, local); }, 0, false);
    } else {
      CefRefPtr<PageRequests> self(this);
      // The id is known only once Start returns; the answer comes later.
      id = transport_->Start(request, [self](const cef_ipc::ResourceResponse& response) {
        // Complete looks the answer up by response.id, so the transport must fill it with the id
        // that Start returned.
        self->Complete(response.id, response);
      });
    }
    // Stored only after the id is known; Complete and cancelRequest find the callback through this
    // entry.
    callbacks_[id] = args[4];
    retval = CefV8Value::CreateInt(id);
    return true;
  }
  // Erasing the callback makes Complete drop a later answer. The transport is told only for ids
  // above zero that were still pending; for a local negative id, the queued timer then finds
  // nothing. An unknown or repeated id erases nothing and cancels nothing, yet the call still
  // counts as handled.
  if (name == "cancelRequest" && args.size() == 1) {
    const int id = args[0]->GetIntValue();
    if (callbacks_.erase(id) && id > 0 && transport_) transport_->Cancel(id);
    return true;
  }
  return false;
}

}  // namespace page
