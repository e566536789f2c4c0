#pragma once
// Hand-made MP4 bytes for tests: small boxes whose every byte the test can see.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/Boxes.h"

namespace zentova::mp4tag::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes U32(std::uint32_t v) {
  Bytes b(4);
  PutUInt32BE(b.data(), v);
  return b;
}
inline Bytes U64(std::uint64_t v) {
  Bytes b(8);
  PutUInt64BE(b.data(), v);
  return b;
}
inline Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }
inline Bytes Type(std::string_view t) {
  const TAtomName n = ToAtomName(t);
  return {n.begin(), n.end()};
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// A box with a 32-bit size.
inline Bytes Box(std::string_view type, const Bytes& payload) {
  return Cat({U32(static_cast<std::uint32_t>(payload.size() + 8)), Type(type), payload});
}
inline Bytes Box(std::string_view type, std::initializer_list<Bytes> children) { return Box(type, Cat(children)); }
// A box with a 64-bit size.
inline Bytes Box64(std::string_view type, const Bytes& payload) {
  return Cat({U32(1), Type(type), U64(payload.size() + 16), payload});
}
// A box header with any stored size, followed by the payload.
inline Bytes RawBox(std::uint32_t storedSize, std::string_view type, const Bytes& payload) {
  return Cat({U32(storedSize), Type(type), payload});
}
// A full box: version, 24-bit flags, then the payload.
inline Bytes FullBox(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  return Box(type, Cat({Bytes{version, static_cast<std::uint8_t>(flags >> 16), static_cast<std::uint8_t>(flags >> 8),
                              static_cast<std::uint8_t>(flags)},
                        payload}));
}
inline Bytes Ftyp() { return Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A isom")})); }

}  // namespace zentova::mp4tag::testing
