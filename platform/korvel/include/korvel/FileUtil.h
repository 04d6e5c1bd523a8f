#pragma once

#include <cstdint>
#include <string>

#include "korvel/Export.h"

// Paths and file operations. Paths are wide texts, converted to UTF-8 for the
// system. All functions are thread-safe.
//
// Integer results: 0 on success, otherwise a positive errno value telling what
// went wrong (EINVAL for an empty path, ENOENT for a missing file, ...).
class KORVEL_EXPORT FileUtil {
 public:
  // The folder that holds "Resources", ending with "/": the parent of the
  // folder libkorvel was loaded from, e.g. ".../Orvanta.app/Contents/" for the
  // application and ".../OrvantaRender.app/Contents/" for the helper bundle
  // whose Frameworks folder holds links to the libraries. The library path is
  // taken as the loader reports it: links are not resolved, "." and ".."
  // components are folded away as text. The environment variable
  // KORVEL_PROCESS_PATH, when set and not empty, is used instead.
  static void ProcessPath(std::wstring& out);

  // The application bundle, ending "/Orvanta.app" in the assembled layout: the
  // folder above ProcessPath's "Contents"; from inside the helper bundle
  // (".../Orvanta.app/Contents/Frameworks/OrvantaRender.app/Contents/") it is
  // the enclosing application. When ProcessPath does not end in "Contents/",
  // its parent folder.
  static std::wstring AppPath();

  // ProcessPath() + "Frameworks", UTF-8, no trailing "/".
  static std::string GetFrameworkPath();

  // $XDG_DATA_HOME if set to an absolute path, else ~/.local/share; no
  // trailing "/".
  static std::wstring GetAppDataPath();

  // $XDG_DOCUMENTS_DIR if set, else ~/Documents; no trailing "/".
  static std::wstring GetDocumentPath();

  // True when the path names a regular file (links are followed).
  static bool FileExist(const std::wstring& path);

  // True when the path names a folder (links are followed).
  static bool IsFolder(const std::wstring& path);

  // Size in bytes of a regular file; -1 when the path is missing or is not a
  // regular file.
  static int64_t GetFileSize(const std::wstring& path);

  // Hands an existing file / folder to the desktop opener ("xdg-open", or the
  // program named by $KORVEL_OPENER) as its one argument. The program is
  // started directly (no shell) and not waited for. 0 when it was started;
  // ENOENT/ENOTDIR when the path is not a file / folder; the spawn error
  // otherwise.
  static int OpenFile(const std::wstring& path);
  static int OpenFolder(const std::wstring& path);

  // Removes a file (or a link, not its target). Folders are refused (EISDIR).
  static int DeleteFileEx(const std::wstring& path);

  // Copies a regular file, replacing the target as SaveFile does, so copying a
  // file onto itself is harmless. The permission bits are copied. Any other
  // source is refused (EISDIR for a folder, EINVAL for a pipe or a device), as
  // the descriptor opened shows: a pipe is never waited on.
  static int CopyFileEX(const std::wstring& source, const std::wstring& target);

  // Writes `bytes` as the whole content of the file. An existing file keeps
  // its permission bits. The parent folder must exist.
  //
  // The file is replaced whole: the new content goes into a file of its own
  // in the same folder, which takes the target's name by a rename only when
  // it is complete and closed. Readers, and a process killed midway, see the
  // old content or the new one, never a part. A write that fails (a full
  // disk, a file-size limit) leaves the target as it was and answers the
  // error. Content of a killed save that is left in the folder (a file named
  // ".korvel-save-<pid>-<n>") is removed by the next save into that folder;
  // one that a live process is writing is never touched.
  //
  // A symbolic link is followed: the file it leads to gets the new content
  // (or is made) and the link stays. A file with other hard links gets a new
  // file under this name; its other names keep the old content. A folder is
  // refused (EISDIR), and so is anything else that is not a regular file
  // (EINVAL). Any file name the file system takes can be written.
  static int SaveFile(const std::wstring& path, const std::string& bytes);

  // Makes one folder; its parent must exist. True when the folder exists
  // afterwards (already existing counts as success).
  static bool CreateFolder(const std::wstring& path);

  // Makes the folder and every missing parent. True when it exists afterwards.
  static bool CreateFolderRecursively(const std::wstring& path);

  // Removes the folder and everything below it. Links inside are removed as
  // links and never followed. A path that is itself a link, or not a folder,
  // is refused (false). True when the folder is gone (also when it was
  // already missing).
  static bool RemoveFolder(const std::wstring& path);
};
