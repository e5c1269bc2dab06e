// The platform's conversions: integers, Booleans, VARIANT to text, code pages,
// and the OLE automation layouts the host relies on.
#include <gtest/gtest.h>

#include <cmath>

#include "ole/ole.h"
#include "rtl/arith.h"
#include "rtl/convert.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "test_support.h"

namespace {

using px::StrToBool;
using px::StrToInt;

// Blanks may lead and zeros may pad the number, and a sign goes before a hex prefix: "-$10" reads
// as minus 0x10, which is -16. Both ends of the 32-bit range are covered.
TEST(StrToInt, AcceptsTheStrictForms) {
    const struct { const char* text; int32_t value; } cases[] = {
        {"0", 0}, {"7", 7}, {" 7", 7}, {"   -12", -12}, {"+5", 5}, {"$1F", 31}, {"0x1F", 31}, {"0X1f", 31},
        {"x1F", 31}, {"X10", 16}, {"-$10", -16}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"000000000000042", 42}, {"$7FFFFFFF", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RefusesEverythingElseWithThePlatformMessage) {
    // "7 " fails although " 7" is accepted, and a tab does not count as a blank. "$80000000" must
    // be refused rather than wrap to INT32_MIN. The twenty nines exceed even 64 bits, so overflow
    // has to be noticed while digits are gathered, not only at the end.
    for (const char* text : {"", " ", "7 ", "1,5", "1.5", "2147483648", "-2147483649", "abc", "0x", "$", "+",
                             "- 1", "\t7", "1e3", "$80000000", "99999999999999999999"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const px::Failure& f) {
            // The message quotes the input unchanged, blanks included, so "7 " is reported as '7
            // '.
            EXPECT_EQ(f.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(StrToBool, NumbersTrueFalseAndNothingElse) {
    const struct { const char* text; bool value; } cases[] = {
        {"1", true}, {"-2", true}, {"0,5", true}, {" 3 ", true}, {"1E3", true}, {"0", false}, {"0,0", false},
        {"-0", false}, {"0e5", false}, {"true", true}, {"TRUE", true}, {"True", true}, {"FALSE", false},
        {"false", false}, {",5", true},
    };
    // Numbers tolerate blanks on both sides, as in " 3 ", but the words do not: " true" and "True
    // " are in the refused list below. Any nonzero value is true, and "0e5" is still zero.
    for (const auto& c : cases) EXPECT_EQ(StrToBool(c.text, ','), c.value) << c.text;
    // The separator comes from the argument, not the locale: the point accepted here makes "1.5"
    // fail below, where ',' is passed.
    EXPECT_TRUE(StrToBool("0.5", '.'));
    for (const char* text : {"", "yes", "1.5", " true", "True ", "1e", "--1", "Истина"}) {
        try {
            StrToBool(text, ',');
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const px::Failure& f) {
            EXPECT_EQ(f.Message(), std::string("'") + text + "' is not a valid boolean value");
        }
    }
}

// Takes the VARIANT by value, a shallow copy, so whoever built it still owns any string inside. A
// failed conversion is recorded without stopping the test, because gtest's ASSERT macros can't be
// used in a function that returns a value.
std::u16string Text(px::VARIANT v) {
    std::u16string out;
    EXPECT_TRUE(px::VariantToText(v, out));
    return out;
}

TEST(VariantToText, FollowsTheTable) {
    if (!pxtest::UseDecimalSeparator(',')) GTEST_SKIP() << "needs the decimal separator ','";
    px::VARIANT v;
    px::VariantInit(&v);
    EXPECT_EQ(Text(v), u"");
    v.vt = px::VT_I4, v.lVal = -42;
    EXPECT_EQ(Text(v), u"-42");
    v.vt = px::VT_UI1, v.bVal = 200;
    EXPECT_EQ(Text(v), u"200");
    v.vt = px::VT_I2, v.iVal = -7;
    EXPECT_EQ(Text(v), u"-7");
    v.vt = px::VT_UI4, v.ulVal = 4000000000u;
    EXPECT_EQ(Text(v), u"4000000000");
    v.vt = px::VT_I8, v.llVal = -9000000000LL;
    EXPECT_EQ(Text(v), u"-9000000000");
    v.vt = px::VT_R8, v.dblVal = 90.0;
    EXPECT_EQ(Text(v), u"90");
    v.dblVal = 1.5;
    EXPECT_EQ(Text(v), u"1,5");
    v.dblVal = 1e20;
    EXPECT_EQ(Text(v), u"1E+20");
    // The exponent form has the locale's separator too.
    v.dblVal = 1.5e15;
    EXPECT_EQ(Text(v), u"1,5E+15");
    v.dblVal = 1.7976931348623157e308;
    EXPECT_EQ(Text(v), u"1,79769313486232E+308");
    v.dblVal = -2.5e-7;
    EXPECT_EQ(Text(v), u"-2,5E-07");
    v.dblVal = 0.1 + 0.2;  // 15 significant digits hide the binary tail
    EXPECT_EQ(Text(v), u"0,3");
    v.vt = px::VT_BOOL, v.boolVal = px::VARIANT_TRUE;
    EXPECT_EQ(Text(v), u"-1");
    v.vt = px::VT_CY, v.cyVal.int64 = 15000;
    EXPECT_EQ(Text(v), u"1,5");

    int32_t target = 77;
    v.vt = px::VT_I4 | px::VT_BYREF, v.plVal = &target;
    EXPECT_EQ(Text(v), u"77");

    px::Variant s;
    s.SetText(u"Привет");
    EXPECT_EQ(Text(*s), u"Привет");

    std::u16string out;
    v.vt = px::VT_NULL;
    EXPECT_FALSE(px::VariantToText(v, out));
    v.vt = px::VT_DISPATCH, v.pdispVal = nullptr;
    EXPECT_FALSE(px::VariantToText(v, out));
    v.vt = px::VT_ERROR, v.scode = 0;
    EXPECT_FALSE(px::VariantToText(v, out));
}

// A single-precision value takes the general format of a double (15
// significant digits) from its exact value: a whole number up to 2^53 reads
// back as an integer, a fraction shows its binary tail.
TEST(VariantToText, SinglePrecisionHasTheDigitsOfADouble) {
    if (!pxtest::UseDecimalSeparator(',')) GTEST_SKIP() << "needs the decimal separator ','";
    const struct { float value; const char16_t* text; } cases[] = {
        {123456792.0f, u"123456792"},   {16777217.0f, u"16777216"},   {-2147483648.0f, u"-2147483648"},
        {90.0f, u"90"},                 {1.5f, u"1,5"},               {0.1f, u"0,100000001490116"},
        {1e20f, u"1,00000002004088E+20"}, {3.4028235e38f, u"3,40282346638529E+38"}, {0.0f, u"0"},
    };
    auto digits = [](const std::u16string& text) { return px::WideToUtf8(text); };
    for (const auto& c : cases) {
        float target = c.value;
        px::VARIANT v;
        px::VariantInit(&v);
        v.vt = px::VT_R4, v.fltVal = c.value;
        EXPECT_EQ(digits(Text(v)), px::WideToUtf8(c.text)) << c.value;
        v.vt = px::VT_R4 | px::VT_BYREF, v.pfltVal = &target;
        EXPECT_EQ(digits(Text(v)), px::WideToUtf8(c.text)) << c.value << " by reference";
        px::VARIANT inner = v;
        v.vt = px::VT_VARIANT | px::VT_BYREF, v.pvarVal = &inner;
        EXPECT_EQ(digits(Text(v)), px::WideToUtf8(c.text)) << c.value << " in a VARIANT by reference";
    }
    // The integer conversion then takes what it took as a double.
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_R4, v.fltVal = 123456792.0f;
    EXPECT_EQ(StrToInt(px::WideToAnsi(Text(v))), 123456792);
}

TEST(Text, Cp1251RoundTripsRussianAndMarksTheUnknown) {
    const std::string name = px::Cp1251("ПолучитьИзображение");
    // One byte per letter: 19 here, against 38 in UTF-8.
    ASSERT_EQ(name.size(), 19u);
    EXPECT_EQ(uint8_t(name[0]), 0xCF);  // П
    EXPECT_EQ(px::AnsiToWide(name, 1251), u"ПолучитьИзображение");
    EXPECT_EQ(px::WideToAnsi(u"Ёё№", 1251), "\xA8\xB8\xB9");
    // A letter missing from the code page becomes '?', so this direction can lose data.
    EXPECT_EQ(px::WideToAnsi(u"Ш", 1252), "?");
    // Code page 1251 assigns no character to 0x98; it passes through as U+0098.
    EXPECT_EQ(px::AnsiToWide("\x98", 1251), std::u16string(1, char16_t(0x98)));
    EXPECT_EQ(px::AnsiToWide("\x80", 1252), u"€");
    // This character lies outside the 16-bit range, so it must survive as a surrogate pair in the
    // wide text.
    EXPECT_EQ(px::WideToUtf8(px::Utf8ToWide("a\xF0\x9F\x98\x80z")), "a\xF0\x9F\x98\x80z");
}

TEST(Ole, LayoutsAreTheSystemsOwn) {
    // An 8-byte header is followed by a union as large as two pointers: 8 + 16 or 8 + 8.
    EXPECT_EQ(sizeof(px::VARIANT), sizeof(void*) == 8 ? 24u : 16u);
    px::BSTR s = px::SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    // A BSTR points at its first character, with the length stored just before it: 3 characters of
    // 2 bytes make 6, terminator excluded.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(s)[-1], 6u);  // byte length before the text
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(px::SysStringLen(s), 3u);
    px::SysFreeString(s);
    EXPECT_EQ(px::SysAllocString(nullptr), nullptr);
    EXPECT_EQ(px::SysStringLen(nullptr), 0u);
}

TEST(Ole, SafeArrayCopiesElementsInAndOut) {
    // Lower bound 0 and two elements, so the valid indexes are 0 and 1.
    px::SafeArray array(px::SafeArrayCreateVector(px::VT_VARIANT, 0, 2));
    ASSERT_NE(array.Get(), nullptr);
    EXPECT_EQ(array.Get()->cbElements, sizeof(px::VARIANT));
    px::Variant in;
    in.SetText(u"text");
    int32_t index = 1;
    ASSERT_EQ(px::SafeArrayPutElement(array.Get(), &index, in.Get()), px::S_OK);
    in.Clear();  // the array holds its own copy
    px::Variant out;
    ASSERT_EQ(px::SafeArrayGetElement(array.Get(), &index, out.Get()), px::S_OK);
    EXPECT_EQ(out->vt, px::VT_BSTR);
    EXPECT_EQ(std::u16string(out->bstrVal), u"text");
    // One past the end; the -1 below falls under the lower bound. Both must return an error code.
    index = 2;
    EXPECT_NE(px::SafeArrayGetElement(array.Get(), &index, out.Get()), px::S_OK);
    index = -1;
    EXPECT_NE(px::SafeArrayPutElement(array.Get(), &index, in.Get()), px::S_OK);
}

TEST(Arith, ExtendedPrecisionAndItsFailures) {
    px::FpuScope scope;
    volatile int w59 = 59, w106 = 106;  // computed at run time, not folded by the compiler
    // 59 / 100 * 50 is just below 29.5 with a 64-bit significand.
    const px::Extended amount = px::Extended(w59) / 100 * 50;
    // With 53-bit precision the product would round to exactly 29.5, and ties to even would then
    // give 30.
    EXPECT_EQ(px::RoundEven(amount), 29);
    // Mathematically 53, but the extended product stays just below it and truncation drops the
    // fraction.
    EXPECT_EQ(px::Truncate(px::Extended(w106) / 100 * 50), 52);
    EXPECT_EQ(px::RoundEven(px::Extended(50.5)), 50);
    EXPECT_EQ(px::RoundEven(px::Extended(51.5)), 52);
    EXPECT_EQ(px::Truncate(px::Extended(-2.7)), -2);
    auto message = [](px::Extended x, px::Extended y) {
        try {
            px::Divide(x, y);
        } catch (const px::Failure& f) {
            return f.Message();
        }
        return std::string();
    };
    EXPECT_EQ(message(1, 0), "Floating point division by zero");
    EXPECT_EQ(message(0, 0), "Invalid floating point operation");
    // An empty string means that Divide did not throw.
    EXPECT_EQ(message(6, 3), "");
}

TEST(Arith, FpuScopeRestoresTheHostsControlWord) {
    const uint16_t host = 0x027F;  // 53-bit precision, as some hosts leave it
    uint16_t after;
    {
        const pxtest::HostControlWord hostScope(host);
        {
            px::FpuScope scope;
            // The mask keeps the precision and rounding fields: 0x0300 is a 64-bit significand
            // with rounding to nearest, where the host word has 0x0200.
            EXPECT_EQ(pxtest::ControlWord() & 0x0F00, 0x0300);
            volatile int w = 106;
            EXPECT_EQ(px::Truncate(px::Extended(w) / 100 * 50), 52);
        }
        // Must be read after the inner scope has ended but while hostScope is still alive,
        // otherwise it would not show what FpuScope put back.
        after = pxtest::ControlWord();
    }
    EXPECT_EQ(after, host);
}

}  // namespace
