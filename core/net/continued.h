#pragma once
// A completion token adapter that marks an operation's completion as a
// continuation of the code that started it. An operation that completes at
// once (a socket write the kernel takes whole) then finishes on the worker
// that started it, after its current step, instead of waking an idle worker
// for it. Everything else (executor, allocator, cancellation) is the inner
// token's.

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <type_traits>
#include <utility>

namespace tavrin_core::net {

template <class Token>
struct Continued {
  Token token;
};

template <class Token>
constexpr Continued<std::decay_t<Token>> continued(Token&& token) {
  return {std::forward<Token>(token)};
}

namespace detail {

template <class Handler>
struct ContinuedHandler {
  Handler handler;

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }

  friend bool asio_handler_is_continuation(ContinuedHandler*) { return true; }
};

}  // namespace detail
}  // namespace tavrin_core::net

namespace boost::asio {

template <class Token, class... Signatures>
struct async_result<tavrin_core::net::Continued<Token>, Signatures...> : async_result<Token, Signatures...> {
  using Base = async_result<Token, Signatures...>;

  template <class Initiation>
  struct Wrapper {
    Initiation initiation;
    template <class Handler, class... Args>
    void operator()(Handler&& handler, Args&&... args) {
      std::move(initiation)(
          tavrin_core::net::detail::ContinuedHandler<std::decay_t<Handler>>{std::forward<Handler>(handler)},
          std::forward<Args>(args)...);
    }
  };

  template <class Initiation, class RawToken, class... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    return Base::initiate(Wrapper<std::decay_t<Initiation>>{std::forward<Initiation>(initiation)},
                          token.token, std::forward<Args>(args)...);
  }
};

template <template <typename, typename> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, tavrin_core::net::detail::ContinuedHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const tavrin_core::net::detail::ContinuedHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const tavrin_core::net::detail::ContinuedHandler<Handler>& h,
                  const DefaultCandidate& c) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

}  // namespace boost::asio
