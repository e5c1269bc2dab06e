// The one failure type of the component: an exception that carries a message
// text in the component's 8-bit (Windows-1251) form.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace px {

class Failure : public std::exception {
public:
    explicit Failure(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The Base64 encoder's kind of failure; callers see only the message.
class RangeError : public Failure {
public:
    using Failure::Failure;
};

}  // namespace px
