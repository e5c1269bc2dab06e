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

// The value of each character of the alphabet; kSkip for the white space
// between lines, kPadValue for "=", kBad for anything else.
constexpr uint8_t kBad = 0xFF, kSkip = 0xFE, kPadValue = 0xFD;
struct ValueTable {
    uint8_t values[256];
    constexpr ValueTable() : values() {
        for (uint8_t& v : values) v = kBad;
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
        for (char c : {' ', '\t', '\r', '\n', '\f', '\v'}) values[static_cast<unsigned char>(c)] = kSkip;
        values[static_cast<unsigned char>(kPad)] = kPadValue;
    }
};
constexpr ValueTable kValues;

[[noreturn]] void BadCharacter(std::string_view text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::string shown = c >= 0x20 && c < 0x7F ? Cp1251("«") + char(c) + Cp1251("» ") : std::string();
    throw Failure(Cp1251("Текст не является Base64: недопустимый символ ") + shown + Cp1251("(код ") +
                  std::to_string(c) + Cp1251(") в позиции ") + std::to_string(at + 1));
}

}  // namespace

size_t T_Base64::TextLength(size_t bytes) {
    const size_t lines = (bytes + kLineBytes - 1) / kLineBytes;
    return (bytes + 2) / 3 * 4 + (lines + 1) * 2;
}

size_t T_Base64::EncodeLines(const uint8_t* bytes, size_t count, char* out) {
    char* to = out;
    size_t at = 0;
    // Whole lines: 18 groups of 3 bytes each.
    for (; count - at >= kLineBytes; at += kLineBytes) {
        to = EncodeGroups(bytes + at, kLineBytes, to);
        to[0] = '\r', to[1] = '\n';
        to += 2;
    }
    if (at < count) {
        // The short line: whole groups, then the last one padded.
        const size_t rest = count - at, whole = rest / 3 * 3;
        to = EncodeGroups(bytes + at, whole, to);
        if (rest > whole) {
            const uint8_t b1 = bytes[at + whole], b2 = rest - whole == 2 ? bytes[at + whole + 1] : 0;
            to[0] = kAlphabet[b1 >> 2];
            to[1] = kAlphabet[(b1 & 0x03) << 4 | b2 >> 4];
            to[2] = rest - whole == 2 ? kAlphabet[(b2 & 0x0F) << 2] : kPad;
            to[3] = kPad;
            to += 4;
        }
        to[0] = '\r', to[1] = '\n';
        to += 2;
    }
    return size_t(to - out);
}

FileBytes DecodeBase64(std::string_view text) {
    // First the count and the checks, so that bad text costs no memory;
    // then the bytes.
    size_t data = 0, pads = 0;
    bool lineBreak = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const uint8_t v = kValues.values[static_cast<unsigned char>(text[at])];
        if (v == kSkip) {
            lineBreak = lineBreak || text[at] == '\n';
            continue;
        }
        if (v == kPadValue) {
            // Padding completes the last group: one "=" after 3 characters
            // of it, two after 2.
            const size_t inGroup = data % 4;
            if (inGroup < 2 || inGroup + pads >= 4) BadCharacter(text, at);
            ++pads;
            continue;
        }
        if (v == kBad || pads > 0) BadCharacter(text, at);
        ++data;
    }
    if (pads > 0 && (data + pads) % 4 != 0) {
        // "=" that does not complete its group: shown at the first of them.
        size_t at = text.size();
        while (at > 0 && text[at - 1] != kPad) --at;
        while (at > 1 && text[at - 2] == kPad) --at;
        BadCharacter(text, at - 1);
    }
    if (data % 4 == 1) throw Failure(Cp1251("Текст Base64 обрезан: в последней группе один знак из четырёх"));
    // An empty file's text is a line break alone (BinaryData's layout ends
    // with an empty line); a text with no line break either carries nothing,
    // as a variable never set does, and is refused.
    if (data == 0 && !lineBreak) throw Failure(Cp1251("Текст Base64 не содержит данных"));
    const size_t bytes = data / 4 * 3 + (data % 4 == 0 ? 0 : data % 4 - 1);
    if (bytes > kMaxTextBytes)
        throw Failure(Cp1251("Текст Base64 даёт ") + std::to_string(bytes) + Cp1251(" байт, больше предела в 64 МБ"));
    FileBytes out(bytes);
    uint8_t* to = out.data();
    uint32_t group = 0;
    int have = 0;
    for (const char c : text) {
        const uint8_t v = kValues.values[static_cast<unsigned char>(c)];
        if (v >= kPadValue) continue;
        group = group << 6 | v;
        if (++have == 4) {
            to[0] = uint8_t(group >> 16), to[1] = uint8_t(group >> 8), to[2] = uint8_t(group);
            to += 3;
            group = 0, have = 0;
        }
    }
    if (have == 3) to[0] = uint8_t(group >> 10), to[1] = uint8_t(group >> 2);
    if (have == 2) to[0] = uint8_t(group >> 4);
    return out;
}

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
    char* to = out + EncodeLines(bytes, n, out);
    // The group state holds the last group encoded, as after ReadLine.
    if (n > 0) {
        const size_t last3 = (n - 1) / 3 * 3;
        FByteCount = int32_t(n - last3);
        FTriplet[0] = bytes[last3];
        FTriplet[1] = FByteCount >= 2 ? bytes[last3 + 1] : 0;
        FTriplet[2] = FByteCount >= 3 ? bytes[last3 + 2] : 0;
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
