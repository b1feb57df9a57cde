/*
 * Implements the array type's construction, filling and element conversion, along with the helpers
 * for element types and shapes. Arrays either own a block from the buffer pool or, through view(),
 * share storage they are given. Filling and conversion go through one wide type per family:
 * integers and Bool travel as int64, floating types as double, and the store helpers narrow the
 * value to the target. Each way of building an array validates its shape with elementCount(),
 * which later size computations rely on.
 */
#include "COrvaneMLX/Runtime/Array.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "COrvaneMLX/Runtime/BufferPool.h"
#include "COrvaneMLX/Runtime/Float16.h"

namespace orvane::mlx {

namespace {

struct DtypeInfo {
    Dtype dtype;
    std::size_t size;
    const char* name;
};

// Serves both directions, type to name and name to type. A new Dtype needs a row here, or info()
// throws for it, as well as a case in the load and store helpers.
constexpr DtypeInfo dtypeTable[] = {
    {Dtype::Bool, 1, "BOOL"},   {Dtype::UInt8, 1, "U8"},    {Dtype::UInt16, 2, "U16"},   {Dtype::UInt32, 4, "U32"},
    {Dtype::UInt64, 8, "U64"},  {Dtype::Int8, 1, "I8"},     {Dtype::Int16, 2, "I16"},    {Dtype::Int32, 4, "I32"},
    {Dtype::Int64, 8, "I64"},   {Dtype::Float16, 2, "F16"}, {Dtype::BFloat16, 2, "BF16"}, {Dtype::Float32, 4, "F32"},
    {Dtype::Float64, 8, "F64"},
};

const DtypeInfo& info(Dtype dtype) {
    for (const DtypeInfo& i : dtypeTable) {
        if (i.dtype == dtype) return i;
    }
    throw std::invalid_argument("unknown element type");
}

// Bool counts as an integer: it is loaded as 0 or 1 and takes the int64 path.
bool isInteger(Dtype d) { return d != Dtype::Float16 && d != Dtype::BFloat16 && d != Dtype::Float32 && d != Dtype::Float64; }

// Storage of its own for `bytes` bytes, from the pool.
std::shared_ptr<const void> ownStorage(std::size_t bytes) { return BufferPool::shared().allocate(bytes); }

// Float16, BFloat16 and Float32 values all fit a double exactly, so loading loses nothing.
double loadReal(Dtype d, const void* base, std::size_t i) {
    switch (d) {
        case Dtype::Float16: return halfToFloat(static_cast<const std::uint16_t*>(base)[i]);
        case Dtype::BFloat16: return bfloat16ToFloat(static_cast<const std::uint16_t*>(base)[i]);
        case Dtype::Float32: return static_cast<const float*>(base)[i];
        case Dtype::Float64: return static_cast<const double*>(base)[i];
        default: break;
    }
    throw std::logic_error("loadReal of an integer type");
}

std::int64_t loadInteger(Dtype d, const void* base, std::size_t i) {
    switch (d) {
        case Dtype::Bool: return static_cast<const std::uint8_t*>(base)[i] != 0;
        case Dtype::UInt8: return static_cast<const std::uint8_t*>(base)[i];
        case Dtype::UInt16: return static_cast<const std::uint16_t*>(base)[i];
        case Dtype::UInt32: return static_cast<const std::uint32_t*>(base)[i];
        case Dtype::UInt64: return static_cast<std::int64_t>(static_cast<const std::uint64_t*>(base)[i]);
        case Dtype::Int8: return static_cast<const std::int8_t*>(base)[i];
        case Dtype::Int16: return static_cast<const std::int16_t*>(base)[i];
        case Dtype::Int32: return static_cast<const std::int32_t*>(base)[i];
        case Dtype::Int64: return static_cast<const std::int64_t*>(base)[i];
        default: break;
    }
    throw std::logic_error("loadInteger of a floating type");
}

// Clamps to the range of T instead of wrapping: for uint8, 300 becomes 255 and −5 becomes 0.
template <typename T>
T saturate(std::int64_t v) {
    // The largest uint64 does not fit an int64, so the comparisons below cannot serve this type;
    // any non-negative v fits it as it is.
    if constexpr (std::is_same_v<T, std::uint64_t>) return v < 0 ? 0 : static_cast<T>(v);
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Bool stores any non-zero value as 1, and Int64 needs no clamping because v already has that
// type.
void storeInteger(Dtype d, void* base, std::size_t i, std::int64_t v) {
    switch (d) {
        case Dtype::Bool: static_cast<std::uint8_t*>(base)[i] = v != 0; return;
        case Dtype::UInt8: static_cast<std::uint8_t*>(base)[i] = saturate<std::uint8_t>(v); return;
        case Dtype::UInt16: static_cast<std::uint16_t*>(base)[i] = saturate<std::uint16_t>(v); return;
        case Dtype::UInt32: static_cast<std::uint32_t*>(base)[i] = saturate<std::uint32_t>(v); return;
        case Dtype::UInt64: static_cast<std::uint64_t*>(base)[i] = saturate<std::uint64_t>(v); return;
        case Dtype::Int8: static_cast<std::int8_t*>(base)[i] = saturate<std::int8_t>(v); return;
        case Dtype::Int16: static_cast<std::int16_t*>(base)[i] = saturate<std::int16_t>(v); return;
        case Dtype::Int32: static_cast<std::int32_t*>(base)[i] = saturate<std::int32_t>(v); return;
        case Dtype::Int64: static_cast<std::int64_t*>(base)[i] = v; return;
        default: break;
    }
    throw std::logic_error("storeInteger of a floating type");
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. The bounds are ±2^63, and the cast drops the fraction: −2.7 becomes −2.
std::int64_t realToInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

void storeReal(Dtype d, void* base, std::size_t i, double v) {
    switch (d) {
        case Dtype::Float16: static_cast<std::uint16_t*>(base)[i] = floatToHalf(static_cast<float>(v)); return;
        case Dtype::BFloat16: static_cast<std::uint16_t*>(base)[i] = floatToBfloat16(static_cast<float>(v)); return;
        case Dtype::Float32: static_cast<float*>(base)[i] = static_cast<float>(v); return;
        case Dtype::Float64: static_cast<double*>(base)[i] = v; return;
        // Tested on the double itself, because truncating first would turn 0.5 into false.
        case Dtype::Bool: static_cast<std::uint8_t*>(base)[i] = v != 0; return;
        // Truncates first and clamps second: 300.7 becomes 300, then 255 for UInt8.
        default: storeInteger(d, base, i, realToInteger(v)); return;
    }
}

}  // namespace

std::size_t dtypeSize(Dtype dtype) { return info(dtype).size; }

std::string dtypeName(Dtype dtype) { return info(dtype).name; }

std::optional<Dtype> dtypeFromName(const std::string& name) {
    for (const DtypeInfo& i : dtypeTable) {
        if (name == i.name) return i.dtype;
    }
    return std::nullopt;
}

// Multiplies the dimensions; an empty shape gives 1, a scalar, and a zero dimension gives 0.
std::size_t elementCount(const Shape& shape) {
    std::size_t count = 1;
    for (std::int64_t d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension " + std::to_string(d) + " in shape " + shapeText(shape));
        const auto dim = static_cast<std::size_t>(d);
        // The limit is a sixteenth of the size_t range, so the byte count, at most 8 per element,
        // cannot overflow either. Zero is excluded to avoid dividing by it.
        if (dim != 0 && count > (std::numeric_limits<std::size_t>::max() >> 4) / dim) {
            throw std::invalid_argument("shape " + shapeText(shape) + " has too many elements");
        }
        count *= dim;
    }
    return count;
}

std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

Array::Array() = default;

// The array gets its own copy, so the caller may free `data` afterwards.
Array::Array(const void* data, Shape shape, Dtype dtype) : dtype_(dtype), shape_(std::move(shape)) {
    const std::size_t bytes = elementCount(shape_) * dtypeSize(dtype_);
    storage_ = ownStorage(bytes);
    data_ = storage_.get();
    // The pointer is const because views share the same member type; this block is newly allocated
    // and may be written. With no bytes to copy, `data` is never read and may be null.
    if (bytes > 0) std::memcpy(const_cast<void*>(data_), data, bytes);
}

Array Array::zeros(Shape shape, Dtype dtype) {
    Array a;
    a.dtype_ = dtype;
    a.shape_ = std::move(shape);
    const std::size_t bytes = elementCount(a.shape_) * dtypeSize(dtype);
    a.storage_ = ownStorage(bytes);
    a.data_ = a.storage_.get();
    std::memset(const_cast<void*>(a.data_), 0, bytes);
    return a;
}

// Holding `storage` keeps the memory alive as long as any copy of the array exists. Only the shape
// is checked here: the caller must make sure that `data` has room for all its elements.
Array Array::view(std::shared_ptr<const void> storage, const void* data, Shape shape, Dtype dtype) {
    Array a;
    a.dtype_ = dtype;
    a.shape_ = std::move(shape);
    elementCount(a.shape_);  // validates the shape
    a.storage_ = std::move(storage);
    a.data_ = data;
    return a;
}

// Integer targets take the value directly, since a detour through double would round integers
// beyond 2^53.
Array Array::filledWithInteger(std::int64_t value, Shape shape, Dtype dtype) {
    Array a = zeros(std::move(shape), dtype);
    void* out = a.mutableData<void>();
    const std::size_t n = a.size();
    if (isInteger(dtype)) {
        for (std::size_t i = 0; i < n; ++i) storeInteger(dtype, out, i, value);
    } else {
        for (std::size_t i = 0; i < n; ++i) storeReal(dtype, out, i, static_cast<double>(value));
    }
    return a;
}

// Integer targets work too: 2.7 fills an Int32 array with 2.
Array Array::filledWithReal(double value, Shape shape, Dtype dtype) {
    Array a = zeros(std::move(shape), dtype);
    void* out = a.mutableData<void>();
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) storeReal(dtype, out, i, value);
    return a;
}

// Multiplies without checks, because the shape passed elementCount() when the array was built. The
// default shape [0] gives 0.
std::size_t Array::size() const {
    std::size_t count = 1;
    for (std::int64_t d : shape_) count *= static_cast<std::size_t>(d);
    return count;
}

Array Array::astype(Dtype target) const {
    // Even with nothing to convert the elements are copied, so the result never shares storage
    // with this array.
    if (target == dtype_) return Array(data_, shape_, dtype_);
    Array result = zeros(shape_, target);
    void* out = result.mutableData<void>();
    const std::size_t n = size();
    if (target == Dtype::Float32 && dtype_ == Dtype::Float64) {  // the common conversion, kept tight
        const double* in = data<double>();
        float* f = static_cast<float*>(out);
        for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<float>(in[i]);
    } else if (isInteger(dtype_) && isInteger(target)) {
        // Stays in int64 throughout, so large integers keep all their digits.
        for (std::size_t i = 0; i < n; ++i) storeInteger(target, out, i, loadInteger(dtype_, data_, i));
    } else if (isInteger(dtype_)) {
        // Passes through double, so integers beyond 2^53 may be rounded.
        for (std::size_t i = 0; i < n; ++i) storeReal(target, out, i, static_cast<double>(loadInteger(dtype_, data_, i)));
    } else {
        // Covers floating sources for all remaining targets; storeReal() handles integer and Bool
        // ones as well.
        for (std::size_t i = 0; i < n; ++i) storeReal(target, out, i, loadReal(dtype_, data_, i));
    }
    return result;
}

}  // namespace orvane::mlx
