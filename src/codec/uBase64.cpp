#include "codec/uBase64.h"

#include <cstring>

#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Two output characters for every 12-bit value, so a group of three bytes
// takes two look-ups.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int v = 0; v < 4096; ++v) {
            pairs[v][0] = kAlphabet[v >> 6];
            pairs[v][1] = kAlphabet[v & 0x3F];
        }
    }
};
constexpr PairTable kPairs;

// The 4 characters of each whole group of 3 bytes in bytes[0, count), count
// a multiple of 3; gives the end of what it wrote.
char* EncodeGroups(const uint8_t* bytes, size_t count, char* out) {
    for (size_t at = 0; at < count; at += 3, out += 4) {
        const uint32_t v = uint32_t(bytes[at]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
        std::memcpy(out, kPairs.pairs[v >> 12], 2);
        std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
    }
    return out;
}

}  // namespace

bool ShortString::Append(std::string_view text) {
    if (text.size() > kCapacity - length_) return false;
    std::memcpy(chars_ + length_, text.data(), text.size());
    length_ = uint8_t(length_ + text.size());
    return true;
}

void T_Base64::OpenDataFile(const std::string& FileName) {
    // A file still open from an earlier, unfinished encoding goes first, so
    // that a failure below leaves no file open.
    if (FDataFile.handle.IsOpen()) {
        try {
            FDataFile.handle.Close();
        } catch (const Failure& f) {
            throw RangeError(f.Message());
        }
    }
    if (!FileExists(FileName)) throw RangeError(Cp1251("Двоичный файл не существует: ") + FileName);
    FDataFile.name = FileName;
    if (!FDataFile.handle.Open(FileName)) throw RangeError(Cp1251("Ошибка открытия двоичного файла ") + FileName);
}

size_t T_Base64::ReadBlock(uint8_t* block, size_t size) {
    try {
        return FDataFile.handle.Read(block, size);
    } catch (const Failure& f) {
        FailClosing(Cp1251("Ошибка чтения файла ") + f.Message());
    }
}

void T_Base64::CloseAtEnd() {
    try {
        FDataFile.handle.Close();
    } catch (const Failure& f) {
        throw RangeError(f.Message());
    }
}

ShortString T_Base64::ReadLine() {
    uint8_t block[kLineBytes];
    const size_t n = ReadBlock(block, sizeof block);
    if (n == 0) {
        CloseAtEnd();
        return ShortString();
    }
    try {
        return EncodeBlock(block, n);
    } catch (const Failure& f) {
        FailClosing(Cp1251("Ошибка кодирования строки: ") + f.Message());
    }
}

size_t T_Base64::ReadLines(char* out, bool& last) {
    uint8_t bytes[kBatchLines * kLineBytes];
    const size_t n = ReadBlock(bytes, sizeof bytes);
    char* to = out;
    size_t at = 0;
    // Whole lines: 18 groups of 3 bytes each.
    for (; n - at >= kLineBytes; at += kLineBytes) {
        to = EncodeGroups(bytes + at, kLineBytes, to);
        to[0] = '\r', to[1] = '\n';
        to += 2;
    }
    if (at < n) {
        // The short line at the end of the file, as ReadLine encodes it
        // (which also leaves its last group in the group state).
        ShortString line;
        try {
            line = EncodeBlock(bytes + at, n - at);
        } catch (const Failure& f) {
            FailClosing(Cp1251("Ошибка кодирования строки: ") + f.Message());
        }
        std::memcpy(to, line.data(), line.size());
        to += line.size();
        to[0] = '\r', to[1] = '\n';
        to += 2;
    } else if (at > 0) {
        // The group state holds the last group encoded, as after ReadLine.
        std::memcpy(FTriplet, bytes + at - 3, 3);
        FByteCount = 3;
        EncodeTriplet();
    }
    last = n == 0;
    if (last) {
        CloseAtEnd();
        to[0] = '\r', to[1] = '\n';
        to += 2;
    }
    return size_t(to - out);
}

void T_Base64::FailClosing(const std::string& message) {
    try {
        FDataFile.handle.Close();
    } catch (const Failure& f) {
        throw RangeError(f.Message());
    }
    throw RangeError(message);
}

ShortString T_Base64::EncodeBlock(const uint8_t* Bytes, size_t Length) {
    if (Length > kMaxBlockBytes)
        throw RangeError(Cp1251("При кодировании допускаются входные строки длиной до 190 символов"));
    ShortString text;
    if (Length == 0) return text;
    // Every group but the last in local registers (the input may alias the
    // group state, which would force a reload per byte); the last one
    // through the group state, which then holds it, as after a group-by-group
    // run.
    const size_t last = (Length - 1) / 3 * 3;
    char quartets[kMaxBlockBytes / 3 * 4];
    const char* out = EncodeGroups(Bytes, last, quartets);
    text.Append(std::string_view(quartets, size_t(out - quartets)));
    FByteCount = int32_t(Length - last);
    FTriplet[0] = Bytes[last];
    FTriplet[1] = FByteCount >= 2 ? Bytes[last + 1] : 0;
    FTriplet[2] = FByteCount >= 3 ? Bytes[last + 2] : 0;
    EncodeTriplet();
    text.Append(std::string_view(FQuartet, 4));  // 189 bytes give 252 characters: always fits
    return text;
}

void T_Base64::EncodeTriplet() {
    if (FByteCount > 3) throw RangeError(Cp1251("Число байтов для кодирования превышает 3"));
    if (FByteCount < 1) throw RangeError(Cp1251("Число байтов для кодирования меньше 1"));
    if (FByteCount < 3) FTriplet[2] = 0;
    if (FByteCount < 2) FTriplet[1] = 0;
    const uint8_t b1 = FTriplet[0], b2 = FTriplet[1], b3 = FTriplet[2];
    FSextets[0] = uint8_t(b1 >> 2);
    FSextets[1] = uint8_t((b1 & 0x03) << 4 | b2 >> 4);
    FSextets[2] = uint8_t((b2 & 0x0F) << 2 | b3 >> 6);
    FSextets[3] = uint8_t(b3 & 0x3F);
    for (int k = 0; k < 4; ++k) FQuartet[k] = kAlphabet[FSextets[k]];
    if (FByteCount < 3) FQuartet[3] = kPad;
    if (FByteCount < 2) FQuartet[2] = kPad;
}

}  // namespace px
