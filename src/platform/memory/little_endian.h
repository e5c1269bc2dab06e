// Little-endian fields of the file formats (BMP, icons, metafiles), read and
// written at a byte pointer whose bytes the caller has checked are there.
#pragma once

#include <cstdint>
#include <cstring>

namespace px::detail {

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t S32(const uint8_t* p) { return int32_t(U32(p)); }
inline float F32(const uint8_t* p) {
    const uint32_t v = U32(p);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

}  // namespace px::detail
