#pragma once
// Time arithmetic of the cutter. Times from the command line are exact decimals, kept as whole
// nanoseconds; converting a count from one timescale to another rounds to the nearest unit,
// halves away from zero, so the same time always lands on the same sample.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentova::cutter {

using Nanoseconds = std::int64_t;
inline constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

// value × to ÷ from, rounded to the nearest whole number. Throws CutError when the result does
// not fit into 64 bits. `from` must not be 0.
std::int64_t Rescale(std::int64_t value, std::uint64_t from, std::uint64_t to);

// "12", "12.5", ".5", "0012.500": seconds with an optional '.' decimal point and no sign,
// exponent or thousands separator. Digits beyond the ninth decimal round to the nearest
// nanosecond. Nothing when the text is not such a number or exceeds about 292 years.
std::optional<Nanoseconds> ParseSeconds(std::string_view text);

// Seconds with three decimals, for messages: 12.500.
std::string FormatSeconds(Nanoseconds time);
// A count of timescale units as seconds with three decimals.
std::string FormatSeconds(std::int64_t units, std::uint32_t timescale);

}  // namespace zentova::cutter
