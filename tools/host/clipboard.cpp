// The host program's --clipboard options: it fills the clipboard as another
// program would before the statements run.
#include <cctype>

#include "formats/bmp.h"
#include "formats/picture.h"
#include "host.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/clipboard.h"
#include "system/files.h"

namespace host {

namespace {

std::string LowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool PutFileOnClipboard(const std::string& utf8Path, std::string& error) {
    try {
        const std::string path = px::WideToAnsi(px::Utf8ToWide(utf8Path));
        const px::FileBytes file = px::ReadWholeFile(path);
        const std::vector<uint8_t> bytes(file.data(), file.data() + file.size());
        const std::string ext = LowerExtension(utf8Path);
        px::Clipboard clipboard;
        // A bitmap goes on as a program puts one: in 32 bits a pixel.
        if (ext == "bmp") clipboard.PutBitmap(px::EncodeBmp(px::DecodeBmp(bytes).To32()).Bytes());
        else if (ext == "emf") clipboard.PutEnhMetafile(bytes);
        else if (ext == "gif") clipboard.PutGif(bytes);
        else if (ext == "ico") clipboard.PutIcon(bytes);
        else clipboard.PutBitmap(px::EncodeBmp(px::DecodePicture(bytes, "." + ext, {}).TakeImage().To32()).Bytes());
        return true;
    } catch (const px::Failure& f) {
        error = "--clipboard " + utf8Path + ": " + px::WideToUtf8(px::AnsiToWide(f.Message()));
        return false;
    }
}

bool PutTextOnClipboard(const std::string& utf8Text, std::string& error) {
    try {
        px::Clipboard clipboard;
        clipboard.PutText(utf8Text);
        return true;
    } catch (const px::Failure& f) {
        error = "--clipboard-text: " + px::WideToUtf8(px::AnsiToWide(f.Message()));
        return false;
    }
}

}  // namespace host
