// The error text holder: copies in, frees on the way out, a fixed text when memory runs out.
#include "runtime/errortext.h"

#include <cstring>
#include <new>
#include <ostream>

namespace {

// Held when the copy cannot be made; never freed.
char outOfMemory[] = "Out of memory";

char* copyOf(const char* text, size_t length) {
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr)
        return outOfMemory;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void release(char* text) {
    if (text != outOfMemory)
        delete[] text;
}

} // namespace

ErrorText::ErrorText(const char* text) {
    if (text != nullptr)
        text_ = copyOf(text, strlen(text));
}

ErrorText::ErrorText(const std::string& text) : text_(copyOf(text.data(), text.size())) {}

ErrorText& ErrorText::operator=(ErrorText&& other) noexcept {
    if (this != &other) {
        release(text_);
        text_ = other.text_;
        other.text_ = nullptr;
    }
    return *this;
}

ErrorText::~ErrorText() {
    release(text_);
}

std::ostream& operator<<(std::ostream& stream, const ErrorText& error) {
    return stream << (error ? error.get() : "(no error)");
}
