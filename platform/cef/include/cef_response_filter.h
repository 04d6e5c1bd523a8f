// Rewrites response bodies as they stream in.
#ifndef CEF_INCLUDE_CEF_RESPONSE_FILTER_H_
#define CEF_INCLUDE_CEF_RESPONSE_FILTER_H_

#include "include/cef_base.h"

// InitFilter prepares a filter before use; Filter then turns input bytes into rewritten output
// bytes, one pair of buffers per call.
class CefResponseFilter : public virtual CefBaseRefCounted {
 public:
  typedef cef_response_filter_status_t FilterStatus;

  virtual bool InitFilter() = 0;
  // data_in_read and data_out_written report how many bytes of each buffer this call consumed and
  // produced.
  virtual FilterStatus Filter(void* data_in, size_t data_in_size,
                              size_t& data_in_read, void* data_out,
                              size_t data_out_size,
                              size_t& data_out_written) = 0;
};

#endif  // CEF_INCLUDE_CEF_RESPONSE_FILTER_H_
