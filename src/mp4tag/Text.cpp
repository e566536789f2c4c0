/*
 * Converts metadata payload bytes between UTF-8, Latin-1 and UTF-16LE with the utf8cpp library,
 * and compares text without regard to ASCII case. Decoding failures all pass through one helper,
 * which either returns an empty string or throws, as PropagateTextDecodeErrors says.
 */
#include "mp4tag/Text.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <iterator>

namespace zentova::mp4tag {

namespace {

// Both DecodeUtf8 and DecodeUtf16LE fail through here, so they follow the setting alike. The empty
// result cannot be told apart from an empty payload.
std::string DecodeFailed(const char* what) {
  if (PropagateTextDecodeErrors) throw TMP4TextDecodeError(what);
  return {};
}

}  // namespace

std::string DecodeUtf8(std::span<const std::uint8_t> Bytes) {
  std::string text(Bytes.begin(), Bytes.end());
  if (!utf8::is_valid(text.begin(), text.end())) return DecodeFailed("Invalid UTF-8 text");
  return text;
}

std::string DecodeUtf8OrLatin1(std::span<const std::uint8_t> Bytes) {
  std::string text(Bytes.begin(), Bytes.end());
  if (utf8::is_valid(text.begin(), text.end())) return text;
  text.clear();
  // Each byte becomes the code point of the same value, so bytes 0x80 to 0xFF take two UTF-8
  // bytes: 0xE9 becomes C3 A9.
  for (std::uint8_t b : Bytes) utf8::append(static_cast<char32_t>(b), std::back_inserter(text));
  return text;
}

std::string DecodeUtf16LE(std::span<const std::uint8_t> Bytes) {
  // The integer division drops an odd last byte: 5 bytes give 2 units.
  std::u16string units(Bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
  std::string text;
  try {
    utf8::utf16to8(units.begin(), units.end(), std::back_inserter(text));
  } catch (const utf8::exception&) {
    return DecodeFailed("Invalid UTF-16 text");
  }
  return text;
}

std::vector<std::uint8_t> EncodeUtf16LE(std::string_view Text) {
  std::string valid;
  // Bad sequences become U+FFFD here, so utf8to16 below is given only valid UTF-8.
  utf8::replace_invalid(Text.begin(), Text.end(), std::back_inserter(valid));
  std::u16string units;
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(units));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

bool SameText(std::string_view A, std::string_view B) {
  // Only A to Z are folded, so the bytes of multibyte UTF-8 characters must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace zentova::mp4tag
