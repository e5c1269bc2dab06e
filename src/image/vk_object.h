// T_vk_object: the component's working state for one connection, and the
// member protocol through which the dispatch reaches its members.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"
#include "image/members.h"
#include "ole/ole.h"

namespace px {

// Request codes answered by every member handler.
enum Request : uint8_t {
    kRussianName = 0,
    kEnglishName = 1,
    kReadValue = 2,
    kWriteValue = 3,
    kParamCount = 4,
    kExecute = 5,
};

// A member's name as a handler delivers it: a text, or (BinaryData) a
// VARIANT holding the text.
struct MemberName {
    std::string text;
    Variant variant;
    bool isVariant = false;
};

class T_vk_object;

// One row of a member list: the member's names and parameter count
// (members.h) and the routine that reads the value (properties) or runs the
// method.
struct Member {
    const MemberInfo& info;
    void (T_vk_object::*routine)();
};

class T_vk_object {
public:
    T_vk_object();
    ~T_vk_object();
    T_vk_object(const T_vk_object&) = delete;
    T_vk_object& operator=(const T_vk_object&) = delete;

    // The member handlers, by list and number. A number that names no member
    // is ignored.
    void PropertyHandler(int32_t number, uint8_t request, MemberName& name);
    void MethodHandler(int32_t number, uint8_t request, MemberName& name);
    static bool HasProperty(int32_t number);
    static bool HasMethod(int32_t number);

    // Parameter k of the call under way as text; an absent element is the
    // empty text. Fails with "Параметр номер <k+1> не может быть
    // преобразован в строку." when the value has no text form.
    void GetParamText(int32_t k, std::string& text);

    Variant FResultValue;
    int32_t FParamCount = 0;
    SAFEARRAY* FParams = nullptr;
    Bitmap FCurrentImage;
    std::string FSourcePath;

private:
    void Handle(const Member& member, bool isProperty, uint8_t request, MemberName& name);

    // Parameter k as the host gave it, before the conversion to 8-bit text.
    std::u16string ParamWide(int32_t k);
    // Parameter readers: text, then the platform's conversions.
    std::string TextParam(int32_t k);
    // A file name: its text, which must name the file the script wrote. A
    // character the ANSI code page has no byte for would become '?' and the
    // name another file's (or none), so such a name fails with "Имя файла
    // <text> содержит символы, которых нет в кодовой странице <code page>"
    // (the text shows '?' where they stood), before any file is touched.
    std::string FileNameParam(int32_t k);
    int32_t IntParam(int32_t k);
    uint8_t ByteParam(int32_t k);
    bool BoolParam(int32_t k);
    void SetResultText(const std::string& text);
    // GetImage and LoadPhoto: the file that parameter 0 names, loaded by
    // `load` and recorded as the source, or the clipboard for an empty name.
    void LoadFileOrClipboard(Bitmap (*load)(const std::string&));

    // The handlers, each in the file of its operation. Properties (request 2):
    void ReadImageSize();   // vk_object.cpp
    void ReadWidth();       // vk_object.cpp
    void ReadHeight();      // vk_object.cpp
    void ReadBinaryData();  // export.cpp
    void ReadUnknown();     // vk_object.cpp
    // Methods (request 5):
    void GetImage();        // load.cpp
    void CropImage();       // crop.cpp
    void RotateImage();     // rotate.cpp
    void ResizeImage();     // resample.cpp
    void AddWatermark();    // watermark.cpp
    void SaveImage();       // save.cpp
    void Close();           // vk_object.cpp
    void LoadPhoto();       // load.cpp
    void LoadBinaryData();  // load.cpp
    void FileToText();      // export.cpp
    void TextToFile();      // export.cpp

    static const Member kProperties[kPropertyCount];
    static const Member kMethods[kMethodCount];
};

}  // namespace px
