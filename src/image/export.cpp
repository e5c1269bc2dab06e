#include "image/export.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "codec/uBase64.h"
#include "com/guid.h"
#include "graphics/codecs.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "rtl/failure.h"
#include "system/files.h"
#include "system/tempdir.h"

namespace px {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Removes a file that this operation created, on every way out.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() { RemoveFile(path_); }  // a failed removal is silent
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

private:
    std::string path_;
};

// Stores an ASCII text as the variant's string: every ANSI code page maps
// ASCII to the same characters, so it widens byte by byte, straight into
// the string the host receives.
void SetAsciiText(Variant& value, const std::string& text) {
    BSTR s = text.size() <= 0x3FFFFFF0u ? SysAllocStringLen(nullptr, uint32_t(text.size())) : nullptr;
    if (!s) throw Failure("Out of memory");
    std::copy(text.begin(), text.end(), s);
    value.Clear();
    value->vt = VT_BSTR;
    value->bstrVal = s;
}

}  // namespace

void ExportBase64(const Bitmap& Image, std::string& Text) {
    const std::string path = TempFolder() + CreateGuidText() + ".b64";
    const std::vector<uint8_t> jpeg = EncodeJpeg(Image);

    // Created new: a file of that name that is not ours is never replaced
    // nor, on the way out, deleted.
    CreateExclusiveFile(path, jpeg.data(), jpeg.size());
    TempFileGuard guard(path);

    std::string text;
    text.reserve((jpeg.size() + 2) / 3 * 4 + (jpeg.size() / T_Base64::kLineBytes + 2) * 2);
    T_Base64 encoder;
    encoder.OpenDataFile(path);
    for (bool last = false; !last;) {
        ShortString line = encoder.ReadLine();
        last = line.empty();  // the empty line at the end is written too
        line.Append(kLineEnd);  // at most 72 characters: room for CR LF
        text.append(line.data(), line.size());
    }
    if (Text.empty())
        Text.swap(text);  // the usual case: a 4000 x 3000 image gives megabytes
    else
        Text += text;
}

void T_vk_object::ReadBinaryData() {
    std::string text;
    ExportBase64(FCurrentImage, text);
    SetAsciiText(FResultValue, text);
}

}  // namespace px
