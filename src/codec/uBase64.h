// T_Base64: turns the bytes of a file into Base64 text (RFC 4648, section 4)
// one line at a time. The caller opens a file, asks for lines until it gets
// the empty text, and joins the lines itself; the encoder writes no line
// breaks. Memory does not grow with the file: one block of 54 bytes and one
// line in a fixed text of 255 characters.
//
// Every failure of T_Base64 is a px::RangeError carrying its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/files.h"

namespace px {

// A text of at most 255 single-byte characters held in place, without
// allocation. Appending beyond the capacity is refused by the callers'
// limits, never silently cut: Append reports false.
class ShortString {
public:
    static constexpr size_t kCapacity = 255;

    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char* data() const { return chars_; }
    std::string_view view() const { return std::string_view(chars_, length_); }
    bool Append(std::string_view text);

private:
    uint8_t length_ = 0;
    char chars_[kCapacity];
};

class T_Base64 {
public:
    static constexpr size_t kLineBytes = 54;     // bytes of the file per line
    static constexpr size_t kLineChars = 72;     // characters of a full line
    static constexpr size_t kMaxBlockBytes = 189;  // largest input of EncodeBlock
    static constexpr size_t kBatchLines = 128;     // lines of one ReadLines call
    static constexpr size_t kBatchChars = kBatchLines * (kLineChars + 2);

    // Checks that a regular file exists at FileName and opens it for reading.
    // Fails with "Двоичный файл не существует: <name>" or "Ошибка открытия
    // двоичного файла <name>"; a failed open leaves no file open.
    void OpenDataFile(const std::string& FileName);

    // The Base64 text of the next 54 bytes (fewer at the end). At the end of
    // the file closes it and returns the empty text. A failed read or encode
    // closes the file first; the partial result is then unusable.
    ShortString ReadLine();

    // What calling ReadLine kBatchLines times, and adding CR LF after each
    // line, would give, in one read of the file: writes the lines of the next
    // kBatchLines * 54 bytes to out (room for kBatchChars characters), each
    // followed by CR LF, and returns the number of characters written. When
    // the read finds no more bytes, the end is reached as ReadLine reaches
    // it: the file is closed, the empty line's CR LF is written, and `last`
    // becomes true. Failures and the group state afterwards are ReadLine's.
    size_t ReadLines(char* out, bool& last);

    // The Base64 text of a run of 0 to 189 bytes: 4 characters for every
    // started group of 3. 190 bytes or more are refused.
    ShortString EncodeBlock(const uint8_t* Bytes, size_t Length);

    // Encodes FTriplet (FByteCount real bytes) into FSextets and FQuartet.
    void EncodeTriplet();

    // The open-file record: the file's name and its handle.
    struct DataFile {
        std::string name;
        ByteRecordFile handle;
    };

    // The length of the lines of a file of `bytes` bytes with their CR LF
    // and the CR LF of the empty line that ends them: 4 characters for every
    // started group of 3 bytes, CR LF after every line of 54 bytes (the last
    // one shorter) and at the end.
    static size_t TextLength(size_t bytes);

    // The lines of bytes[0, count), count at most kBatchLines * 54, each
    // followed by CR LF, as ReadLines writes them (without the end's empty
    // line); returns the number of characters written to out.
    static size_t EncodeLines(const uint8_t* bytes, size_t count, char* out);

    // Working storage; after a call it holds the last group encoded.
    DataFile FDataFile;
    uint8_t FTriplet[3] = {};
    uint8_t FSextets[4] = {};
    char FQuartet[4] = {};
    int32_t FByteCount = 0;

private:
    // Closes the file after a failure and raises message (or the close's
    // own failure when the close fails too).
    [[noreturn]] void FailClosing(const std::string& message);
    // The next `size` bytes of the file, as ReadLine reads them.
    size_t ReadBlock(uint8_t* block, size_t size);
    // Closes the file at its end, as ReadLine does.
    void CloseAtEnd();
};

// The most bytes that text carries here: the largest file FileToText turns
// into text (its text, some 88 million characters, takes 175 MB as the
// host's UTF-16 string in a 32-bit process), and the most that a text given
// to TextToFile or LoadBinaryData may decode to.
constexpr size_t kMaxTextBytes = size_t(64) << 20;

// The bytes of Base64 text (RFC 4648, section 4 alphabet), as any encoder
// writes it: with or without line breaks (spaces, tabs, CR, LF, form feeds
// and vertical tabs anywhere are skipped), with its "=" padding or without
// it. Pad bits left over in the last group are ignored. Fails, allocating
// nothing, with
//   "Текст не является Base64: недопустимый символ «<c>» (код <n>) в позиции <p>"
//     for any other character (p counts characters from 1; outside ASCII the
//     code alone), also for "=" before the end of the data;
//   "Текст Base64 обрезан: в последней группе один знак из четырёх"
//     when the data end one character into a group;
//   "Текст Base64 не содержит данных" for an empty text, or one of spaces
//     only; a text of white space with a line break in it (what FileToText
//     gives for an empty file) decodes to no bytes;
//   "Текст Base64 даёт <n> байт, больше предела в 64 МБ" beyond kMaxTextBytes.
// The bytes are in pixel memory, as a file's are when it is read.
FileBytes DecodeBase64(std::string_view text);

}  // namespace px
