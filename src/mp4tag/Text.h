#pragma once
// Text conversions of the MP4 metadata library (UTF-8 at the interface, UTF-16LE in Xtra
// values) and the text-decoding setting.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentova::mp4tag {

// Library-wide setting: when false (the default), a payload that is not valid UTF-8 or UTF-16
// reads as an empty text; when true, the getters throw TMP4TextDecodeError instead.
inline bool PropagateTextDecodeErrors = false;

class TMP4TextDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes as text when they are valid UTF-8; otherwise empty (or TMP4TextDecodeError).
std::string DecodeUtf8(std::span<const std::uint8_t> Bytes);
// The bytes as text when they are valid UTF-8; otherwise read as Latin-1 (every byte one
// character, U+0000 to U+00FF), which some writers use for the names of freeform items.
std::string DecodeUtf8OrLatin1(std::span<const std::uint8_t> Bytes);
// UTF-16LE bytes (an odd last byte is ignored) as UTF-8; invalid input as DecodeUtf8.
std::string DecodeUtf16LE(std::span<const std::uint8_t> Bytes);
// UTF-8 text as UTF-16LE bytes, without a terminator. Invalid UTF-8 bytes become U+FFFD.
std::vector<std::uint8_t> EncodeUtf16LE(std::string_view Text);

// Comparison without regard to ASCII letter case.
bool SameText(std::string_view A, std::string_view B);

}  // namespace zentova::mp4tag
