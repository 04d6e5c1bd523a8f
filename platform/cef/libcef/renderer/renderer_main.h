// Where the renderer runs: the main thread of a renderer process, or a
// thread of the browser process. Private to the runtime.
#ifndef CEF_LIBCEF_RENDERER_RENDERER_MAIN_H_
#define CEF_LIBCEF_RENDERER_RENDERER_MAIN_H_

#include <functional>

#include "include/cef_app.h"
#include "libcef/common/ipc_channel.h"

namespace cef_renderer {

class RendererRuntime;

// Renderer process: runs the renderer on the calling thread until the
// browser process ends it or goes away, and answers the exit code: 0, also
// at once when no browser process started it (no channel to serve).
int RunRendererProcess(const CefMainArgs& args, CefRefPtr<CefApp> application);

// Browser process, UI thread: starts the renderer thread with |application|
// (once per engine run). False when the engine does not run.
bool StartInProcessRenderer(CefRefPtr<CefApp> application);
// Runs |fn| with the in-process renderer, on its thread, after the work
// already given to it. False when there is no such renderer.
bool PostToInProcessRenderer(std::function<void(RendererRuntime*)> fn);
// Hands a record from the browser to the in-process renderer (after the
// work already given to it). False when there is no such renderer.
bool PostRecordToInProcessRenderer(cef_ipc::Record record);
// A thread outside the engine: waits while the in-process renderer has many
// records waiting.
void WaitForInProcessRenderer();
// UI thread: ends the in-process renderer (every page released) and waits
// until it has. CefShutdown.
void StopInProcessRenderer();

}  // namespace cef_renderer

#endif  // CEF_LIBCEF_RENDERER_RENDERER_MAIN_H_
