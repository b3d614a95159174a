#pragma once
// CSS text in the form a browser's tokenizer reads it.
#include <string>
#include <string_view>

namespace tidewell::sanitize {

// The clean-up every CSS tokenizer does before reading: CR LF, a lone CR and FF become one
// LF; NUL becomes U+FFFD; bytes that are not UTF-8 (surrogates among them) become U+FFFD.
// The style filter judges this form and writes it out, so that no line break or stray byte
// can be read one way by the filter and another way by the browser. Never fails.
std::string preprocess_css(std::string_view css);

}  // namespace tidewell::sanitize
