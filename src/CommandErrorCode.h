// Result codes of page commands and native services.
#ifndef PONTIS_SRC_COMMANDERRORCODE_H_
#define PONTIS_SRC_COMMANDERRORCODE_H_

namespace pontis {

enum CommandErrorCode {
  NoError = 0,
  BadArguments = 3,
  UnknownModule = 4,
  UnknownMethod = 5,
  NoDroppedFiles = 9,
  InvalidParameters = 10,
};

}  // namespace pontis

#endif  // PONTIS_SRC_COMMANDERRORCODE_H_
