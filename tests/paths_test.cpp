// A file name's extension, as the load and the picture class take it.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "system/paths.h"

namespace {

TEST(Paths, TheExtensionRunsFromTheLastDotAfterTheLastDelimiter) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", ".jpg"},    {"C:\\a\\photo.JPG", ".JPG"}, {"archive.tar.gz", ".gz"},
        {"photo", ""},            {"C:\\photos.old\\photo", ""}, {"C:photo", ""},
        {"photo.", "."},          {"", ""},                      {"D:\\x.y:z", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(px::FileExtension(c.first), c.second) << c.first;
    if (std::strchr(px::PathDelimiters(), '/')) {
        EXPECT_EQ(px::FileExtension("/srv/photos.old/photo"), "");
        EXPECT_EQ(px::FileExtension("/srv/photos.old/photo.png"), ".png");
    }
}


}  // namespace
