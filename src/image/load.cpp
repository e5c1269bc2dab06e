// GetImage and its loaders. Every loader decodes into a new bitmap that the
// handler installs only when the whole load has succeeded, so a failed load
// leaves the current image and FSourcePath as they were.
#include "image/load.h"

#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "codec/uBase64.h"
#include "formats/bmp.h"
#include "formats/formats.h"
#include "formats/gif.h"
#include "formats/picture.h"
#include "image/clipboard_load.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/paths.h"

namespace px {

namespace {

// The size refusal, told apart from every other failure: it alone stops the
// load without a fallback.
class SizeRefused : public Failure {
public:
    using Failure::Failure;
};

void CheckLoadSize(const std::string& path, int32_t width, int32_t height) {
    if (width > kMaxLoadSide || height > kMaxLoadSide)
        throw SizeRefused(Cp1251("Файл ") + path + Cp1251(" слишком большого размера. Открытие в Pixolantra невозможно!"));
}

[[noreturn]] void NoMemory() { throw OutOfMemory(kOutOfMemoryMessage); }

[[noreturn]] void UnknownFormat() {
    throw Failure(Cp1251("Не удалось получить изображение (неизвестный формат данных файла)"));
}

// Runs one step of the load. A size refusal, a refusal of the work a file
// asks for and memory that runs out are the load's outcome as they are
// (trying another decoder would only turn them into the unknown-format
// message); any other failure, a file that cannot be read included, goes to
// `otherwise`, which is given it.
template <class Step, class Otherwise>
auto LoadStep(Step step, Otherwise otherwise) -> decltype(step()) {
    try {
        return step();
    } catch (const SizeRefused&) {
        throw;
    } catch (const WorkRefused&) {
        throw;
    } catch (const OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        NoMemory();
    } catch (const std::exception& e) {
        return otherwise(e);
    }
}

SizeGate PhotoGate(std::string where) {
    return [where = std::move(where)](int32_t width, int32_t height) {
        if (uint64_t(width) * uint64_t(height) > kMaxPhotoPixels)
            throw SizeRefused(Cp1251("Изображение ") + where + Cp1251(" размером ") + std::to_string(width) + "x" +
                              std::to_string(height) + Cp1251(" больше предела в 200 мегапикселей"));
    };
}

}  // namespace

Bitmap LoadPhotoFile(const std::string& path) {
    const SizeGate gate = PhotoGate(Cp1251("в файле ") + path);
    FileReader reader(path);
    uint8_t head[kPictureHeadBytes];
    const WritableByteSpan headSpan{head, sizeof head};
    const ByteSpan first(head, reader.ReadAt(0, &headSpan, 1));
    // A decoder's failure names the file; the size refusal and memory that
    // runs out are told as they are.
    auto naming = [&](auto decode) -> Bitmap {
        return LoadStep(decode, [&](const std::exception& e) -> Bitmap {
            throw Failure(e.what() + Cp1251(" (файл ") + FullPath(path) + ")");
        });
    };
    // A large uncompressed BMP is read straight into its picture; any other
    // file is read whole once its first bytes show a picture.
    const auto kind = KindOfContent(first);
    if (kind == PictureKind::Bitmap) {
        std::optional<Bitmap> direct;
        naming([&] {
            direct = DecodeBmpFile(reader, gate);
            return Bitmap();
        });
        if (direct) return std::move(*direct);
    }
    if (!kind) return naming([&] { return DecodePhoto(first, gate).TakeImage(); });
    const FileBytes file = reader.ReadAll();
    return naming([&] { return DecodePhoto(file, gate).TakeImage(); });
}

Bitmap LoadPhotoBytes(ByteSpan file) {
    const SizeGate gate = PhotoGate(Cp1251("из текста Base64"));
    return LoadStep([&] { return DecodePhoto(file, gate).TakeImage(); },
                    [](const std::exception&) -> Bitmap { throw; });
}

Bitmap LoadGifFallback(ByteSpan file) {
    return LoadStep([&] { return DecodeGif(file); }, [](const std::exception&) -> Bitmap { UnknownFormat(); });
}

Bitmap LoadImageFile(const std::string& path) {
    const std::string extension = FileExtension(path);
    // The picture loader (".bmp", ".jpg", ".png"), the GIF loader and the
    // metafile loader are each the picture class's decoder for their
    // extension: the table of formats gives it.
    const Format* format = FormatLoadedByName(extension);
    if (!format) throw Failure(Cp1251("Неизвестное расширение файла (") + extension + ")");

    // A file that cannot be read fails in every loader and in both fallback
    // steps alike: the outcome is the unknown-format message.
    const SizeGate gate = [&path](int32_t width, int32_t height) { CheckLoadSize(path, width, height); };
    std::optional<Bitmap> direct;
    const FileBytes file = LoadStep(
        [&] {
            FileReader reader(path);
            // A large uncompressed BMP is read straight into its picture;
            // every other file, and a BMP that this way refuses, as a whole.
            if (format->kind == PictureKind::Bitmap && (direct = DecodeBmpFile(reader, gate))) return FileBytes();
            // A file whose first bytes no decoder of this load accepts is not
            // read whole: a large one would cost its size in memory for
            // nothing.
            uint8_t head[kPictureHeadBytes];
            const WritableByteSpan headSpan{head, sizeof head};
            if (!MayHoldPicture(extension, ByteSpan(head, reader.ReadAt(0, &headSpan, 1)))) UnknownFormat();
            return reader.ReadAll();
        },
        [](const std::exception&) -> FileBytes { UnknownFormat(); });
    if (direct) return std::move(*direct);
    // The fallback loader tries the picture class by the extension, then the
    // GIF decoder. Each loader is the picture class's own decoder for its
    // extension, so only the GIF step can still succeed.
    return LoadStep([&] { return format->decode(file, gate, false); },
                    [&](const std::exception&) { return LoadGifFallback(file); });
}

void T_vk_object::LoadFileOrClipboard(Bitmap (*load)(const std::string&)) {
    const std::string path = FileNameParam(0);
    if (path.empty()) {
        ClipboardLoad(FCurrentImage, FSourcePath);
        return;
    }
    Bitmap image = load(path);
    FCurrentImage.Swap(image);
    FSourcePath = path;
}

void T_vk_object::LoadPhoto() { LoadFileOrClipboard(LoadPhotoFile); }

void T_vk_object::LoadBinaryData() {
    const std::string text = TextParam(0);
    Bitmap image = LoadPhotoBytes(DecodeBase64(text));
    FCurrentImage.Swap(image);
    FSourcePath.clear();
}

void T_vk_object::GetImage() { LoadFileOrClipboard(LoadImageFile); }

}  // namespace px
