/*
 * Converts counts between timescales with 128-bit intermediates, parses decimal seconds into whole
 * nanoseconds and prints times as seconds, rounding magnitudes so that halves go away from zero.
 */
#include "mp4cut/cutter/TimeMath.h"

#include <cstdio>
#include <limits>

#include "mp4cut/cutter/Fields.h"

namespace zentova::cutter {

std::int64_t Rescale(std::int64_t value, std::uint64_t from, std::uint64_t to) {
  const bool negative = value < 0;
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(value))) : static_cast<unsigned __int128>(value);
  // Adding from before dividing by 2·from rounds the magnitude half up: 3 units from timescale 2
  // to 1 gives (6 + 2) / 4 = 2, and −3 gives −2.
  const unsigned __int128 scaled = (2 * magnitude * to + from) / (2 * static_cast<unsigned __int128>(from));
  if (scaled > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
    throw CutError("a time value is out of range");
  const auto result = static_cast<std::int64_t>(scaled);
  return negative ? -result : result;
}

std::optional<Nanoseconds> ParseSeconds(std::string_view text) {
  // One second below the largest whole second that int64 nanoseconds can hold, so seconds × 10^9
  // plus a fraction of up to 10^9 (after rounding up) still fits.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerSecond - 1;
  std::uint64_t seconds = 0;
  std::uint64_t fraction = 0;  // nanoseconds
  std::size_t digits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    seconds = seconds * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (seconds > kMaxSeconds) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::uint64_t scale = kNanosecondsPerSecond / 10;
    bool roundUp = false;
    for (std::size_t place = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, ++place) {
      const auto d = static_cast<std::uint64_t>(text[i] - '0');
      if (place < 9) {
        fraction += d * scale;
        scale /= 10;
      } else if (place == 9) {
        // Only the tenth decimal decides the rounding; later digits are consumed but ignored, so
        // "0.0000000015" gives 2 ns.
        roundUp = d >= 5;
      }
    }
    if (roundUp) ++fraction;
  }
  if (digits == 0 || i != text.size()) return std::nullopt;
  return static_cast<Nanoseconds>(seconds * kNanosecondsPerSecond + fraction);
}

std::string FormatSeconds(Nanoseconds time) {
  const std::int64_t ms = Rescale(time, kNanosecondsPerSecond, 1000);
  char text[40];
  // The sign is printed apart from the magnitude because −2 ms would otherwise print as 0.002, its
  // sign lost in the division by 1000.
  std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "", static_cast<long long>((ms < 0 ? -ms : ms) / 1000),
                static_cast<long long>((ms < 0 ? -ms : ms) % 1000));
  return text;
}

std::string FormatSeconds(std::int64_t units, std::uint32_t timescale) {
  return FormatSeconds(Rescale(units, timescale, kNanosecondsPerSecond));
}

}  // namespace zentova::cutter
