// base::Bind: binds leading arguments (and, for a member function, the
// receiver) to a function, answering a base::Callback of the rest.
//
// Bound values are copied into the callback. A bound pointer or receiver
// whose class is reference counted (has AddRef/Release) is held by a
// reference, so the object lives at least as long as the callback; wrap it
// in base::Unretained(p) to bind the plain pointer instead. base::Owned(p)
// hands the callback ownership of a plain object, deleted with the callback.
#ifndef CEF_INCLUDE_BASE_CEF_BIND_H_
#define CEF_INCLUDE_BASE_CEF_BIND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/base/cef_ref_counted.h"

namespace base {

template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* p) : ptr_(p) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

template <typename T>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* p) : ptr_(p) {}
  T* get() const { return ptr_.get(); }

 private:
  std::shared_ptr<T> ptr_;  // shared: copies of a callback share its state
};

template <typename T>
UnretainedWrapper<T> Unretained(T* p) {
  return UnretainedWrapper<T>(p);
}

template <typename T>
OwnedWrapper<T> Owned(T* p) {
  return OwnedWrapper<T>(p);
}

namespace cef_internal {

template <typename T, typename = void>
struct IsRefCounted : std::false_type {};
template <typename T>
struct IsRefCounted<T, std::void_t<decltype(std::declval<const T&>().AddRef()),
                                   decltype(std::declval<const T&>().Release())>>
    : std::true_type {};

// How a bound value is stored: reference-counted pointees by reference.
template <typename P, bool kRefCounted>
struct PointerStorage {
  typedef P* type;
};
template <typename P>
struct PointerStorage<P, true> {
  typedef scoped_refptr<P> type;
};

template <typename T>
struct StoredType {
  typedef std::decay_t<T> type;
};
template <typename P>
struct StoredType<P*> {
  typedef typename PointerStorage<P, IsRefCounted<P>::value>::type type;
};
template <typename P>
struct StoredType<P* const> : StoredType<P*> {};

template <typename T>
typename StoredType<std::decay_t<T>>::type Store(T&& v) {
  return typename StoredType<std::decay_t<T>>::type(std::forward<T>(v));
}

// What a stored value is passed as.
template <typename T>
const T& Unwrap(const T& v) {
  return v;
}
template <typename T>
T* Unwrap(const UnretainedWrapper<T>& v) {
  return v.get();
}
template <typename T>
T* Unwrap(const OwnedWrapper<T>& v) {
  return v.get();
}
// A held receiver is called through its plain pointer.
template <typename T>
T* UnwrapReceiver(const scoped_refptr<T>& v) {
  return v.get();
}
template <typename T>
T* UnwrapReceiver(T* v) {
  return v;
}
template <typename T>
T* UnwrapReceiver(const UnretainedWrapper<T>& v) {
  return v.get();
}
template <typename T>
T* UnwrapReceiver(const OwnedWrapper<T>& v) {
  return v.get();
}

template <typename... T>
struct TypeList {};

// The parameter list without its first N entries.
template <size_t N, typename List, bool kDone = (N == 0)>
struct DropTypes;
template <size_t N, typename... T>
struct DropTypes<N, TypeList<T...>, true> {
  typedef TypeList<T...> type;
};
template <size_t N, typename Head, typename... Tail>
struct DropTypes<N, TypeList<Head, Tail...>, false> {
  typedef typename DropTypes<N - 1, TypeList<Tail...>>::type type;
};

template <typename R, typename List>
struct MakeCallback;
template <typename R, typename... A>
struct MakeCallback<R, TypeList<A...>> {
  typedef Callback<R(A...)> type;

  template <typename Invoker>
  static type Build(Invoker invoker) {
    return type(std::function<R(A...)>(
        [invoker](A... unbound) -> R {
          return invoker(std::forward<A>(unbound)...);
        }));
  }
};

template <typename F>
struct FunctorTraits;
template <typename R, typename... P>
struct FunctorTraits<R (*)(P...)> {
  typedef R Result;
  typedef TypeList<P...> Params;
  static constexpr bool kIsMethod = false;
};
template <typename R, typename C, typename... P>
struct FunctorTraits<R (C::*)(P...)> {
  typedef R Result;
  typedef TypeList<C*, P...> Params;
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... P>
struct FunctorTraits<R (C::*)(P...) const> {
  typedef R Result;
  typedef TypeList<const C*, P...> Params;
  static constexpr bool kIsMethod = true;
};

template <bool kIsMethod>
struct Caller;
template <>
struct Caller<false> {
  template <typename F, typename Bound, size_t... I, typename... A>
  static decltype(auto) Call(const F& f, const Bound& bound,
                             std::index_sequence<I...>, A&&... unbound) {
    return f(Unwrap(std::get<I>(bound))..., std::forward<A>(unbound)...);
  }
};
template <>
struct Caller<true> {
  template <typename F, typename Bound, size_t First, size_t... I,
            typename... A>
  static decltype(auto) Call(const F& f, const Bound& bound,
                             std::index_sequence<First, I...>,
                             A&&... unbound) {
    return (UnwrapReceiver(std::get<First>(bound))->*f)(
        Unwrap(std::get<I>(bound))..., std::forward<A>(unbound)...);
  }
};

}  // namespace cef_internal

template <typename Functor, typename... Bound>
typename cef_internal::MakeCallback<
    typename cef_internal::FunctorTraits<Functor>::Result,
    typename cef_internal::DropTypes<
        sizeof...(Bound),
        typename cef_internal::FunctorTraits<Functor>::Params>::type>::type
Bind(Functor functor, Bound&&... bound) {
  typedef cef_internal::FunctorTraits<Functor> Traits;
  typedef typename Traits::Result R;
  typedef cef_internal::MakeCallback<
      R, typename cef_internal::DropTypes<sizeof...(Bound),
                                          typename Traits::Params>::type>
      Maker;
  auto stored = std::make_tuple(cef_internal::Store(std::forward<Bound>(bound))...);
  auto invoker = [functor, stored](auto&&... unbound) -> R {
    return cef_internal::Caller<Traits::kIsMethod>::Call(
        functor, stored, std::index_sequence_for<Bound...>(),
        std::forward<decltype(unbound)>(unbound)...);
  };
  return Maker::Build(invoker);
}

}  // namespace base

#endif  // CEF_INCLUDE_BASE_CEF_BIND_H_
