#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "korvel/Export.h"
#include "korvel/UniqueFd.h"

// Folders reached and changed through open descriptors, one name at a time
// and never through a link. A path is resolved again at each use, so a link
// put in one of its folders between two uses sends the second elsewhere; a
// descriptor stays on the folder it was opened on.
namespace korvel {

// The folder |parts[0..count)| below the open folder |folder|, each part
// opened without following a link. With |make|, missing parts are made
// (mode 0777 less the umask). Not valid when a part is a link or not a
// folder, or cannot be opened or made.
KORVEL_EXPORT UniqueFd OpenFolderBelow(int folder, const std::vector<std::string>& parts,
                                       size_t count, bool make);

// The names in the open folder |folder| but "." and "..", listed from its
// start whatever was listed through that descriptor (or one sharing its
// position) before; empty when it cannot be listed.
KORVEL_EXPORT std::vector<std::string> NamesIn(int folder);

// Removes |name| from the open folder |folder|: a folder with everything
// below it, anything else (a link too) as itself. Links are never followed.
// True when nothing of that name is left.
KORVEL_EXPORT bool RemoveAt(int folder, const std::string& name);

}  // namespace korvel
