#pragma once
// One error value for the whole program: a message and an optional cause. Only the outermost
// message is ever shown to users or stored; the cause chain is for debugging.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace pelgrin {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, Error inner)
        : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}

    // Wraps this error under a context phrase such as "read {path}".
    Error context(std::string phrase) const& { return Error(std::move(phrase), *this); }
    Error context(std::string phrase) && { return Error(std::move(phrase), std::move(*this)); }

    // The whole chain, "outer: inner: innermost"; for logs and test failure output only.
    std::string chain() const;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The operating system's text for an errno value ("No such file or directory").
std::string os_error_text(int errnum);

}  // namespace pelgrin
