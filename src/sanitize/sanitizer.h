#pragma once
// Makes the HTML body of a received message safe to show: only an allowlist of elements and
// attributes suited to mail survives, and remote pictures can be swapped for a placeholder
// that remembers their address.
#include <string>
#include <string_view>

namespace tidewell {

// With block_remote_images, every remote picture becomes
//   <img ... data-blocked-src="ADDRESS" src="PLACEHOLDER" class="blocked-remote-image"
//        title="Remote image blocked for privacy" ...>
// in exactly this attribute order: the page shows the pictures by replacing each
// "data-blocked-src=" with "src=", so the remembered address becomes the first src and wins.
// The text "data-blocked-src=" appears nowhere else in the result.
// Pure and thread-safe; never fails (input that exhausts the parser's budget comes back as
// escaped text).
std::string sanitize_html(std::string_view html, bool block_remote_images);

}  // namespace tidewell
