#include "image/export.h"

#include <utility>
#include <vector>

#include "codec/uBase64.h"
#include "com/guid.h"
#include "graphics/codecs.h"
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
    for (;;) {
        const ShortString line = encoder.ReadLine();
        text.append(line.data(), line.size());
        text += kLineEnd;
        if (line.empty()) break;
    }
    Text += text;
}

}  // namespace px
