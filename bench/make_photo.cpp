// Writes the benchmarks' photo as files for the whole-process comparisons:
// make_photo FOLDER gives FOLDER/photo.bmp (24-bit) and FOLDER/photo.jpg
// (quality 90), both written by the component's own encoders.
#include <cstdio>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "photo.h"
#include "rtl/failure.h"
#include "system/files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixolantra_photo FOLDER\n");
        return 2;
    }
    try {
        const std::string folder = argv[1];
        const px::Bitmap photo = bench::MakePhoto();
        const std::vector<uint8_t> bmp = px::EncodeBmp(photo).Bytes(), jpeg = px::EncodeJpeg(photo).Bytes();
        px::OverwriteFile(folder + "/photo.bmp", bmp.data(), bmp.size());
        px::OverwriteFile(folder + "/photo.jpg", jpeg.data(), jpeg.size());
    } catch (const px::Failure& f) {
        std::fprintf(stderr, "pixolantra_photo: %s\n", f.what());
        return 1;
    }
    return 0;
}
