// An error text owned by whoever holds it: empty means no error, so it outlives any ring text.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

// What a failing operation says, copied at once into the holder's own memory, so that later
// temporary texts cannot overwrite it. One pointer wide and free to make and drop when empty (the
// success of a per-event call); move-only. Without memory for the copy it holds a fixed
// "Out of memory" text instead.
class ErrorText {
  public:
    ErrorText() noexcept = default;
    ErrorText(std::nullptr_t) noexcept {}
    // A copy of text; null gives the empty holder. The text itself may be a ring slice.
    ErrorText(const char* text);
    ErrorText(const std::string& text);
    ErrorText(ErrorText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    ErrorText& operator=(ErrorText&& other) noexcept;
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;
    ~ErrorText();

    explicit operator bool() const noexcept { return text_ != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return text_ == nullptr; }
    // The text, null when there is no error; it lives as long as this holder (none converts to a
    // bare pointer by itself, so none outlives a temporary holder unseen).
    const char* get() const noexcept { return text_; }
    // The text, "" when there is no error.
    const char* c_str() const noexcept { return text_ != nullptr ? text_ : ""; }

  private:
    char* text_ = nullptr;
};

// The text, "(no error)" when there is none (test failures print holders so).
std::ostream& operator<<(std::ostream& stream, const ErrorText& error);
