#pragma once
// A text compressed as the asset table stores its files, for tables made up by a test.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::testing {

inline std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

}  // namespace tidewell::testing
