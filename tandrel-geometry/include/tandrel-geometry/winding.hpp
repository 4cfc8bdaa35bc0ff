#pragma once
// Windings: convex polygons of single-precision points, six held in place without allocating.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <mornet/invariant.hpp>
#include <tandrel-geometry/plane.hpp>

namespace tandrel {

// An ordered list of points; up to `kInline` points live inside the record.
class Winding {
public:
    static constexpr std::size_t kInline = 6;
    using value_type = Vec3;
    using iterator = Vec3*;
    using const_iterator = const Vec3*;

    Winding() = default;
    Winding(std::initializer_list<Vec3> points) { assign(points.begin(), points.end()); }
    explicit Winding(std::span<const Vec3> points) { assign(points.data(), points.data() + points.size()); }
    Winding(const Winding& other) { assign(other.begin(), other.end()); }
    Winding(Winding&& other) noexcept { take(std::move(other)); }
    Winding& operator=(const Winding& other) {
        if (this != &other) { clear(); assign(other.begin(), other.end()); }
        return *this;
    }
    Winding& operator=(Winding&& other) noexcept {
        if (this != &other) take(std::move(other));
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return heap_ ? capacity_ : kInline; }
    bool on_heap() const { return heap_ != nullptr; }
    Vec3* data() { return heap_ ? heap_.get() : inline_; }
    const Vec3* data() const { return heap_ ? heap_.get() : inline_; }
    Vec3* begin() { return data(); }
    Vec3* end() { return data() + size_; }
    const Vec3* begin() const { return data(); }
    const Vec3* end() const { return data() + size_; }
    Vec3& operator[](std::size_t i) { return data()[i]; }
    const Vec3& operator[](std::size_t i) const { return data()[i]; }
    Vec3& at(std::size_t i) {
        if (i >= size_) mornet::ensure_failed_index(i, size_, "winding point index out of range");
        return data()[i];
    }
    const Vec3& at(std::size_t i) const {
        if (i >= size_) mornet::ensure_failed_index(i, size_, "winding point index out of range");
        return data()[i];
    }
    Vec3& front() { return at(0); }
    Vec3& back() { return at(size_ - 1); }
    const Vec3& front() const { return at(0); }
    const Vec3& back() const { return at(size_ - 1); }
    std::span<const Vec3> points() const { return {data(), size_}; }

    void clear() { size_ = 0; }
    void reserve(std::size_t n) {
        if (n <= capacity()) return;
        auto fresh = std::make_unique<Vec3[]>(n);
        std::copy(begin(), end(), fresh.get());
        heap_ = std::move(fresh);
        capacity_ = n;
    }
    void push_back(Vec3 p) {
        if (size_ == capacity()) reserve(std::max<std::size_t>(capacity() * 2, kInline + 1));
        data()[size_++] = p;
    }
    void pop_back() {
        mornet::ensure(size_ > 0, "pop_back on an empty winding");
        --size_;
    }
    // Removes the point at `i`; the points after it move down one place.
    void erase(std::size_t i) {
        if (i >= size_) mornet::ensure_failed_index(i, size_, "winding erase index out of range");
        std::copy(begin() + i + 1, end(), begin() + i);
        --size_;
    }
    void resize(std::size_t n) {
        reserve(n);
        for (std::size_t i = size_; i < n; ++i) data()[i] = Vec3{};
        size_ = n;
    }
    template <class It>
    void assign(It first, It last) {
        clear();
        reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) data()[size_++] = *first;
    }

    friend bool operator==(const Winding& a, const Winding& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void take(Winding&& other) {
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            capacity_ = other.capacity_;
        } else {
            heap_.reset();
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
        }
        size_ = other.size_;
        other.size_ = 0;
        other.capacity_ = 0;
    }

    Vec3 inline_[kInline];
    std::unique_ptr<Vec3[]> heap_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Result of a split: the piece in front of the plane and the piece behind it.
struct SplitPieces {
    std::optional<Winding> front;
    std::optional<Winding> back;
};

namespace winding {

inline constexpr float CROSS_EPSILON = 1.1920929e-7f;   // 2^-23
inline constexpr float WELD_SQUARED = 1.0000001e-8f;
inline constexpr float COLLINEAR_LIMIT = 1e-4f;
inline constexpr float PIECE_MIN_AREA = 0.001f;
inline constexpr std::size_t MAX_PIECE_POINTS = 512;

float area(std::span<const Vec3> points);
inline float area(const Winding& w) { return area(w.points()); }
// Splits by a plane into a front and a back piece (either may be none); `w` is unchanged.
SplitPieces split(const Winding& w, const GeometryPlane& plane);
// Fills `out` with the part of `points` in front of the plane; true when `out` is usable.
bool clip_front(std::span<const Vec3> points, const GeometryPlane& plane, Winding& out);
// Welds close points, drops a closing copy of the first point and removes collinear points.
void clean(Winding& w);
float min_width(const Winding& w);
// A square of half size 16384 in the plane.
Winding for_plane(const GeometryPlane& plane);
// A square in the plane that covers the box.
Winding for_plane_in_box(const GeometryPlane& plane, Vec3 mins, Vec3 maxs);

}  // namespace winding
}  // namespace tandrel
