#pragma once
// Floats on a cache-line boundary.

#include <cstddef>
#include <memory>

namespace tavro::detail {

// Zeroed floats on a cache-line boundary, so that the kernels' vectors never straddle two lines.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t count);
    AlignedBuffer(const AlignedBuffer& other);
    AlignedBuffer& operator=(const AlignedBuffer& other);
    AlignedBuffer(AlignedBuffer&&) noexcept = default;
    AlignedBuffer& operator=(AlignedBuffer&&) noexcept = default;
    ~AlignedBuffer() = default;
    float* Data() const { return Data_.get(); }
    std::size_t Size() const { return Size_; }

private:
    struct Delete {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], Delete> Data_;
    std::size_t Size_ = 0;
};

}  // namespace tavro::detail
