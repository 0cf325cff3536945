/*
 * Implements the two owning text classes and a conversion from wide text into the ANSI one. Each
 * class does all its allocating and freeing through its virtual Realloc, which by default calls
 * ReallocBlock. Assign copies the new text into a fresh block before it releases the old one. So
 * text that points into the object's own block is still read from valid memory. WideToAnsiString
 * converts through the platform's WideToAnsi and stores the result with Assign.
 */
#include "zolib/strings.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "zolib/text_convert.h"

namespace zolib::string {

// Size 0 always frees and gives null. Any other size resizes, or allocates when block is null, and
// throws std::bad_alloc on failure.
static void* ReallocBlock(void* block, size_t bytes) {
    if (bytes == 0) {
        std::free(block);
        return nullptr;
    }
    void* grown = std::realloc(block, bytes);
    if (!grown)
        throw std::bad_alloc();
    return grown;
}

CAnsiString::CAnsiString(const char* text) {
    Assign(text);
}

CAnsiString& CAnsiString::operator=(const CAnsiString& other) {
    if (this != &other)
        Assign(other.data);
    return *this;
}

void* CAnsiString::Realloc(void* block, size_t bytes) {
    return ReallocBlock(block, bytes);
}

void CAnsiString::Assign(const char* text) {
    if (!text) {
        data = static_cast<char*>(Realloc(data, 0));
        return;
    }
    size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(Realloc(nullptr, bytes));
    std::memcpy(copy, text, bytes);
    // The result is dropped: with size 0 the old block is freed and null is returned, and data is
    // overwritten on the next line.
    Realloc(data, 0);
    data = copy;
}

CWideString::CWideString(const wchar_t* text) {
    Assign(text);
}

CWideString& CWideString::operator=(const CWideString& other) {
    if (this != &other)
        Assign(other.data);
    return *this;
}

void* CWideString::Realloc(void* block, size_t bytes) {
    return ReallocBlock(block, bytes);
}

void CWideString::Assign(const wchar_t* text) {
    if (!text) {
        data = static_cast<wchar_t*>(Realloc(data, 0));
        return;
    }
    size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(Realloc(nullptr, bytes));
    std::memcpy(copy, text, bytes);
    Realloc(data, 0);
    data = copy;
}

CAnsiString* WideToAnsiString(const wchar_t* source, CAnsiString* dest) {
    if (!dest)
        dest = new CAnsiString();
    if (!source || !*source) {
        dest->Assign(nullptr);
        return dest;
    }
    std::string narrow = WideToAnsi(source);
    dest->Assign(narrow.empty() ? nullptr : narrow.c_str());
    return dest;
}

} // namespace zolib::string
