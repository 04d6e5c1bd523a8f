/*
 * Handles every page query in the browser process through one static instance. Queries from
 * frameless or untrusted pages are refused with a failure and go no further. Any other query is
 * offered to the routers in their order, stopping at the first that takes it. The system, database
 * and window routers come first; RegisterHandler appends more, and the vector's unique_ptrs own
 * them. SystemServiceRouter answers one exact query with the screen size as JSON.
 * DatabaseServiceRouter hands the text after its marker to the database manager and returns its
 * answer. Cancellations go to every router.
 */
#include "MessageRouterHandler.h"

#include "browser/ClientHandler.h"
#include "korvel/DBManager.h"
#include "router/WindowServiceRouter.h"
#include "utils/Environment.h"
#include "utils/PageTrust.h"

namespace pontis {

namespace {

const char kLogSource[] = "MessageRouterHandler";
const char kScreenQuery[] = "SystemService.GetScreenInfo";
const char kDatabaseMarker[] = "DatabaseService.query:";

}  // namespace

// A static object, so its three built-in routers exist before any query arrives; GetInstance only
// returns its address.
MessageRouterHandler MessageRouterHandler::instance;

MessageRouterHandler::MessageRouterHandler() {
  routers.emplace_back(new SystemServiceRouter());
  routers.emplace_back(new DatabaseServiceRouter());
  routers.emplace_back(new WindowServiceRouter());
}

MessageRouterHandler::~MessageRouterHandler() = default;

MessageRouterHandler* MessageRouterHandler::GetInstance() { return &instance; }

void MessageRouterHandler::RegisterHandler(
    CefMessageRouterBrowserSide::Handler* handler) {
  // The unique_ptr deletes the handler when the instance is destroyed.
  routers.emplace_back(handler);
}

bool MessageRouterHandler::OnQuery(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame, int64 query_id,
                                   const CefString& request, bool persistent,
                                   CefRefPtr<Callback> callback) {
  const std::string page = frame ? frame->GetURL().ToString() : std::string();
  if (!frame || !PageTrust::Application().IsTrusted(page)) {
    // The query text may carry the user's data: only the page is named.
    ClientHandler::LogRefused(kLogSource, __LINE__, "query refused, the page is not trusted",
                              browser, page);
    // Returning true after Failure marks the query as handled, so no other handler of the router
    // answers it.
    callback->Failure(-1, "The query has been canceled");
    return true;
  }
  for (auto& router : routers) {
    // The first router that returns true ends the search; later routers never see the query.
    if (router->OnQuery(browser, frame, query_id, request, persistent, callback))
      return true;
  }
  // No router took the query; returning false leaves it to the router's other handlers.
  return false;
}

void MessageRouterHandler::OnQueryCanceled(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame,
                                           int64 query_id) {
  // Every router hears the cancel, since no record is kept of which one took the query.
  for (auto& router : routers) router->OnQueryCanceled(browser, frame, query_id);
}

void MessageRouterHandler::OnContextReleased(CefRefPtr<CefV8Context>) {}

void MessageRouterHandler::Execute(const std::string&, const std::string&) {}

bool SystemServiceRouter::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                                  const CefString& request, bool,
                                  CefRefPtr<Callback> callback) {
  // Only an exact match is taken; any extra text or argument passes the query on.
  if (request.ToString() != kScreenQuery) return false;
  int width = 0;
  int height = 0;
  Environment::getSceenInfo(width, height);
  // For a 1440×900 screen the answer is {"width":1440,"height":900}.
  callback->Success("{\"width\":" + std::to_string(width) + ",\"height\":" +
                    std::to_string(height) + "}");
  return true;
}

bool DatabaseServiceRouter::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64,
                                    const CefString& request, bool,
                                    CefRefPtr<Callback> callback) {
  const std::string text = request.ToString();
  const size_t at = text.find(kDatabaseMarker);
  if (at == std::string::npos) return false;
  // The statement is what follows the marker, wherever the marker stands.
  const std::string sql = text.substr(at + sizeof kDatabaseMarker - 1);
  callback->Success(DBManager::GetInstance()->excSql(sql));
  return true;
}

}  // namespace pontis
