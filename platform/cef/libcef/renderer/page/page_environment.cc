/*
 * Runs a script that gives the page's global object what page scripts expect: a console, Event,
 * CustomEvent and EventTarget with dispatch on the target alone (no capture or bubbling), window
 * and self, a location parsed from the URL, a small document, and timers. The script answers a
 * control object the loader uses to advance readyState, install the body's onload and report
 * uncaught errors. Console output, errors and timers go through three host functions that share
 * one CefV8Handler. Console messages and errors carry a level from 0 (debug) to 4 (error) plus the
 * calling script's source and line.
 */
#include "libcef/renderer/page/page_environment.h"

namespace page {

// The script holds the same string as ENV_URL, and callerLocation skips stack frames with that
// source. The two must stay equal, or console messages would name this script as their caller.
const char kEnvironmentUrl[] = "pontis:page-environment";

namespace {

// Called with (global, host, url, title); answers the control object.
const char kEnvironmentScript[] = R"JS((function (global, host, url, title) {
"use strict";

function hidden(object, name, value) {
  Object.defineProperty(object, name,
      { value: value, writable: true, configurable: true, enumerable: false });
}

// ---- console -------------------------------------------------------------

var ENV_URL = "pontis:page-environment";

// Where the script that called into us is: the first stack frame that is not
// our own.
function callerLocation() {
  var stack = String(new Error().stack || "").split("\n");
  for (var i = 0; i < stack.length; i++) {
    var m = /@(.*):(\d+):(\d+)$/.exec(stack[i]);
    if (!m || m[1] === ENV_URL) continue;
    return [m[1], Number(m[2])];
  }
  return ["", 0];
}

function text(value) {
  if (typeof value === "string") return value;
  try {
    return String(value);
  } catch (e) {
    return Object.prototype.toString.call(value);
  }
}

// Joins arguments the way a browser console does, with the usual
// substitutions in a leading format string.
function format(args) {
  var parts = [];
  var rest = 0;
  if (typeof args[0] === "string" && args[0].indexOf("%") >= 0) {
    rest = 1;
    parts.push(args[0].replace(/%([sdifoOc%])/g, function (all, c) {
      if (c === "%") return "%";
      if (rest >= args.length) return all;
      var v = args[rest++];
      switch (c) {
        case "d": case "i": return String(parseInt(v, 10));
        case "f": return String(parseFloat(v));
        case "c": return "";
        case "o": case "O":
          try { return JSON.stringify(v); } catch (e) { return text(v); }
        default: return text(v);
      }
    }));
  }
  for (var i = rest; i < args.length; i++) parts.push(text(args[i]));
  return parts.join(" ");
}

var LEVELS = { debug: 0, log: 1, info: 2, warn: 3, error: 4 };

function emit(level, args) {
  var where = callerLocation();
  host.console(LEVELS[level], format(args), where[0], where[1]);
}

var console = {};
["debug", "log", "info", "warn", "error"].forEach(function (level) {
  hidden(console, level, function () { emit(level, arguments); });
});
hidden(console, "trace", function () { emit("log", arguments); });
hidden(console, "dir", function () { emit("log", arguments); });
hidden(console, "assert", function (condition) {
  if (condition) return;
  var args = Array.prototype.slice.call(arguments, 1);
  args.unshift("Assertion failed:");
  emit("error", args);
});
hidden(global, "console", console);

// An exception nobody caught, reported as a browser would.
function reportError(error) {
  var source = "";
  var line = 0;
  if (error !== null && typeof error === "object") {
    if (typeof error.sourceURL === "string") source = error.sourceURL;
    if (typeof error.line === "number") line = error.line;
  }
  if (!source) {
    var where = callerLocation();
    source = where[0];
    line = where[1];
  }
  host.console(LEVELS.error, "Uncaught " + text(error), source, line);
}

// ---- events --------------------------------------------------------------

var states = new WeakMap();

function state(event) {
  var s = states.get(event);
  if (!s) throw new TypeError("Illegal invocation");
  return s;
}

function initState(event, type, init) {
  init = init == null ? {} : init;
  states.set(event, {
    type: String(type), bubbles: !!init.bubbles, cancelable: !!init.cancelable,
    composed: !!init.composed, canceled: false, target: null, currentTarget: null,
    phase: 0, stop: false, stopImmediate: false, dispatching: false,
    timeStamp: Date.now()
  });
}

class Event {
  constructor(type, init) {
    if (arguments.length < 1) {
      throw new TypeError("Failed to construct 'Event': 1 argument required, but only 0 present.");
    }
    initState(this, type, init);
  }
  get type() { return state(this).type; }
  get bubbles() { return state(this).bubbles; }
  get cancelable() { return state(this).cancelable; }
  get composed() { return state(this).composed; }
  get defaultPrevented() { return state(this).canceled; }
  get target() { return state(this).target; }
  get srcElement() { return state(this).target; }
  get currentTarget() { return state(this).currentTarget; }
  get eventPhase() { return state(this).phase; }
  get timeStamp() { return state(this).timeStamp; }
  get isTrusted() { return false; }
  get returnValue() { return !state(this).canceled; }
  set returnValue(v) { if (!v) this.preventDefault(); }
  get cancelBubble() { return state(this).stop; }
  set cancelBubble(v) { if (v) state(this).stop = true; }
  preventDefault() {
    var s = state(this);
    if (s.cancelable) s.canceled = true;
  }
  stopPropagation() { state(this).stop = true; }
  stopImmediatePropagation() {
    var s = state(this);
    s.stop = s.stopImmediate = true;
  }
  composedPath() { var t = state(this).target; return t ? [t] : []; }
  initEvent(type, bubbles, cancelable) {
    var s = state(this);
    if (s.dispatching) return;
    initState(this, type, { bubbles: bubbles, cancelable: cancelable });
  }
}
Event.NONE = 0;
Event.CAPTURING_PHASE = 1;
Event.AT_TARGET = 2;
Event.BUBBLING_PHASE = 3;

var details = new WeakMap();

class CustomEvent extends Event {
  constructor(type, init) {
    if (arguments.length < 1) {
      throw new TypeError(
          "Failed to construct 'CustomEvent': 1 argument required, but only 0 present.");
    }
    super(type, init);
    details.set(this, init != null && init.detail !== undefined ? init.detail : null);
  }
  get detail() { state(this); return details.get(this); }
  initCustomEvent(type, bubbles, cancelable, detail) {
    if (state(this).dispatching) return;
    this.initEvent(type, bubbles, cancelable);
    details.set(this, detail === undefined ? null : detail);
  }
}

var listeners = new WeakMap();

function captureOf(options) {
  return typeof options === "boolean" ? options : !!(options && options.capture);
}

// "this" is the global object when window's methods are called bare.
function targetOf(self) {
  return self == null ? global : self;
}

function addEventListener(type, listener, options) {
  var target = targetOf(this);
  if (listener == null || (typeof listener !== "function" && typeof listener !== "object")) return;
  var byType = listeners.get(target);
  if (!byType) listeners.set(target, byType = new Map());
  type = String(type);
  var list = byType.get(type);
  if (!list) byType.set(type, list = []);
  var capture = captureOf(options);
  for (var i = 0; i < list.length; i++) {
    if (list[i].listener === listener && list[i].capture === capture) return;
  }
  list.push({
    listener: listener, capture: capture, removed: false,
    once: !!(options && typeof options === "object" && options.once)
  });
}

function removeEventListener(type, listener, options) {
  var byType = listeners.get(targetOf(this));
  var list = byType && byType.get(String(type));
  if (!list) return;
  var capture = captureOf(options);
  for (var i = 0; i < list.length; i++) {
    if (list[i].listener === listener && list[i].capture === capture) {
      list[i].removed = true;
      list.splice(i, 1);
      return;
    }
  }
}

function dispatchEvent(event) {
  var target = targetOf(this);
  var s = states.get(event);
  if (!s) {
    throw new TypeError("Failed to execute 'dispatchEvent': parameter 1 is not of type 'Event'.");
  }
  if (s.dispatching) throw new TypeError("Failed to execute 'dispatchEvent': The event is already being dispatched.");
  s.dispatching = true;
  s.target = s.currentTarget = target;
  s.phase = 2;
  var byType = listeners.get(target);
  // Listeners added meanwhile wait for the next dispatch; removed ones are
  // skipped.
  var list = ((byType && byType.get(s.type)) || []).slice();
  for (var i = 0; i < list.length && !s.stopImmediate; i++) {
    var entry = list[i];
    if (entry.removed) continue;
    if (entry.once) removeEventListener.call(target, s.type, entry.listener, entry.capture);
    try {
      if (typeof entry.listener === "function") {
        entry.listener.call(target, event);
      } else if (typeof entry.listener.handleEvent === "function") {
        entry.listener.handleEvent(event);
      }
    } catch (e) {
      reportError(e);
    }
  }
  var handler = target["on" + s.type];
  if (typeof handler === "function" && !s.stopImmediate) {
    try {
      if (handler.call(target, event) === false) event.preventDefault();
    } catch (e) {
      reportError(e);
    }
  }
  s.dispatching = false;
  s.phase = 0;
  s.currentTarget = null;
  s.stop = s.stopImmediate = false;
  return !s.canceled;
}

class EventTarget {}
hidden(EventTarget.prototype, "addEventListener", addEventListener);
hidden(EventTarget.prototype, "removeEventListener", removeEventListener);
hidden(EventTarget.prototype, "dispatchEvent", dispatchEvent);

hidden(global, "Event", Event);
hidden(global, "CustomEvent", CustomEvent);
hidden(global, "EventTarget", EventTarget);
hidden(global, "addEventListener", addEventListener);
hidden(global, "removeEventListener", removeEventListener);
hidden(global, "dispatchEvent", dispatchEvent);

// ---- window, location, document ------------------------------------------

hidden(global, "window", global);
hidden(global, "self", global);

var parts = /^([a-zA-Z][a-zA-Z0-9+.-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(url) || [];
var hostPart = parts[2] || "";
var location = {
  href: url,
  protocol: parts[1] || "",
  host: hostPart,
  hostname: hostPart.replace(/:\d+$/, ""),
  port: (/:(\d+)$/.exec(hostPart) || ["", ""])[1],
  pathname: parts[3] || "",
  search: parts[4] || "",
  hash: parts[5] || "",
  origin: parts[1] === "file:" ? "file://" : (parts[1] || "") + "//" + hostPart
};
hidden(location, "toString", function () { return location.href; });
hidden(location, "reload", function () {});
hidden(location, "assign", function () {});
hidden(location, "replace", function () {});
hidden(global, "location", location);

var readyState = "loading";
var document = Object.create(EventTarget.prototype);
Object.defineProperties(document, {
  title: { value: title, writable: true, enumerable: true },
  URL: { value: url, enumerable: true },
  documentURI: { value: url, enumerable: true },
  location: { get: function () { return location; }, enumerable: true },
  defaultView: { value: global, enumerable: true },
  readyState: { get: function () { return readyState; }, enumerable: true }
});
hidden(document, "createEvent", function (kind) {
  kind = String(kind).toLowerCase();
  if (kind === "customevent") return new CustomEvent("");
  if (kind === "event" || kind === "events" || kind === "htmlevents") return new Event("");
  throw new TypeError("Failed to execute 'createEvent': The provided event type ('" + kind +
                      "') is invalid.");
});
hidden(global, "document", document);

// ---- timers --------------------------------------------------------------

function schedule(args, repeat) {
  var fn = args[0];
  var delay = Number(args[1]) || 0;
  var extra = Array.prototype.slice.call(args, 2);
  var code = typeof fn === "function" ? null : String(fn);
  return host.addTimer(function () {
    try {
      if (code === null) fn.apply(global, extra);
      else (0, eval)(code);
    } catch (e) {
      reportError(e);
    }
  }, delay, repeat);
}

hidden(global, "setTimeout", function setTimeout(fn, delay) { return schedule(arguments, false); });
hidden(global, "setInterval", function setInterval(fn, delay) { return schedule(arguments, true); });
hidden(global, "clearTimeout", function clearTimeout(id) { host.clearTimer(Number(id) || 0); });
hidden(global, "clearInterval", function clearInterval(id) { host.clearTimer(Number(id) || 0); });

// ---- controls for the loader ---------------------------------------------

function fire(target, type, bubbles) {
  target.dispatchEvent(new Event(type, { bubbles: bubbles }));
}

return {
  setReadyState: function (next) {
    readyState = next;
    fire(document, "readystatechange", false);
    if (next === "interactive") fire(document, "DOMContentLoaded", true);
    if (next === "complete") fire(global, "load", false);
  },
  setBodyOnload: function (code) {
    global.onload = new Function("event", code);
  },
  reportError: reportError
};
}))JS";

}  // namespace

// Enters the context, evaluates the script to get its factory, calls the factory with (global,
// host object, url, title) and exits. Answers the factory's result. Answers null when Enter fails
// or when evaluation does not give a function.
CefRefPtr<CefV8Value> InstallPageEnvironment(CefRefPtr<CefV8ContextImpl> context,
                                             const std::string& url,
                                             const std::string& title,
                                             CefRefPtr<CefV8Handler> host) {
  // Eval and the creation of the host object and its functions need the context entered.
  if (!context->Enter()) return nullptr;
  CefRefPtr<CefV8Value> controls;
  CefRefPtr<CefV8Value> factory;
  CefRefPtr<CefV8Exception> exception;
  if (context->Eval(kEnvironmentScript, kEnvironmentUrl, 1, factory, exception) &&
      factory->IsFunction()) {
    // A plain object with no accessor or interceptor, which carries only the three functions.
    CefRefPtr<CefV8Value> host_object = CefV8Value::CreateObject(nullptr, nullptr);
    // All three functions are backed by |host|, which tells them apart by the name given here. The
    // script calls console(level, message, source, line), addTimer(callback, delay, repeat), whose
    // answer becomes the timer id, and clearTimer(id), where a non-numeric id becomes 0.
    for (const char* name : {"console", "addTimer", "clearTimer"}) {
      host_object->SetValue(name, CefV8Value::CreateFunction(name, host),
                            V8_PROPERTY_ATTRIBUTE_NONE);
    }
    // The argument order must match the script's parameters (global, host, url, title). The title
    // becomes document.title, and the URL feeds location, document.URL and document.documentURI.
    controls = factory->ExecuteFunction(
        nullptr, {context->GetGlobal(), host_object, CefV8Value::CreateString(url),
                  CefV8Value::CreateString(title)});
  }
  // Exit runs whether or not evaluation succeeded.
  context->Exit();
  // setReadyState fires "readystatechange" on document, then "DOMContentLoaded" when the state
  // becomes "interactive" and "load" on the global object when it becomes "complete".
  // setBodyOnload compiles the code into global.onload with an "event" parameter, and
  // dispatchEvent runs that handler after the listeners. The body's onload therefore has to be set
  // before the state becomes "complete".
  return controls;
}

}  // namespace page
