// What every call that can fail gives back, in every room: ok() (and true)
// when it did what was asked, otherwise error() says why, in the room's own
// error type (FileError, TerminalError). One convention, so that a test of
// `if (!x)` means "failed" wherever it is written.
#pragma once

#include <utility>

namespace he {

template <typename Error>
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // success
  // A failure converts, so that `return FileError{...};` reads as it means.
  Outcome(Error error)
      : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // What went wrong; the error type's empty value after a success.
  const Error& error() const { return error_; }

 private:
  Error error_{};
  bool ok_ = true;
};

}  // namespace he
