#pragma once
// Attachment names come from senders; these make one safe to write into a folder on Windows
// and tell whether opening it could run code.
#include <array>
#include <string>
#include <string_view>

namespace tidewell {

inline constexpr std::array<std::string_view, 51> DANGEROUS_EXTENSIONS = {
    "exe", "com", "bat", "cmd", "ps1", "psm1", "psd1", "vbs", "vbe", "js", "jse", "wsf", "wsh",
    "hta", "msi", "msp", "scr", "pif", "lnk", "url", "reg", "cpl", "jar", "appx", "appxbundle",
    "msix", "msixbundle", "iso", "img", "vhd", "vhdx", "application", "gadget", "msc", "scf",
    "inf", "chm", "ws", "wsc", "sct", "vb", "appref-ms", "settingcontent-ms", "library-ms",
    "search-ms", "diagcab", "xll", "ps1xml", "psc1", "py", "pyw"};

// The longest file name, in bytes of UTF-8, that the result may have.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Never empty: "attachment" stands in for a name with nothing usable left.
std::string sanitize_filename(std::string_view name);

// Appends `text` to `out` without invisible and direction-changing characters, with control
// characters and the characters Windows forbids in names each replaced by "_".
void strip_invisible_chars(std::string_view text, std::string& out);

bool is_dangerous_attachment(std::string_view name);

}  // namespace tidewell
