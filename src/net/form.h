#pragma once
// application/x-www-form-urlencoded texts: token request bodies, authorization queries, the
// loopback listener's callback query and the Gmail list query.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "*-._" stay; a blank becomes "+"; every other byte becomes "%XX" with
// upper-case hexadecimal digits.
std::string form_encode(std::string_view text);
// "name=value" pairs joined by "&", in the given order.
std::string form_encode_pairs(const FormPairs& pairs);

// Splits on "&", drops empty pieces, splits each at its first "=" (a piece without one has an
// empty value), turns "+" into a blank and decodes "%XX"; a "%" not followed by two hexadecimal
// digits stays as it is. Decoded bytes that are not UTF-8 become U+FFFD.
FormPairs form_decode(std::string_view text);

// "%XX" decoding alone ("+" stays); malformed escapes stay as they are. Returns raw bytes.
std::string percent_decode(std::string_view text);

}  // namespace tidewell::net
