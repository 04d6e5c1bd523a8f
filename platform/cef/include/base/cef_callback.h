// base::Callback: a copyable handle to a bound function. Copies share the
// bound state (and the references it holds); Run() may be called from any
// thread the bound function tolerates.
#ifndef CEF_INCLUDE_BASE_CEF_CALLBACK_H_
#define CEF_INCLUDE_BASE_CEF_CALLBACK_H_

#include <functional>
#include <memory>
#include <utility>

namespace base {

template <typename Signature>
class Callback;

template <typename R, typename... Args>
class Callback<R(Args...)> {
 public:
  typedef R RunType(Args...);

  Callback() = default;
  explicit Callback(std::function<R(Args...)> fn)
      : state_(fn ? std::make_shared<const std::function<R(Args...)>>(
                        std::move(fn))
                  : nullptr) {}

  // Running a null callback is a programming error; it is answered with a
  // default value instead of a crash.
  R Run(Args... args) const {
    if (!state_) return R();
    return (*state_)(std::forward<Args>(args)...);
  }

  bool is_null() const { return !state_; }
  void Reset() { state_.reset(); }
  // True when both handles share one bound state (or both are null).
  bool Equals(const Callback& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<const std::function<R(Args...)>> state_;
};

typedef Callback<void()> Closure;

}  // namespace base

#endif  // CEF_INCLUDE_BASE_CEF_CALLBACK_H_
