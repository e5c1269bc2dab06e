// The one result of every encoder (codecs.h).
#include <utility>

#include "formats/codecs.h"

namespace px {

Encoding::Encoding(EncodedBytes block) : block_(std::move(block)) {
    if (block_.size()) pieces_.push_back({block_.data(), block_.size()});
}

Encoding::Encoding(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {
    if (!owned_.empty()) pieces_.push_back({owned_.data(), owned_.size()});
}

Encoding::Encoding(std::vector<uint8_t> head, std::vector<ByteSpan> pieces)
    : owned_(std::move(head)), pieces_(std::move(pieces)) {}

Encoding::Encoding(std::vector<uint8_t> head, std::vector<ByteSpan> pieces, std::vector<std::vector<uint8_t>> blocks)
    : owned_(std::move(head)), blocks_(std::move(blocks)), pieces_(std::move(pieces)) {}

size_t Encoding::Size() const { return detail::TotalSize(pieces_.data(), pieces_.size()); }

std::vector<uint8_t> Encoding::Bytes() const {
    std::vector<uint8_t> out;
    out.reserve(Size());
    for (const ByteSpan& piece : pieces_) out.insert(out.end(), piece.data, piece.data + piece.size);
    return out;
}

}  // namespace px
