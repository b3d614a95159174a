/*
 * Turns bytes in a labelled charset into UTF-8. The label is cut to its first word, lower-cased
 * and looked up in an alias table, and the encoding name found there picks the decoder: one of two
 * hand-written single-byte decoders, an ICU converter, or the UTF-8 path. That last path also
 * takes what the others leave: an unknown or empty label, and an ICU converter that will not open
 * or that fails. decode_charset therefore has no error result, and callers get text whatever the
 * label says. The one piece of shared state is the sorted alias table, built on first use and only
 * read afterwards.
 */
#include "mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "util/text.h"

namespace tidewell {
namespace {

// Both views point at string literals, so canonical_encoding can hand out an encoding without
// tying it to the life of the caller's label.
struct LabelEntry {
  // Must be lower case: the lookup lower-cases the label it is given but not this side, so an
  // entry with a capital letter would never match.
  std::string_view label;
  // Either a name in kConverters or one of the three that decode_charset handles itself (utf-8,
  // windows-1252, x-user-defined). With any other name the bytes would be read as UTF-8.
  std::string_view encoding;
};

// The labels browsers accept for each encoding. Mail uses the same names; following the browsers
// means "iso-8859-1" and "us-ascii" decode as windows-1252, as senders actually mean them.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"}, {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    // Browsers refuse UTF-7 (it let pages smuggle markup past filters that read bytes); mail
    // still arrives in it, and what we decode is shown only as text or sanitised HTML.
    {"utf-7", "utf-7"}, {"utf7", "utf-7"}, {"unicode-1-1-utf-7", "utf-7"}, {"csunicode11utf7", "utf-7"},
    {"csutf7", "utf-7"}, {"x-unicode-1-1-utf-7", "utf-7"}, {"x-unicode-2-0-utf-7", "utf-7"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"}, {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"}, {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"},
    {"gb_2312", "gbk"}, {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"}, {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"}, {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"}, {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "iso-2022-kr"}, {"iso-2022-kr", "iso-2022-kr"}, {"hz-gb-2312", "hz-gb-2312"},
    {"iso-2022-cn", "iso-2022-cn"}, {"iso-2022-cn-ext", "iso-2022-cn-ext"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"}, {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// ICU's converter for each encoding. Browsers replace the ISO-2022-KR/CN and HZ families with a
// single U+FFFD to keep script out of pages; mail in those charsets is real Korean or Chinese
// text, and what we decode is only ever shown as text or sanitised HTML, so it is decoded.
constexpr std::pair<std::string_view, const char*> kConverters[] = {
    {"ibm866", "ibm-866"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"}, {"iso-8859-5", "ISO-8859-5"}, {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"}, {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"}, {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"}, {"koi8-r", "KOI8-R"}, {"koi8-u", "KOI8-U"},
    {"macintosh", "macintosh"}, {"windows-874", "windows-874"}, {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"}, {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    // Browsers decode GBK with the GB18030 decoder, a superset.
    {"gbk", "GB18030"}, {"gb18030", "GB18030"}, {"big5", "Big5-HKSCS"}, {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"}, {"shift_jis", "windows-31j"}, {"euc-kr", "windows-949"},
    {"iso-2022-kr", "ISO-2022-KR"}, {"hz-gb-2312", "HZ-GB-2312"}, {"iso-2022-cn", "ISO-2022-CN"},
    {"iso-2022-cn-ext", "ISO-2022-CN-EXT"}, {"utf-16be", "UTF-16BE"}, {"utf-16le", "UTF-16LE"},
    {"utf-7", "UTF-7"},
};

// windows-1252 bytes 0x80..0x9F; the rest of the set is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The lookup is a binary search, while kLabels is grouped by encoding for reading, so a sorted
// copy is kept and new labels may be added to kLabels in any position.
const std::vector<LabelEntry>& sorted_labels() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // table is const after that, so lookups need no lock.
  static const std::vector<LabelEntry> table = [] {
    std::vector<LabelEntry> v(std::begin(kLabels), std::end(kLabels));
    std::sort(v.begin(), v.end(), [](const LabelEntry& a, const LabelEntry& b) { return a.label < b.label; });
    return v;
  }();
  return table;
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Cannot fail, as each of the 256 byte values has a character. For example 0x93 takes entry 0x13
// (19) of the high table, U+201C, while 0xE9 is past the table and becomes U+00E9. The five bytes
// without a printable character (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of
// the same value.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  // Room for mostly ASCII text; a high byte grows to two or three UTF-8 bytes, and the string
  // reallocates if there are many.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      // From 0xA0 up the byte value is the code point itself.
      append_utf8(out, b);
    }
  }
  return out;
}

// ASCII passes through and the high half moves to a private-use range, so the original byte can
// still be told from each character.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      append_utf8(out, 0xF780 + b - 0x80);
    }
  }
  return out;
}

// ICU substitutes U+001A for some unmappable single bytes; text shown to a person wants U+FFFD.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* err) {
  // Relies on the order of ICU's enum, where unassigned, illegal and irregular input come before
  // the reset, close and clone notices. ICU also calls back when the converter is closed, and
  // writing output then would be wrong.
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
  static const UChar kFffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  // ICU enters with the error already set. Clearing it first lets this write go ahead and the
  // conversion carry on past the bad bytes, which is why malformed input does not make
  // decode_with_icu fail.
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

// Closes the converter on every way out of decode_with_icu, the early returns included.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Each round fills a UTF-16 buffer from the source, converts it to UTF-8 and appends it. nullopt
// means that the converter could not be opened or set up, or that a conversion call failed
// outright; whatever was decoded up to then is dropped. Malformed bytes are no failure: they come
// out as U+FFFD.
std::optional<std::string> decode_with_icu(std::string_view bytes, const char* icu_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(icu_name, &status));
  if (U_FAILURE(status) || !cnv) return std::nullopt;
  ucnv_setToUCallBack(cnv.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Convert in pieces so that memory stays proportional to the input whatever the charset.
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::array<UChar, 4096> buffer{};
  // Three bytes per UTF-16 unit is the worst case: a single unit needs at most three UTF-8 bytes,
  // and a surrogate pair needs four for its two units. A full buffer of 4096 units therefore fits
  // in 12288 bytes. It may leave no room for a terminating NUL, so the reported length is what
  // counts.
  std::array<char, 4096 * 3> utf8{};
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  bool done = false;
  std::size_t carried = 0;  // a lead surrogate held back from the previous piece
  while (!done) {
    // Writing starts after the unit carried over, so that the two halves of a pair stand side by
    // side.
    UChar* target = buffer.data() + carried;
    // Needed in each round: ICU functions return at once when handed a failed status, so an
    // overflow left from the round before would stop all progress and the loop would never end.
    status = U_ZERO_ERROR;
    // The call moves source forward, so the next round resumes where this one stopped. Flush is
    // true throughout because source_end is the real end of the input: a character cut off there
    // is reported as malformed instead of awaited. In UTF-16LE the bytes 41 00 42 give "A" and one
    // U+FFFD.
    ucnv_toUnicode(cnv.get(), &target, buffer.data() + buffer.size(), &source, source_end, nullptr,
                   /*flush=*/true, &status);
    // Overflow only says that the buffer is full and more output is waiting, so the loop goes
    // round again.
    if (status != U_BUFFER_OVERFLOW_ERROR) {
      if (U_FAILURE(status)) return std::nullopt;
      done = true;
    }
    auto produced = static_cast<std::size_t>(target - buffer.data());
    // A pair can be split by the end of the buffer, and each half converted alone would become
    // U+FFFD. If the round ends with 0xD83D in the last place, 4095 units are converted now and
    // 0xD83D moves to the front, where the next round puts 0xDE00 behind it to make U+1F600. In
    // the final round nothing can follow, so a lone lead is converted there and becomes U+FFFD.
    carried = (!done && produced > 0 && U16_IS_LEAD(buffer[produced - 1])) ? 1 : 0;
    int32_t length = 0;
    UErrorCode utf8_status = U_ZERO_ERROR;
    u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &length, buffer.data(),
                       static_cast<int32_t>(produced - carried), 0xFFFD, nullptr, &utf8_status);
    if (U_FAILURE(utf8_status)) return std::nullopt;
    out.append(utf8.data(), static_cast<std::size_t>(length));
    if (carried) buffer[0] = buffer[produced - 1];
  }
  return out;
}

// The label itself: mail adds comments after it ("utf-8 (plain)"), so it is the first word.
std::string_view label_word(std::string_view label) {
  while (!label.empty() && is_ascii_blank(label.front())) label.remove_prefix(1);
  // Case is kept here. Without a blank or "(" the whole label is the word; a label that begins
  // with "(" gives an empty one, which canonical_encoding rejects.
  return label.substr(0, label.find_first_of(" \t\r\n\f("));
}

// Has to look at the label, because the canonical name no longer tells: us-ascii and iso-8859-1
// both map to windows-1252. The three names are the ASCII aliases in kLabels, and one added there
// belongs here too.
bool is_ascii_label(std::string_view label) {
  std::string_view word = label_word(label);
  return iequals_ascii(word, "us-ascii") || iequals_ascii(word, "ascii") || iequals_ascii(word, "ansi_x3.4-1968");
}

}  // namespace

// For example " ISO-8859-1 (Western)" gives "windows-1252". An empty or unknown label gives
// nullopt, which is distinct from "utf-8" here although decode_charset treats both alike.
std::optional<std::string_view> canonical_encoding(std::string_view label) {
  label = label_word(label);
  // The longest label in the table is far shorter than 64, so the limit turns away nothing that
  // could match and keeps the lower-cased copy small.
  if (label.empty() || label.size() > 64) return std::nullopt;
  std::string lower = to_lower_ascii(label);
  const auto& table = sorted_labels();
  // Compares in the same byte order that sorted_labels sorts by; the two must change together.
  auto it = std::lower_bound(table.begin(), table.end(), lower,
                             [](const LabelEntry& e, const std::string& key) { return e.label < key; });
  // lower_bound gives the first entry not less than the key, which for an unknown label is merely
  // its neighbour.
  if (it == table.end() || it->label != lower) return std::nullopt;
  return it->encoding;
}

// In these encodings an escape or shift sequence changes what later bytes mean, so a piece cut
// from the middle cannot be decoded on its own. An unknown label counts as stateless.
bool is_stateful_charset(std::string_view label) {
  auto encoding = canonical_encoding(label);
  return encoding && (encoding->starts_with("iso-2022-") || *encoding == "hz-gb-2312" || *encoding == "utf-7");
}

std::string decode_charset(std::string_view bytes, std::string_view label) {
  auto encoding = canonical_encoding(label);
  // The two labels that state their order are exempt, so a mark under them stays in the bytes. The
  // other labels keep the order from the table when there is no mark: "utf-16" is then
  // little-endian.
  if (encoding && encoding->starts_with("utf-16") && !iequals_ascii(label_word(label), "utf-16le") &&
      !iequals_ascii(label_word(label), "utf-16be")) {
    // Text labelled UTF-16 without an order (RFC 2781) says its order with a leading mark,
    // which is not part of the text; browsers let the mark decide too.
    if (bytes.starts_with("\xFE\xFF")) {
      bytes.remove_prefix(2);
      // With the label "utf-16", the bytes FE FF 00 41 are now read as "A"; in the table's
      // little-endian order 00 41 would be U+4100.
      encoding = "utf-16be";
    } else if (bytes.starts_with("\xFF\xFE")) {
      bytes.remove_prefix(2);
      encoding = "utf-16le";
    }
  }
  // An unknown label and utf-8 itself go straight to the end of the function.
  if (encoding && *encoding != "utf-8") {
    // The one case that does not return here is an ASCII label over valid UTF-8, which falls
    // through to the end. The bytes C3 A9 are thus one "é" under us-ascii but two characters under
    // iso-8859-1, while a lone 0x93 under us-ascii is not valid UTF-8 and becomes U+201C.
    if (*encoding == "windows-1252") {
      // US-ASCII has no 8-bit characters, so 8-bit text under an ASCII label was written in
      // another charset: UTF-8 when it reads as UTF-8 (what mailers write today, under a label
      // a list server or script put on), else the windows-1252 that Outlook's quotes are.
      if (!is_ascii_label(label) || !is_valid_utf8(bytes)) return decode_windows_1252(bytes);
    } else if (*encoding == "x-user-defined") {
      return decode_x_user_defined(bytes);
    } else {
      for (const auto& [name, icu_name] : kConverters) {
        if (name == *encoding) {
          // The move matters: *text is an lvalue, so returning it plainly would copy the whole
          // decoded text.
          if (auto text = decode_with_icu(bytes, icu_name)) return std::move(*text);
          // Each name stands once in kConverters, so after a failed conversion there is nothing
          // more to try and the bytes are read as UTF-8.
          break;
        }
      }
    }
  }
  // A leading byte order mark would otherwise stay in the text as an invisible U+FEFF and upset
  // comparisons with its first characters. One mark is removed, and only on this path.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return utf8_lossy(bytes);
}

}  // namespace tidewell
