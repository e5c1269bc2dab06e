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

// Memory ran out: "Недостаточно памяти для изображения <w>x<h>" when an
// image of a known size could not be allocated, else "Out of memory". A load
// tells it apart from a decoder's refusal and reports it as it is, instead
// of trying another decoder.
class OutOfMemory : public Failure {
public:
    using Failure::Failure;
};

// A file that asks for far more work than any real file of its kind, for a
// picture of its size (thousands of JPEG scans, a metafile past its budget):
// refused from what its reader has seen so far, before the work is done. A
// load reports it as it is, instead of trying another decoder on the same
// bytes, which would only hide why.
class WorkRefused : public Failure {
public:
    using Failure::Failure;
};

// The text of memory exhaustion where no size is known.
constexpr const char* kOutOfMemoryMessage = "Out of memory";

// The Base64 encoder's kind of failure; callers see only the message.
class RangeError : public Failure {
public:
    using Failure::Failure;
};

}  // namespace px
