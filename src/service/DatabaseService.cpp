#include "service/DatabaseService.h"

#include <cstdlib>

#include "CommandErrorCode.h"
#include "korvel/DBManager.h"
#include "korvel/StringUtil.h"
#include "sarn/Log.h"

namespace pontis {

namespace {

const char kLogSource[] = "DatabaseService";
const int kOpenLogLine = 28;
const int kQueryLogLine = 40;

// The "code" that starts each of the database's answers
// ({"code":0,...} or {"code":1,...}); -1 for anything else.
int AnswerCode(const std::string& answer) {
  const char kPrefix[] = "{\"code\":";
  if (answer.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return -1;
  return std::atoi(answer.c_str() + sizeof kPrefix - 1);
}

// A request's arguments are split at "!!!", which a statement or a path
// may hold itself: a call that arrived in pieces runs nothing rather than
// the part before the first "!!!".
bool CameInPieces(const std::wstring& method, const std::vector<std::wstring>& args) {
  if (args.size() < 2) return false;
  size_t bytes = 0;
  for (const std::wstring& piece : args) bytes += StringUtil::ToUTF8Str(piece).size();
  Log(kLogSource, __LINE__, 1).Stream()
      << "DBManager::" << StringUtil::ToUTF8Str(method) << " refused, " << args.size()
      << " pieces, bytes:" << bytes;
  return true;
}

}  // namespace

int DatabaseService::processMessage(const std::wstring& method,
                                    const std::vector<std::wstring>& args,
                                    std::wstring& result) {
  if (method == L"open") {
    if (args.empty()) return UnknownMethod;
    if (CameInPieces(method, args)) return BadArguments;
    const bool opened = DBManager::GetInstance()->initDataBase(StringUtil::ToUTF8Str(args[0]));
    result = opened ? L"true" : L"false";
    Log(kLogSource, kOpenLogLine, 0).Stream() << "DBManager::open ,ret:" << (opened ? 1 : 0);
    return NoError;
  }
  if (method == L"query") {
    if (args.empty()) return UnknownMethod;
    if (CameInPieces(method, args)) return BadArguments;
    const std::string sql = StringUtil::ToUTF8Str(args[0]);
    const std::string answer = DBManager::GetInstance()->excSql(sql);
    result = StringUtil::FromUTF8Str(answer);
    // The statement and the rows are the user's data: only their sizes and
    // the outcome are logged.
    Log(kLogSource, kQueryLogLine, 0).Stream()
        << "DBManager::query ,sql bytes:" << sql.size() << ", answer bytes:" << answer.size()
        << ", code:" << AnswerCode(answer);
    return NoError;
  }
  return UnknownMethod;
}

}  // namespace pontis
