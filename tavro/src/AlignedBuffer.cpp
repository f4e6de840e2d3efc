/*
 * Allocates zeroed, 64-byte-aligned float storage and gives each copy its own block.
 */
#include "AlignedBuffer.h"

#include <algorithm>
#include <new>

namespace tavro::detail {

// Memory from the aligned form of new[] must be released by the matching aligned delete[].
void AlignedBuffer::Delete::operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }

AlignedBuffer::AlignedBuffer(std::size_t count)
    : Data_(static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t{64}))),
      Size_(count) {
    std::fill_n(Data_.get(), count, 0.0f);
}

AlignedBuffer::AlignedBuffer(const AlignedBuffer& other) : AlignedBuffer(other.Size_) {
    std::copy_n(other.Data_.get(), Size_, Data_.get());
}

AlignedBuffer& AlignedBuffer::operator=(const AlignedBuffer& other) {
    // The copy is complete before the move assignment, so a failed allocation leaves this buffer
    // unchanged.
    if (this != &other) *this = AlignedBuffer(other);
    return *this;
}

}  // namespace tavro::detail
