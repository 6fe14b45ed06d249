// What the fuzz targets share of their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// The input up to its first zero byte as a text of its own, in an allocation of exactly its
// length and terminator, so that a read past the terminator is seen.
inline std::unique_ptr<char[]> fuzzText(const uint8_t* data, size_t size) {
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> text(new char[length + 1]);
    if (length > 0)
        memcpy(text.get(), data, length);
    text[length] = '\0';
    return text;
}
