// A run of bytes in memory that someone else owns: ByteSpan, bytes to read
// (a file's contents to decode, a piece of a file to write), and
// WritableByteSpan, room to read a part of a file into. Made from a pointer
// and a size, or from any container of bytes (a vector, FileBytes), which
// must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace px {

template <class Byte>
struct Span {
    Byte* data = nullptr;
    size_t size = 0;

    constexpr Span() = default;
    constexpr Span(Byte* d, size_t s) : data(d), size(s) {}
    template <class Container, class Pointer = decltype(std::declval<Container&>().data()),
              class = std::enable_if_t<std::is_convertible_v<Pointer, Byte*>>>
    Span(Container&& bytes) : data(bytes.data()), size(bytes.size()) {}  // NOLINT(google-explicit-constructor)
};

using ByteSpan = Span<const uint8_t>;
using WritableByteSpan = Span<uint8_t>;

}  // namespace px
