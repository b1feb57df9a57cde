#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace orvane::mlx {

enum class Dtype { Bool, UInt8, UInt16, UInt32, UInt64, Int8, Int16, Int32, Int64, Float16, BFloat16, Float32, Float64 };

std::size_t dtypeSize(Dtype dtype);
std::string dtypeName(Dtype dtype);  // the safetensors spelling: "F32", "I16", …
// The inverse of dtypeName; nothing for a spelling this runtime does not know.
std::optional<Dtype> dtypeFromName(const std::string& name);

using Shape = std::vector<std::int64_t>;

// Element count of `shape`; throws std::invalid_argument on a negative dimension or overflow.
std::size_t elementCount(const Shape& shape);
// "[2, 1920]" for messages.
std::string shapeText(const Shape& shape);

// An n-dimensional array over shared, contiguous, row-major storage. Arrays are eager:
// their data is readable as soon as they exist. Copies share storage.
class Array {
public:
    Array();  // an empty float32 array of shape [0]
    // Copies `shape`'s element count of `dtype` values from `data`.
    Array(const void* data, Shape shape, Dtype dtype);
    // One value repeated over `shape` (a one-element list in MLX terms).
    template <typename T>
    static Array full(T value, Shape shape, Dtype dtype);
    // Zero-filled storage of its own, for kernels to write their outputs into.
    static Array zeros(Shape shape, Dtype dtype);
    // Shares `storage` (for example a mapped file) without copying; `data` points inside it.
    static Array view(std::shared_ptr<const void> storage, const void* data, Shape shape, Dtype dtype);

    Dtype dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    std::size_t ndim() const { return shape_.size(); }
    std::size_t size() const;  // element count
    std::size_t nbytes() const { return size() * dtypeSize(dtype_); }

    template <typename T>
    const T* data() const { return static_cast<const T*>(data_); }
    // Writable only for arrays made by `zeros` (or copies of data) that nobody else reads.
    template <typename T>
    T* mutableData() { return static_cast<T*>(const_cast<void*>(data_)); }
    const void* rawData() const { return data_; }

    // A new array of `target` type with every element converted (integers saturate,
    // NaN becomes 0, half and bfloat16 round to nearest even).
    Array astype(Dtype target) const;

    // Same storage object (not merely equal contents).
    bool sharesStorageWith(const Array& other) const { return storage_ == other.storage_ && data_ == other.data_; }

private:
    static Array filledWithInteger(std::int64_t value, Shape shape, Dtype dtype);
    static Array filledWithReal(double value, Shape shape, Dtype dtype);

    Dtype dtype_ = Dtype::Float32;
    Shape shape_{0};
    std::shared_ptr<const void> storage_;
    const void* data_ = nullptr;
};

template <typename T>
Array Array::full(T value, Shape shape, Dtype dtype) {
    static_assert(std::is_arithmetic_v<T>, "Array::full takes a number");
    if constexpr (std::is_floating_point_v<T>) {
        return filledWithReal(static_cast<double>(value), std::move(shape), dtype);
    } else {
        return filledWithInteger(static_cast<std::int64_t>(value), std::move(shape), dtype);
    }
}

}  // namespace orvane::mlx
