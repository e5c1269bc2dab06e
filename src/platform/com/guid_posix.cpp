// GUIDs from the kernel's random source: version 4, variant 1 (RFC 4122).
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "com/guid.h"
#include "rtl/failure.h"

namespace px {

GUID CreateGuid() {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::string("Cannot create a GUID. ") + std::strerror(errno));
        }
        got += size_t(n);
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // variant 1
    GUID g;
    g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

std::string CreateGuidText() { return GuidToString(CreateGuid()); }

}  // namespace px
