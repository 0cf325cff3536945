/*
 * Converts between narrow character sets and wchar_t with iconv, and escapes XML text with
 * libxml2. ToWide and FromWide fetch a thread-local Converter for the pair of sets, run it over
 * the whole input and reinterpret the bytes it produced. The public functions only choose the set:
 * UTF-8, or the one LocaleCharset derives from nl_langinfo, which the ANSI, OEM and path
 * conversions all use. A set iconv cannot open gives an empty result in both directions.
 */
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <libxml/entities.h>
#include <libxml/xmlmemory.h>
#include <memory>
#include <vector>

namespace platform::text {
namespace {

// Passed to iconv_open as the name of the wchar_t encoding.
constexpr const char* kWide = "WCHAR_T";
constexpr const char* kUtf8 = "UTF-8";

// One open conversion descriptor per thread and direction, reset before each use.
class Converter {
public:
    Converter(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {
        cd_ = iconv_open(to_.c_str(), from_.c_str());
    }
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Matches(const std::string& from, const std::string& to) const {
        return from_ == from && to_ == to;
    }
    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in bytes; on an invalid unit of inputUnit bytes, appends the
    // replacement and skips the unit.
    std::string Run(const char* in, size_t inLen, size_t inputUnit, std::string_view replacement) {
        std::string out;
        // Resets the shift state, so nothing left from an earlier call on this cached descriptor
        // carries over.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[1024];
        char* src = const_cast<char*>(in);
        size_t left = inLen;
        while (left > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            // iconv advances src, left, dst and room. The next line keeps whatever it wrote,
            // whether it stopped on success, a full buffer or a bad sequence.
            size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc != static_cast<size_t>(-1))
                break;
            // E2BIG only means the 1024-byte buffer filled; the loop flushes it and resumes where
            // iconv stopped.
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a sequence cut at the end): replace one unit.
            out.append(replacement);
            // Skipping inputUnit bytes keeps the input aligned: 1 for narrow input,
            // sizeof(wchar_t) for wide input. A shorter tail is skipped whole, so the loop ends.
            size_t skip = left < inputUnit ? left : inputUnit;
            src += skip;
            left -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buffer;
        size_t room = sizeof buffer;
        // A null input flushes any closing shift sequence the target set needs.
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        return out;
    }

private:
    std::string from_, to_;
    iconv_t cd_;
};

Converter* GetConverter(const std::string& from, const std::string& to) {
    // Per thread, so no descriptor is shared between threads. There is one entry per from and to
    // pair for the thread's life. A failed open is kept too, and keeps returning null without
    // iconv_open being called again.
    thread_local std::vector<std::unique_ptr<Converter>> cache;
    for (auto& c : cache)
        if (c->Matches(from, to))
            return c->Ok() ? c.get() : nullptr;
    cache.push_back(std::make_unique<Converter>(from, to));
    return cache.back()->Ok() ? cache.back().get() : nullptr;
}

std::wstring ToWide(std::string_view text, const std::string& charset) {
    if (text.empty())
        return {};
    Converter* c = GetConverter(charset, kWide);
    std::string bytes;
    if (c) {
        // The replacement goes in as the raw bytes of one wchar_t, the same form the output takes.
        const wchar_t replacement = 0xFFFD;
        bytes = c->Run(
            text.data(), text.size(), 1,
            std::string_view(reinterpret_cast<const char*>(&replacement), sizeof replacement));
    }
    // The integer division drops a trailing partial wchar_t, if there is one.
    std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
    return out;
}

std::string FromWide(std::wstring_view text, const std::string& charset) {
    if (text.empty())
        return {};
    Converter* c = GetConverter(kWide, charset);
    if (!c)
        return {};
    // The length is in bytes, and each unconvertible wchar_t is skipped whole and becomes '?'.
    return c->Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
                  sizeof(wchar_t), "?");
}

} // namespace

std::string LocaleCharset() {
    const char* codeset = nl_langinfo(CODESET);
    // An empty codeset or either ASCII name falls back to UTF-8, so text beyond ASCII still
    // converts.
    if (!codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
        std::strcmp(codeset, "ASCII") == 0)
        return kUtf8;
    return codeset;
}

std::wstring Utf8ToWide(std::string_view text) {
    return ToWide(text, kUtf8);
}
std::string WideToUtf8(std::wstring_view text) {
    return FromWide(text, kUtf8);
}

std::wstring AnsiToWide(std::string_view text) {
    return ToWide(text, LocaleCharset());
}
std::string WideToAnsi(std::wstring_view text) {
    return FromWide(text, LocaleCharset());
}

std::wstring OemToWide(std::string_view text) {
    return AnsiToWide(text);
}
std::string WideToOem(std::wstring_view text) {
    return WideToAnsi(text);
}

std::string WideToPath(std::wstring_view path) {
    return WideToAnsi(path);
}
std::wstring PathToWide(std::string_view path) {
    return AnsiToWide(path);
}

std::string XmlEscape(std::string_view text) {
    // The encoder stops at a NUL byte, which no XML text may hold anyway.
    std::string plain(text.substr(0, text.find('\0')));
    xmlChar* encoded =
        xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(plain.c_str()));
    // A null result gives an empty string. The buffer belongs to libxml2 and is freed with xmlFree
    // once copied.
    if (!encoded)
        return std::string();
    std::string out(reinterpret_cast<const char*>(encoded));
    xmlFree(encoded);
    return out;
}

} // namespace platform::text
