#pragma once
// Structured log lines with a target per module ("tidewell_core::service", "tidewell") and a
// filter of "target=level" directives read from the TIDEWELL_LOG environment variable.
#include <fmt/core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

inline constexpr std::string_view kDefaultFilter = "tidewell_core=info";
inline constexpr std::string_view kFilterVariable = "TIDEWELL_LOG";

struct Directive {
  std::string target;  // empty: every target
  Level level = Level::Trace;
};

// "a=info,b::c=warn,debug": the most specific target prefix decides; with no directive that
// matches, nothing passes.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(std::string_view target, Level level) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // longest target first
};

// Installs the process-wide logger: the filter from the environment (the default when the
// variable is unset or does not parse) and line output to standard output, coloured unless
// NO_COLOR is set to a non-empty value. Calling it again replaces the filter.
void install_from_environment();
void install(const Filter& filter, bool colour);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

// "2026-01-02T03:04:05.123456Z  INFO target: message"
std::string format_line(std::string_view time_text, Level level, std::string_view target,
                        std::string_view message);
std::string_view level_label(Level level);

template <typename... Args>
void emit(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Trace, f, std::forward<Args>(a)...); }
template <typename... Args>
void debug(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Debug, f, std::forward<Args>(a)...); }
template <typename... Args>
void info(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Info, f, std::forward<Args>(a)...); }
template <typename... Args>
void warn(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Warn, f, std::forward<Args>(a)...); }
template <typename... Args>
void error(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Error, f, std::forward<Args>(a)...); }

}  // namespace tidewell::log
