#pragma once
// How the sign-in's timing lines write a duration: the largest of s, ms, µs and ns in which the
// value is at least 1, up to nine fraction digits without trailing zeros, the unit right after
// ("300s", "14.2039481s", "850ms", "72.5µs", "0ns").
#include <chrono>
#include <string>

namespace tidewell::desktop {

std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace tidewell::desktop
