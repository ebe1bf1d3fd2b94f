#pragma once
// A value or the failure that travels back to the page as a command's
// error. Every fallible function of the native side returns one. A failure
// has a kind, which the code decides on, and the text the user sees, which
// only the page reads.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorlin {

// What went wrong, for the code that must tell failures apart (a cancel is
// not a failure to clean up after, a missing file is not a broken one).
enum class ErrorKind : std::uint8_t {
  Failed = 0,  // none of the kinds below, or not told apart yet
  Cancelled,
  NotFound,
  InvalidArgument,
  Io,
  Codec,
  Unsupported,
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  // Exactly what the page is given.
  std::string text;
  // A library's own number for the failure, 0 for none. A library that
  // numbers its failures keeps every number in one header of its own.
  std::uint32_t code = 0;
};

inline Error err(std::string text) { return Error{ErrorKind::Failed, std::move(text)}; }
inline Error err(ErrorKind kind, std::string text) { return Error{kind, std::move(text)}; }

// A value of type T or a failure of type E. The result types below add how
// each kind of failure is made.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 protected:
  struct Failure {};
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure, E e) : v_(std::in_place_index<1>, std::move(e)) {}

 private:
  std::variant<T, E> v_;
};

// Success with nothing to answer, or a failure of type E.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }

  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 protected:
  struct Failure {};
  Expected() = default;
  Expected(Failure, E e) : e_(std::move(e)) {}

 private:
  std::optional<E> e_;
};

// What a command's result adds to Expected: `error()` is the failure's text,
// `kind()` its kind and `failure()` the whole failure, to pass on unchanged.
template <class Base>
class FailureAccess : public Base {
 public:
  const std::string& error() const& { return Base::error().text; }
  std::string&& error() && { return std::move(std::move(*this).failure().text); }
  ErrorKind kind() const { return Base::error().kind; }
  const Error& failure() const& { return Base::error(); }
  Error&& failure() && { return std::move(*this).Base::error(); }

 protected:
  using Base::Base;
};

// A value or the failure of a command.
template <class T>
class [[nodiscard]] Result : public FailureAccess<Expected<T, Error>> {
  using Base = FailureAccess<Expected<T, Error>>;

 public:
  Result(T value) : Base(std::move(value)) {}
  Result(Error e) : Base(typename Base::Failure{}, std::move(e)) {}
};

// Success with nothing to answer, or the failure of a command.
template <>
class [[nodiscard]] Result<void> : public FailureAccess<Expected<void, Error>> {
  using Base = FailureAccess<Expected<void, Error>>;

 public:
  Result() = default;
  Result(Error e) : Base(typename Base::Failure{}, std::move(e)) {}
};

}  // namespace vorlin
