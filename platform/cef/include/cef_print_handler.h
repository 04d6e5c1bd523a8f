// Printing on this platform. Called on the UI thread.
#ifndef CEF_INCLUDE_CEF_PRINT_HANDLER_H_
#define CEF_INCLUDE_CEF_PRINT_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefPrintSettings;

// Handed to OnPrintDialog; the handler either continues with the chosen |settings| or cancels.
class CefPrintDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(CefRefPtr<CefPrintSettings> settings) = 0;
  virtual void Cancel() = 0;
};

// Handed to OnPrintJob; Continue reports that the job is finished.
class CefPrintJobCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
};

class CefPrintHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnPrintStart(CefRefPtr<CefBrowser> browser) = 0;
  // With |get_defaults| true, fill |settings| with the defaults; otherwise apply |settings|.
  virtual void OnPrintSettings(CefRefPtr<CefPrintSettings> settings,
                               bool get_defaults) = 0;
  virtual bool OnPrintDialog(bool has_selection,
                             CefRefPtr<CefPrintDialogCallback> callback) = 0;
  virtual bool OnPrintJob(const CefString& document_name,
                          const CefString& pdf_file_path,
                          CefRefPtr<CefPrintJobCallback> callback) = 0;
  virtual void OnPrintReset() = 0;
  // A paper size in device units; at 300 units per inch, an 8.5 by 11 inch page is 2550 by 3300.
  // The default answers an empty size.
  virtual CefSize GetPdfPaperSize(int /*device_units_per_inch*/) {
    return CefSize();
  }
};

#endif  // CEF_INCLUDE_CEF_PRINT_HANDLER_H_
