/*
 * Turns a charset label and raw bytes into UTF-8 through one constant table, whose rows tie labels
 * to an encoding name and an ICU converter. decode_text picks a row by label, lets a byte order
 * mark replace it, then chooses the decoder by the row's name: UTF-8, replacement and
 * x-user-defined are handled without ICU, the rest go through UTF-16. content_type_charset does
 * not use the table; what it extracts is a raw label that still has to be looked up.
 */
#include "net/charset.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <vector>

#include "util/text.h"

namespace tidewell::net {
namespace {

// The views point at string literals, so a row or name handed to a caller stays valid for the
// whole run. Rows may share a converter: ISO-8859-8 and ISO-8859-8-I differ only in name and
// labels.
struct EncodingLabels {
  std::string_view name;    // the WHATWG name
  std::string_view icu;     // ICU converter for it; empty where decoding is done here
  // Must be lower case with single blanks between, because find_encoding lowers its input and
  // compares it with each piece as it stands.
  std::string_view labels;  // blank-separated labels
};

// The label table of the WHATWG Encoding Standard.
constexpr std::array<EncodingLabels, 40> kEncodings{{
    {"UTF-8", "", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "ibm-866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "iso-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "iso-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "iso-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "iso-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", "iso-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "iso-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", "iso-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "iso-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16", "iso-8859-16"},
    {"KOI8-R", "koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-u", "koi8-ru koi8-u"},
    {"macintosh", "macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", "windows-1252", "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "windows-1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
    {"windows-1255", "windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "windows-936", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030", "gb18030"},
    {"Big5", "big5-hkscs", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "iso-2022-jp", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", "windows-949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    {"replacement", "", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "utf-16be", "unicodefffe utf-16be"},
    {"UTF-16LE", "utf-16le", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "", "x-user-defined"},
}};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

const EncodingLabels* find_encoding(std::string_view label) {
  std::string wanted = to_lower_ascii(trim_ascii(label));
  if (wanted.empty()) return nullptr;
  for (const auto& e : kEncodings) {
    std::string_view list = e.labels;
    while (!list.empty()) {
      std::size_t blank = list.find(' ');
      // Whole pieces are compared, so "latin" does not match "latin1". For the last label blank is
      // npos, and substr then yields the rest of the list.
      if (list.substr(0, blank) == wanted) return &e;
      if (blank == std::string_view::npos) break;
      list.remove_prefix(blank + 1);
    }
  }
  return nullptr;
}

// Unlike find_encoding, this compares the exact spelling, case included. decode_text dereferences
// the result unchecked, so the names it passes must stay in the table.
const EncodingLabels* by_name(std::string_view name) {
  for (const auto& e : kEncodings) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Converts to UTF-16 with ICU, then joins surrogates and writes UTF-8. If the converter cannot be
// opened or the conversion fails, the bytes are read as lossy UTF-8 instead, so the caller gets
// text either way.
std::string decode_with_icu(std::string_view bytes, std::string_view converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(
      ucnv_open(std::string(converter_name).c_str(), &status), &ucnv_close);
  if (U_FAILURE(status)) return utf8_lossy(bytes);
  // A first guess of two units per byte; 3 bytes get 22 units. The extra 16 keep the buffer
  // non-empty for empty input.
  std::vector<UChar> utf16(bytes.size() * 2 + 16);
  int32_t length = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // On overflow ICU still returns the full length needed, so a second pass with that size is
  // enough. The status has to be reset first, since ICU calls do nothing when handed a failure;
  // the extra unit holds the terminating NUL.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    utf16.resize(static_cast<std::size_t>(length) + 1);
    length = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return utf8_lossy(bytes);
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    char32_t cp = utf16[static_cast<std::size_t>(i)];
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = U+1F600, and the extra increment skips the second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length) {
      char32_t low = utf16[static_cast<std::size_t>(i) + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Whatever is still a surrogate here had no partner and has no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    append_utf8(out, cp);
  }
  return out;
}

std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // ASCII stays; the upper half maps to private-use characters, 0x80 to U+F780 and 0xFF to
    // U+F7FF, so each byte remains recoverable.
    append_utf8(out, c < 0x80 ? char32_t{c} : char32_t{0xF780} + (c - 0x80));
  }
  return out;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  if (const EncodingLabels* e = find_encoding(label)) return e->name;
  return std::nullopt;
}

// Walks the parameters after the first semicolon; the media type itself is not examined. The first
// charset parameter wins, even with an empty value, and the label is returned without checking
// that it is known.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim_ascii(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && to_lower_ascii(trim_ascii(param.substr(0, eq))) == "charset") {
      std::string_view value = trim_ascii(param.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // next is relative to rest, which starts at pos + 1. In "a;b;charset=x" pos is 1 and next is
    // 1, giving 3, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::optional<std::string_view> label) {
  const EncodingLabels* encoding = label ? find_encoding(*label) : nullptr;
  if (!encoding) encoding = by_name("UTF-8");
  // Checked after the label lookup so that a mark overrides any label, even one for the
  // replacement encoding. The mark is removed and does not appear in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = by_name("UTF-8");
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = by_name("UTF-16BE");
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = by_name("UTF-16LE");
    bytes.remove_prefix(2);
  }
  // The rows with an empty converter name must be dealt with before the ICU call.
  if (encoding->name == "UTF-8") return utf8_lossy(bytes);
  // The content is not decoded at all: any non-empty body becomes a single U+FFFD.
  if (encoding->name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding->name == "x-user-defined") return decode_user_defined(bytes);
  return decode_with_icu(bytes, encoding->icu);
}

}  // namespace tidewell::net
