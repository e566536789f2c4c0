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

// ---- Metadata ----
// A `data` child: type indicator, locale word, payload.
inline Bytes DataBox(std::uint32_t dataType, const Bytes& payload, std::uint32_t locale = 0) {
  return Box("data", Cat({U32(dataType), U32(locale), payload}));
}
inline Bytes TextItem(std::string_view type, std::string_view text) { return Box(type, DataBox(1, Text(text))); }
// A `mean` or `name` child: 4 version and flag bytes, then the text.
inline Bytes MeanBox(std::string_view text) { return Box("mean", Cat({U32(0), Text(text)})); }
inline Bytes NameBox(std::string_view text) { return Box("name", Cat({U32(0), Text(text)})); }
inline Bytes FreeformItem(std::string_view mean, std::string_view name, std::string_view text) {
  return Box("----", {MeanBox(mean), NameBox(name), DataBox(1, Text(text))});
}
inline Bytes Hdlr() { return FullBox("hdlr", 0, 0, Cat({U32(0), Text("mdir"), Text("appl"), Zeros(9)})); }
inline Bytes Ilst(std::initializer_list<Bytes> items) { return Box("ilst", Cat(items)); }
inline Bytes Meta(std::initializer_list<Bytes> children) { return FullBox("meta", 0, 0, Cat(children)); }

// ---- A small synthetic movie ----
inline Bytes Mvhd(std::uint32_t timeScale, std::uint64_t duration, bool version1 = false) {
  if (version1) return FullBox("mvhd", 1, 0, Cat({Zeros(16), U32(timeScale), U64(duration), Zeros(80)}));
  return FullBox("mvhd", 0, 0, Cat({Zeros(8), U32(timeScale), U32(static_cast<std::uint32_t>(duration)), Zeros(80)}));
}
// `tkhd` whose 16.16 width and height sit 76 bytes into its payload.
inline Bytes Tkhd(std::uint16_t width, std::uint16_t height) {
  return Box("tkhd", Cat({Zeros(76), U32(std::uint32_t{width} << 16), U32(std::uint32_t{height} << 16)}));
}
// An audio sample entry: 6 reserved bytes, data reference index, 8 bytes of version/revision/
// vendor, channels, sample size, compression id, packet size, 16.16 rate (and for `alac` its
// configuration box, whose rate field is the last 4 bytes).
inline Bytes AudioEntry(std::string_view type, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                        const Bytes& children = {}) {
  Bytes entry = Cat({Zeros(6), U16(1), Zeros(8), U16(channels), U16(bits), U16(0), U16(0),
                     U32(type == "alac" ? 0 : rate << 16)});
  if (type == "alac") entry = Cat({entry, FullBox("alac", 0, 0, Cat({Zeros(20), U32(rate)}))});
  return Box(type, Cat({entry, children}));
}
// An `esds` box whose AudioSpecificConfig says AAC LC at 44.1 kHz with this channel
// configuration; descriptor sizes in the 4-byte form writers commonly use.
inline Bytes Esds(std::uint8_t channelConfiguration) {
  const Bytes asc{0x12, static_cast<std::uint8_t>(channelConfiguration << 3)};
  const Bytes specific = Cat({Bytes{0x05, 0x80, 0x80, 0x80, 2}, asc});
  const Bytes config = Cat({Bytes{0x04, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(13 + specific.size())}, Bytes{0x40, 0x15},
                            Zeros(11), specific});
  const Bytes es = Cat({Bytes{0x03, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(3 + config.size())}, Bytes{0, 1, 0}, config});
  return FullBox("esds", 0, 0, es);
}
inline Bytes Stsd(std::initializer_list<Bytes> entries) {
  return FullBox("stsd", 0, 0, Cat({U32(static_cast<std::uint32_t>(entries.size())), Cat(entries)}));
}
inline Bytes Trak(const Bytes& tkhd, const Bytes& stsd) {
  return Box("trak", {tkhd, Box("mdia", {Box("minf", {Box("stbl", {stsd})})})});
}
inline Bytes AudioTrak(std::string_view type = "mp4a", std::uint16_t channels = 2, std::uint16_t bits = 16,
                       std::uint32_t rate = 44100) {
  return Trak(Tkhd(0, 0), Stsd({AudioEntry(type, channels, bits, rate)}));
}

inline Bytes Ftyp() { return Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A isom")})); }

}  // namespace zentova::mp4tag::testing
