#pragma once

#include <cstddef>

namespace zolib::string {

// Owning zero-terminated texts; a null data pointer means the empty text.
class CAnsiString {
public:
    CAnsiString() = default;
    explicit CAnsiString(const char* text);
    CAnsiString(const CAnsiString& other) : CAnsiString(other.data) {}
    CAnsiString& operator=(const CAnsiString& other);
    virtual ~CAnsiString() { data = static_cast<char*>(Realloc(data, 0)); }

    // Size 0 frees the block and yields null; otherwise the block is resized.
    virtual void* Realloc(void* block, size_t bytes);

    const char* c_str() const { return data ? data : ""; }
    bool empty() const { return !data || !*data; }
    void Assign(const char* text);

    char* data = nullptr;
};

class CWideString {
public:
    CWideString() = default;
    // Copies the text with its terminator; a null text gives the empty string.
    explicit CWideString(const wchar_t* text);
    CWideString(const CWideString& other) : CWideString(other.data) {}
    CWideString& operator=(const CWideString& other);
    virtual ~CWideString() { data = static_cast<wchar_t*>(Realloc(data, 0)); }

    virtual void* Realloc(void* block, size_t bytes);

    const wchar_t* c_str() const { return data ? data : L""; }
    bool empty() const { return !data || !*data; }
    void Assign(const wchar_t* text);

    wchar_t* data = nullptr;
};

// Converts wide text to the ANSI code page into dest (or a new string when
// dest is null) and returns it. An empty or null source, or a failed
// conversion, gives the empty string.
CAnsiString* WideToAnsiString(const wchar_t* source, CAnsiString* dest = nullptr);

} // namespace zolib::string
