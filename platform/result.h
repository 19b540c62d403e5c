// The one error contract of the program: a value, or what failed, where, and why.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace cfq {

enum class ErrorKind {
    failed,
    not_found,     // the path names nothing
    not_regular,   // a folder, a symbolic link or another special file
    cross_device,  // a rename between two file systems, which only a copy can do
    exists,        // the name is taken, and was to be made new
    unsupported,   // the file system does not offer it (hard links on FAT)
    in_use,        // another program has the file open and does not let it go
    changed,       // the file is no longer the one that was read
};

struct Error {
    std::string operation;  // what was attempted, e.g. "open"
    std::string path;
    std::string reason;  // the operating system's own words
    ErrorKind kind = ErrorKind::failed;
};

// "could not open /a/b: No such file or directory"
std::string describe(const Error& error);

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace cfq
