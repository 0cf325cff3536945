#pragma once

// Text conversions, all in one place: the product reaches them through
// zolib/text_convert.h. Each returns an owned string, so no two threads ever
// share a conversion buffer.
//
// Wide text is std::wstring. The "ANSI" and "OEM" code pages of the launcher's
// documents are both the process locale's character set; a plain C locale is
// taken to mean UTF-8. Characters that cannot be converted become '?' in narrow
// text and U+FFFD in wide text.

#include <string>
#include <string_view>

namespace platform::text {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);

std::wstring OemToWide(std::string_view text);
std::string WideToOem(std::wstring_view text);

// File names: wide paths to the bytes the file system takes, and back.
std::string WideToPath(std::wstring_view path);
std::wstring PathToWide(std::string_view path);

// Text for an XML element or a double-quoted attribute: &, <, >, " (and a
// carriage return) become references; everything else, bytes of any
// encoding included, stays as it is.
std::string XmlEscape(std::string_view text);

// The character set the "ANSI" and "OEM" conversions use.
std::string LocaleCharset();

} // namespace platform::text
