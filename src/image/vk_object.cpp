#include "image/vk_object.h"

#include "rtl/convert.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/paths.h"

namespace px {

// The two member lists, in member-number order: each row pairs a member's
// names and parameter count with the routine that reads its value or runs it.
const Member T_vk_object::kProperties[kPropertyCount] = {
    {kPropertyInfo[0], &T_vk_object::ReadImageSize},
    {kPropertyInfo[1], &T_vk_object::ReadWidth},
    {kPropertyInfo[2], &T_vk_object::ReadHeight},
    {kPropertyInfo[3], &T_vk_object::ReadBinaryData},
    {kPropertyInfo[4], &T_vk_object::ReadUnknown},
};

const Member T_vk_object::kMethods[kMethodCount] = {
    {kMethodInfo[0], &T_vk_object::GetImage},
    {kMethodInfo[1], &T_vk_object::CropImage},
    {kMethodInfo[2], &T_vk_object::RotateImage},
    {kMethodInfo[3], &T_vk_object::ResizeImage},
    {kMethodInfo[4], &T_vk_object::AddWatermark},
    {kMethodInfo[5], &T_vk_object::SaveImage},
    {kMethodInfo[6], &T_vk_object::Close},
    {kMethodInfo[7], &T_vk_object::LoadPhoto},
    {kMethodInfo[8], &T_vk_object::LoadBinaryData},
    {kMethodInfo[9], &T_vk_object::FileToText},
    {kMethodInfo[10], &T_vk_object::TextToFile},
};

T_vk_object::T_vk_object() { FResultValue.SetText(u""); }

T_vk_object::~T_vk_object() = default;

bool T_vk_object::HasProperty(int32_t number) {
    // The number is signed, so both ends are tested. The handlers index their list only after this
    // check.
    return number >= 0 && number < kPropertyCount;
}

bool T_vk_object::HasMethod(int32_t number) {
    return number >= 0 && number < kMethodCount;
}

void T_vk_object::PropertyHandler(int32_t number, uint8_t request, MemberName& name) {
    if (HasProperty(number)) Handle(kProperties[number], true, request, name);
}

void T_vk_object::MethodHandler(int32_t number, uint8_t request, MemberName& name) {
    if (HasMethod(number)) Handle(kMethods[number], false, request, name);
}

// One switch serves both lists; isProperty makes a read request to a method, or an execute request
// to a property, do nothing.
void T_vk_object::Handle(const Member& member, bool isProperty, uint8_t request, MemberName& name) {
    switch (request) {
    case kRussianName:
    case kEnglishName: {
        const MemberInfo& info = member.info;
        const std::string text = request == kRussianName ? Cp1251(info.russianName) : std::string(info.englishName);
        // Only one of the two name fields is filled, and isVariant tells the caller which; the
        // other keeps what it held.
        name.isVariant = info.nameAsVariant;
        if (info.nameAsVariant)
            name.variant.SetText(AnsiToWide(text));
        else
            name.text = text;
        break;
    }
    case kReadValue:
        if (isProperty) (this->*member.routine)();
        break;
    case kParamCount:
        // A property leaves the count of an earlier request in place.
        if (!isProperty) FParamCount = member.info.paramCount;
        break;
    case kExecute:
        if (!isProperty) (this->*member.routine)();
        break;
    default:  // writes and unknown codes are ignored by every member
        break;
    }
}

// k counts from 0, while the message counts from 1: a failure at k = 0 names parameter 1. Without
// an array the variant is converted as it was constructed.
std::u16string T_vk_object::ParamWide(int32_t k) {
    Variant local;
    if (FParams) SafeArrayGetElement(FParams, &k, local.Get());
    std::u16string wide;
    if (!VariantToText(*local, wide))
        throw Failure(Cp1251("Параметр номер ") + std::to_string(int64_t(k) + 1) +
                      Cp1251(" не может быть преобразован в строку."));
    return wide;
}

void T_vk_object::GetParamText(int32_t k, std::string& text) { text = WideToAnsi(ParamWide(k)); }

std::string T_vk_object::TextParam(int32_t k) {
    std::string text;
    GetParamText(k, text);
    return text;
}

std::string T_vk_object::FileNameParam(int32_t k) { return AnsiFileName(ParamWide(k)); }

int32_t T_vk_object::IntParam(int32_t k) { return StrToInt(TextParam(k)); }

// Only the low eight bits count, so 256 becomes 0, 300 becomes 44 and -1 becomes 255. Range checks
// in the methods see the reduced value.
uint8_t T_vk_object::ByteParam(int32_t k) { return static_cast<uint8_t>(IntParam(k) & 0xFF); }

bool T_vk_object::BoolParam(int32_t k) { return StrToBool(TextParam(k), DecimalSeparator()); }

void T_vk_object::SetResultText(const std::string& text) { FResultValue.SetText(AnsiToWide(text)); }

void T_vk_object::ReadImageSize() {
    SetResultText(std::to_string(FCurrentImage.Width()) + "x" + std::to_string(FCurrentImage.Height()));
}

void T_vk_object::ReadWidth() { SetResultText(std::to_string(FCurrentImage.Width())); }

void T_vk_object::ReadHeight() { SetResultText(std::to_string(FCurrentImage.Height())); }

// The result is set here too, so that a value left by an earlier member is not taken for this
// one's.
void T_vk_object::ReadUnknown() { SetResultText(std::string()); }

// The temporary takes over the old image and is destroyed at the end of the statement, releasing
// it. FSourcePath is left as it was.
void T_vk_object::Close() { Bitmap().Swap(FCurrentImage); }

}  // namespace px
