// Downloads a page starts: the client's download handler decides where each
// goes, and the engine fetches it there (libcurl, http and https) or, for a
// scripted download, only plays the progress it was given. Private to the
// runtime.
#ifndef CEF_LIBCEF_BROWSER_DOWNLOAD_MANAGER_H_
#define CEF_LIBCEF_BROWSER_DOWNLOAD_MANAGER_H_

#include <functional>

#include "engine/cef_engine.h"
#include "include/internal/cef_ptr.h"

namespace cef_runtime {

class BrowserHostImpl;

// Any thread. OnBeforeDownload runs on the UI thread; once the client
// continues, OnDownloadUpdated reports the start, progress (at most every
// 250 ms, one update waiting on the UI thread at a time, with the bytes as
// they are when it runs) and the end. A fetched file is written to the chosen path
// (missing folders are made); a download that is cancelled, fails or whose
// browser closes ends without a file. |done| runs on the UI thread at the
// end.
void StartBrowserDownload(CefRefPtr<BrowserHostImpl> browser,
                          const cef_engine::Download& download,
                          std::function<void(cef_engine::DownloadResult)> done);

// The browser is going: its downloads are cancelled (UI thread).
void CancelBrowserDownloads(int browser_id);

// CefShutdown: every download is cancelled and its transfer waited for.
void ShutdownDownloads();

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_BROWSER_DOWNLOAD_MANAGER_H_
