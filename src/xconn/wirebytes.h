// Fields of X protocol messages built by hand: 16- and 32-bit values in the client's own byte
// order, and lengths padded to whole 4-byte units. Shared by the connection set-up and the
// library's hand-built requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xwire {

// n rounded up to a multiple of 4.
constexpr size_t padded(size_t n) {
    return (n + 3) & ~static_cast<size_t>(3);
}

// Writes the low 16 bits of value at at (no alignment needed).
inline void put16(void* at, unsigned long value) {
    auto v = static_cast<uint16_t>(value);
    std::memcpy(at, &v, sizeof v);
}

// Writes the low 32 bits of value at at (no alignment needed).
inline void put32(void* at, unsigned long value) {
    auto v = static_cast<uint32_t>(value);
    std::memcpy(at, &v, sizeof v);
}

} // namespace xwire
