#pragma once
// A value or the error text that travels back to the page as a command's
// failure. Every fallible function of the native side returns one.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorlin {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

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

// A value or the error text of a command.
template <class T>
class [[nodiscard]] Result : public Expected<T, std::string> {
  using Base = Expected<T, std::string>;

 public:
  Result(T value) : Base(std::move(value)) {}
  Result(Error e) : Base(typename Base::Failure{}, std::move(e.text)) {}
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const& { return e_->text; }
  std::string&& error() && { return std::move(e_->text); }

 private:
  std::optional<Error> e_;
};

}  // namespace vorlin
