// Native functions of the application, for its own pages, under the one
// global object "Pontis". A command runs asynchronously; its last argument,
// when it is a function, receives one array whose first element is the
// result code (0 when done) and whose further elements are the results:
//
//   Pontis.JSCommond("Window", "Open", "file:///.../page.html", "settings",
//                    { width: 640, height: 480 }, function (reply) {
//     if (reply[0] !== 0) console.log("Open failed: " + reply[0]);
//   });
//
// The file functions answer at once: Pontis.FileExist(path) is a boolean,
// Pontis.GetFileSize(path) a number of bytes, and OpenFile, DeleteFile,
// OpenFolder, CopyFile(source, target) and SaveFile(path, text) answer 0
// when done and an error number otherwise. Pages that the application does
// not trust get only the answers of a call with unfitting arguments.
(function (global) {
  native function CallAyncMethod();
  native function JSCommond();
  native function GetFileSize();
  native function FileExist();
  native function OpenFile();
  native function DeleteFile();
  native function OpenFolder();
  native function CopyFile();
  native function SaveFile();
  native function GetDirectoryContent();
  native function IsCapsLockPressed();
  native function GetSystemFonts();

  var api = {
    CallAyncMethod: CallAyncMethod,
    JSCommond: JSCommond,
    GetFileSize: GetFileSize,
    FileExist: FileExist,
    OpenFile: OpenFile,
    DeleteFile: DeleteFile,
    OpenFolder: OpenFolder,
    CopyFile: CopyFile,
    SaveFile: SaveFile,
    GetDirectoryContent: GetDirectoryContent,
    IsCapsLockPressed: IsCapsLockPressed,
    GetSystemFonts: GetSystemFonts
  };
  // Fixed in place, so that no script of the page can swap a function.
  Object.defineProperty(global, "Pontis", {
    value: Object.freeze(api),
    writable: false,
    enumerable: false,
    configurable: false
  });
})(this);
