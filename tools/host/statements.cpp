#include "statements.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "rtl/text.h"

namespace host {

namespace {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned min, cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) n = 1, min = 0x80, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, min = 0x800, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, min = 0x10000, cp = c & 0x07;
        else return false;
        if (i + n >= s.size()) return false;  // cut short
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters (any non-ASCII byte counts, so UTF-8 Cyrillic names work), digits, '_'.
bool IsNameChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool EqualsIgnoreCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    void SkipSpaces() { while (i_ < s_.size() && IsSpace(s_[i_])) ++i_; }
    bool AtEnd() { SkipSpaces(); return i_ >= s_.size(); }
    bool Peek(char c) { SkipSpaces(); return i_ < s_.size() && s_[i_] == c; }
    bool Take(char c) { if (!Peek(c)) return false; ++i_; return true; }

    bool Name(std::string& name) {
        SkipSpaces();
        const size_t start = i_;
        while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
        name = s_.substr(start, i_ - start);
        return !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    }

    // One literal; an argument left out (nothing before ',' or ')') is empty.
    bool Value(Argument& a, std::string& error) {
        SkipSpaces();
        a = Argument();
        if (i_ >= s_.size() || s_[i_] == ',' || s_[i_] == ')') return true;
        if (s_[i_] == '"') {
            ++i_;
            a.kind = Argument::Text;
            for (;;) {
                if (i_ >= s_.size()) { error = "unterminated string"; return false; }
                if (s_[i_] == '"') {
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') { a.text += '"'; i_ += 2; continue; }
                    ++i_;
                    return true;
                }
                a.text += s_[i_++];
            }
        }
        const size_t start = i_;
        while (i_ < s_.size() && !IsSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != ')' && s_[i_] != ';') ++i_;
        const std::string word = s_.substr(start, i_ - start);
        if (EqualsIgnoreCase(word, "True") || EqualsIgnoreCase(word, "False")) {
            a.kind = Argument::Boolean;
            a.boolean = EqualsIgnoreCase(word, "True");
            return true;
        }
        if (EqualsIgnoreCase(word, "Null")) { a.kind = Argument::Null; return true; }
        return Number(word, a, error);
    }

    static bool Number(const std::string& w, Argument& a, std::string& error) {
        size_t k = 0;
        if (k < w.size() && (w[k] == '+' || w[k] == '-')) ++k;
        bool digits = false, real = false;
        while (k < w.size() && w[k] >= '0' && w[k] <= '9') { ++k; digits = true; }
        if (k < w.size() && w[k] == '.') {
            real = true;
            ++k;
            while (k < w.size() && w[k] >= '0' && w[k] <= '9') { ++k; digits = true; }
        }
        if (digits && k < w.size() && (w[k] == 'e' || w[k] == 'E')) {
            real = true;
            ++k;
            if (k < w.size() && (w[k] == '+' || w[k] == '-')) ++k;
            bool exp = false;
            while (k < w.size() && w[k] >= '0' && w[k] <= '9') { ++k; exp = true; }
            if (!exp) digits = false;
        }
        if (!digits || k != w.size()) {
            error = "cannot read the value '" + w + "'";
            return false;
        }
        errno = 0;
        if (!real) {
            const long long v = std::strtoll(w.c_str(), nullptr, 10);
            if (errno == 0 && v >= -2147483648LL && v <= 2147483647LL) {
                a.kind = Argument::Integer;
                a.integer = v;
                return true;
            }
        }
        a.kind = Argument::Real;
        a.real = std::strtod(w.c_str(), nullptr);
        return true;
    }

private:
    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

std::vector<std::string> StatementLines(const std::string& bytes, unsigned codePage) {
    static const char kBom[] = "\xEF\xBB\xBF";
    std::string text;
    const bool utf16le = bytes.compare(0, 2, "\xFF\xFE") == 0, utf16be = bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (utf16le || utf16be) {
        // Notepad's "Unicode" (and "Unicode big endian"): UTF-16 after its
        // byte-order mark; an odd last byte is dropped.
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = uint8_t(bytes[i + (utf16le ? 0 : 1)]), hi = uint8_t(bytes[i + (utf16le ? 1 : 0)]);
            wide.push_back(char16_t(lo | hi << 8));
        }
        text = px::WideToUtf8(wide);
    } else {
        text = bytes.compare(0, 3, kBom) == 0 ? bytes.substr(3) : bytes;
        if (!IsUtf8(text)) text = px::WideToUtf8(px::AnsiToWide(text, codePage));
    }
    std::vector<std::string> lines;
    // A string literal left open at a line's end goes on over the line
    // break, which it keeps as it is (a Base64 text handed back as it was
    // read): the statement stands at its first line, and each line it takes
    // after that is an empty one, so that the lines after it keep their
    // numbers.
    size_t statement = 0;       // where the statement under way stands in lines
    size_t previousStop = 0;    // where the previous line's break begins
    bool inString = false, comment = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        if (inString) {
            lines[statement].append(text, previousStop, stop - previousStop);  // the break and the line
            lines.emplace_back();
        } else {
            statement = lines.size();
            lines.push_back(text.substr(start, stop - start));
            const size_t first = text.find_first_not_of(" \t", start);
            comment = first < stop && text.compare(first, 2, "//") == 0;
        }
        if (!comment)
            for (size_t i = start; i < stop; ++i)
                if (text[i] == '"') inString = !inString;
        previousStop = stop;
        start = end + 1;
    }
    return lines;
}

bool ParseStatement(const std::string& line, Statement& st, std::string& error) {
    st = Statement();
    std::string s = line;
    while (!s.empty() && IsSpace(s.back())) s.pop_back();
    size_t first = 0;
    while (first < s.size() && IsSpace(s[first])) ++first;
    s = s.substr(first);
    if (s.empty() || s.compare(0, 2, "//") == 0) return true;
    if (s.back() == ';') s.pop_back();

    Parser p(s);
    if (!p.Name(st.name)) {
        error = "expected a member name";
        return false;
    }
    if (p.Take('(')) {
        st.kind = Statement::Call;
        if (!p.Take(')')) {
            for (;;) {
                Argument a;
                if (!p.Value(a, error)) return false;
                st.args.push_back(a);
                if (p.Take(',')) continue;
                if (p.Take(')')) break;
                error = "expected ',' or ')'";
                return false;
            }
        }
    } else if (p.Take('=')) {
        st.kind = Statement::Write;
        Argument a;
        if (!p.Value(a, error)) return false;
        st.args.push_back(a);
    } else {
        st.kind = Statement::Read;
    }
    if (!p.AtEnd()) {
        error = "unexpected text after the statement";
        return false;
    }
    return true;
}

}  // namespace host
