// Items and data payloads: value encodings, serialisation, and the round trip through the
// reader.
#include <gtest/gtest.h>

#include "BoxBuilder.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/Text.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;

// Writes the atom to a memory stream, and checks both that the write succeeds and that the byte
// count equals CalculateAtomSize, so every test that compares bytes through it also checks that
// the computed size matches what is written.
Bytes Serialised(const TMP4Atom& atom) {
  TMemoryStream s;
  EXPECT_TRUE(atom.Write(s));
  EXPECT_EQ(static_cast<std::int64_t>(atom.CalculateAtomSize()), s.Size());
  return {s.Bytes().begin(), s.Bytes().end()};
}

TEST(AtomTest, ATextItemIsSerialisedWithItsSizes) {
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("©nam");
  a->SetAsText("abc");
  // 27 is the 8-byte ©nam header, plus the 16-byte data header (size, type, the type word 1 and
  // the locale word), plus the 3 text bytes; the data box alone is 16 + 3 = 19.
  EXPECT_EQ(a->CalculateAtomSize(), 27u);
  EXPECT_EQ(Serialised(*a), Cat({U32(27), Type("©nam"), U32(19), Type("data"), U32(1), U32(0), Text("abc")}));

  a->SetAsText("");  // an empty text is still one 16-byte data box
  // The data box shrinks to its bare 16-byte header, and the item to 8 + 16 = 24.
  EXPECT_EQ(Serialised(*a), Cat({U32(24), Type("©nam"), U32(16), Type("data"), U32(1), U32(0)}));
}

TEST(AtomTest, MeanAndNameAreWrittenOnlyWhenTheyHoldBytes) {
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("----");
  a->mean.Data.Assign(Bytes{0, 0, 0, 0});  // only version and flags: reads as empty, still written
  a->AddData()->SetAsText("x");
  EXPECT_EQ(a->mean.GetAsText(), "");
  // The mean box is 12 bytes, an 8-byte header and the four version and flag bytes, and the data
  // box is 16 + 1 = 17; name holds no bytes, so nothing is written for it.
  EXPECT_EQ(Serialised(*a), Cat({U32(8 + 12 + 17), Type("----"), U32(12), Type("mean"), U32(0), U32(17),
                                 Type("data"), U32(1), U32(0), Text("x")}));
  TMemoryStream nothing;
  // An empty name box reports failure and leaves the stream untouched.
  EXPECT_FALSE(a->name.Write(nothing));
  EXPECT_EQ(nothing.Size(), 0);
}

// ---- Integer and text getters on stored payloads -------------------------------------------

struct PayloadCase {
  const char* name;
  std::uint32_t dataType;
  Bytes payload;
  // Expected return of GetAsInteger, which decides from DataType and payload size.
  bool integerAvailable;  // GetAsInteger's result
  std::uint64_t integer;  // GetAsInteger's value
  const char* itemText;   // TMP4Atom::GetAsText
};

// Each case stores DataType and raw payload bytes directly, bypassing the setters.
class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, ReadsAsItsTypeAndSizeSay) {
  const PayloadCase& c = GetParam();
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("tmpo");
  TMP4AtomData* d = a->AddData();
  d->DataType = c.dataType;
  d->Data.Assign(c.payload);
  // Starts at 99, so the refused cases show that GetAsInteger still writes 0 to its output.
  std::uint64_t value = 99;
  EXPECT_EQ(d->GetAsInteger(value), c.integerAvailable);
  EXPECT_EQ(value, c.integer);
  EXPECT_EQ(a->GetAsText(), c.itemText);
}

// Payloads of 1, 2, 4, 6 and 8 bytes read as big-endian integers; for example 00 01 00 00 00 05
// gives 2^32 + 5 = 4294967301. Type 13 with four bytes reports success but yields 0, and type 14
// with six bytes is refused. Lengths 3 and 0 are refused, and type 1 yields no integer: the item
// text is then the decoded UTF-8, or "" when decoding fails.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadTest,
    ::testing::Values(PayloadCase{"Int8", 21, Bytes{0x7F}, true, 0x7F, "127"},
                      PayloadCase{"Int16", 0, Bytes{0x01, 0x2C}, true, 300, "300"},
                      PayloadCase{"Int32Type21", 21, Bytes{0, 0, 0, 5}, true, 5, "5"},
                      PayloadCase{"Int32OfAPictureType", 13, Bytes{0, 0, 0, 5}, true, 0, "0"},
                      PayloadCase{"Int48", 0, Bytes{0, 1, 0, 0, 0, 5}, true, (1ull << 32) + 5, "4294967301"},
                      PayloadCase{"Int64", 0, U64(0x0102030405060708ull), true, 0x0102030405060708ull,
                                  "72623859790382856"},
                      PayloadCase{"Int48OfAPictureType", 14, Bytes{0, 1, 0, 0, 0, 5}, false, 0, ""},
                      PayloadCase{"ThreeBytes", 0, Bytes{1, 2, 3}, false, 0, ""},
                      PayloadCase{"Empty", 0, Bytes{}, false, 0, ""},
                      PayloadCase{"Text", 1, Text("Grüße"), false, 0, "Grüße"},
                      PayloadCase{"TextNotUtf8", 1, Bytes{'a', 0xFF, 'b'}, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomDataTest, NarrowAndWideGettersUseTheFirstBytesPaddedWithZeros) {
  TMP4AtomData d(nullptr, 0);
  d.Data.Assign(Bytes{0x12});
  // The payload is treated as zero-padded on the right, so 0x12 becomes 0x12 followed by a zero
  // byte, giving 0x1200.
  EXPECT_EQ(d.GetAsInteger16(), 0x1200);  // a single byte read as 16 bits
  d.Data.Assign(Bytes{0x00, 0x78});
  // The bytes 00 78 become 00 78 00 00.
  EXPECT_EQ(d.GetAsInteger32(), 0x00780000u);
  d.Data.Assign(U64(0x1122334455667788ull));
  EXPECT_EQ(d.GetAsInteger8(), 0x11);
  EXPECT_EQ(d.GetAsInteger32(), 0x11223344u);
  std::uint32_t low = 0;
  std::uint16_t high16 = 0;
  std::uint64_t value = 0;
  // From an 8-byte payload only the first six bytes count: the first two give high16 and the next
  // four give low.
  EXPECT_TRUE(d.GetAsInteger48(low, high16, value));
  EXPECT_EQ(high16, 0x1122);
  EXPECT_EQ(low, 0x33445566u);
  std::uint32_t high32 = 0;
  EXPECT_TRUE(d.GetAsInteger64(low, high32, value));
  EXPECT_EQ(value, 0x1122334455667788ull);
  EXPECT_EQ(high32, 0x11223344u);
  EXPECT_EQ(low, 0x55667788u);
  // With DataType 1 the integer getters refuse, and their outputs and results fall to 0.
  d.DataType = 1;
  EXPECT_FALSE(d.GetAsInteger64(low, high32, value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(d.GetAsInteger32(), 0u);
}

// Each setter is checked to reset DataType to 0, leave Data at position 0, and store exactly the
// byte count its width needs.
TEST(AtomDataTest, EverySetterReadsBackThroughTheGenericGetter) {
  TMP4AtomData d(nullptr, 0);
  const std::uint64_t big = (1ull << 47) + 12345;
  struct Step {
    std::function<bool()> set;
    std::uint64_t expected;
    std::size_t bytes;
  };
  const std::vector<Step> steps = {
      {[&] { return d.SetAsInteger8(200); }, 200, 1},
      {[&] { return d.SetAsInteger16(65000); }, 65000, 2},
      {[&] { return d.SetAsInteger32(4000000000u); }, 4000000000u, 4},
      {[&] { return d.SetAsInteger48(big); }, big, 6},
      {[&] { return d.SetAsInteger48(0x89ABCDEFu, 0x4567); }, 0x456789ABCDEFull, 6},
      {[&] { return d.SetAsInteger64(~0ull - 1); }, ~0ull - 1, 8},
      {[&] { return d.SetAsInteger64(0x89ABCDEFu, 0x01234567u); }, 0x0123456789ABCDEFull, 8},
      {[&] { return d.SetAsBool(true); }, 1, 1},
  };
  for (const Step& step : steps) {
    // Text first, so every setter has to replace a type-1 payload rather than find one already of
    // type 0.
    d.SetAsText("not an integer");
    ASSERT_TRUE(step.set());
    EXPECT_EQ(d.DataType, 0u);
    EXPECT_EQ(d.Data.Position(), 0);
    EXPECT_EQ(static_cast<std::size_t>(d.Data.Size()), step.bytes);
    std::uint64_t v = 0;
    EXPECT_TRUE(d.GetAsInteger(v));
    EXPECT_EQ(v, step.expected);
  }
  // After the final step, SetAsBool(true), the payload is the single byte 1.
  EXPECT_EQ(Bytes(d.Data.Bytes().begin(), d.Data.Bytes().end()), Bytes{1});
  d.SetAsInteger48((1ull << 32) + 5);
  // The 48-bit setter writes six big-endian bytes, so 2^32 + 5 is stored as 00 01 00 00 00 05.
  EXPECT_EQ(Bytes(d.Data.Bytes().begin(), d.Data.Bytes().end()), (Bytes{0, 1, 0, 0, 0, 5}));
}

// CRLF-separated parts are taken two at a time as name and value: a, b, c, d become a=b and c=d.
TEST(AtomDataTest, ListsAreNameValuePairsEndedByCrLf) {
  TMP4AtomData d(nullptr, 0);
  d.DataType = 1;
  d.Data.Assign(Text("a\r\nb\r\nc\r\nd\r\n"));
  std::vector<std::string> list;
  EXPECT_TRUE(d.GetAsList(list));
  EXPECT_EQ(list, (std::vector<std::string>{"a=b", "c=d"}));

  d.Data.Assign(Text("k\rey\r\nva\rl"));  // a lone CR is dropped; the last part ends with the payload
  EXPECT_TRUE(d.GetAsList(list));
  EXPECT_EQ(list, (std::vector<std::string>{"key=val"}));

  const std::vector<std::string> entries{"Größe=1=2", "empty=", "noequals"};
  ASSERT_TRUE(d.SetAsList(entries));
  EXPECT_TRUE(d.GetAsList(list));
  // Only the first '=' separates name from value, so "Größe=1=2" survives whole; an entry without
  // '=' gets an empty value and returns as "noequals=".
  EXPECT_EQ(list, (std::vector<std::string>{"Größe=1=2", "empty=", "noequals="}));

  d.DataType = 0;
  // A non-text DataType makes GetAsList fail and empty the output list.
  EXPECT_FALSE(d.GetAsList(list));
  EXPECT_TRUE(list.empty());
}

TEST(AtomDataTest, ClearKeepsTheLocaleAndAssignCopiesEverything) {
  TMP4AtomData source(nullptr, 0);
  source.SetAsText("x");
  source.Reserved = 0x12345678;
  TMP4AtomData copy(nullptr, 0);
  // Assign copies the payload bytes, so changing source afterwards does not reach copy.
  copy.Assign(&source);
  source.SetAsText("changed");
  EXPECT_EQ(copy.GetAsText(), "x");
  EXPECT_EQ(copy.Reserved, 0x12345678u);
  copy.Clear();
  EXPECT_EQ(copy.DataType, 0u);
  EXPECT_EQ(copy.Data.Size(), 0);
  // Clear resets DataType and Data but leaves Reserved as it was.
  EXPECT_EQ(copy.Reserved, 0x12345678u);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Data.Size(), 0);
}

TEST(AtomDataTest, InvalidUtf8ReachesTheCallerOnlyWhenAskedFor) {
  TMP4AtomData d(nullptr, 0);
  d.DataType = 1;
  // C3 starts a two-byte UTF-8 sequence, but 28 is not a continuation byte, so decoding fails.
  d.Data.Assign(Bytes{0xC3, 0x28});
  EXPECT_EQ(d.GetAsText(), "");
  // The process-wide flag turns the silent "" into a thrown TMP4TextDecodeError.
  PropagateTextDecodeErrors = true;
  EXPECT_THROW(d.GetAsText(), TMP4TextDecodeError);
  // Reset so that later tests see the default behaviour again.
  PropagateTextDecodeErrors = false;
}

// ---- Items ---------------------------------------------------------------------------------

TEST(AtomTest, DeletingAPayloadRenumbersTheRest) {
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("covr");
  for (const char* t : {"0", "1", "2"}) a->AddData()->SetAsText(t);
  // Indices run from 0 to 2, so 3 is out of range and nothing is removed.
  EXPECT_FALSE(a->DeleteData(3));
  EXPECT_TRUE(a->Datas[0]->Delete());
  ASSERT_EQ(a->Count(), 2u);
  // Removing the first payload renumbers the survivors to 0 and 1.
  EXPECT_EQ(a->Datas[0]->Index, 0);
  EXPECT_EQ(a->Datas[1]->Index, 1);
  EXPECT_EQ(a->Datas[0]->GetAsText(), "1");
  EXPECT_EQ(a->Datas[1]->GetAsText(), "2");
}

TEST(AtomTest, SettersChangeOnlyTheFirstPayload) {
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("©ART");
  // An item without payloads reads as "" and false.
  EXPECT_EQ(a->GetAsText(), "");
  EXPECT_FALSE(a->GetAsBool());
  a->SetAsText("one");
  a->AddData()->SetAsText("two");
  // Item-level setters write into Datas[0] only, replacing its text with a 16-bit integer.
  a->SetAsInteger16(7);
  ASSERT_EQ(a->Count(), 2u);
  EXPECT_EQ(a->GetAsText(), "7");
  EXPECT_EQ(a->Datas[1]->GetAsText(), "two");
}

TEST(AtomTest, CommonTextSetsNameMeanAndValueAndAssignCopiesThem) {
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("----");
  ASSERT_TRUE(a->SetAsCommonText("MOOD", "com.apple.iTunes", "calm"));
  a->Flags = 3;
  std::string name, mean;
  // GetAsCommonText returns the value and fills name and mean from the item's name and mean
  // children.
  EXPECT_EQ(a->GetAsCommonText(name, mean), "calm");
  EXPECT_EQ(name, "MOOD");
  EXPECT_EQ(mean, "com.apple.iTunes");
  // The name payload keeps four zero version and flag bytes before the text.
  EXPECT_EQ(Bytes(a->name.Data.Bytes().begin(), a->name.Data.Bytes().end()), Cat({U32(0), Text("MOOD")}));

  TMP4Atom* b = tag.AddAtom("xxxx");
  b->Assign(a);
  // Assign copies ID, children and payloads, so the serialised bytes match exactly.
  EXPECT_EQ(Serialised(*b), Serialised(*a));
  EXPECT_EQ(b->Flags, 3u);
  // Index() is the item's position in the tag: b is second until a is deleted.
  EXPECT_EQ(b->Index(), 1);
  a->Delete();
  EXPECT_EQ(b->Index(), 0);
  EXPECT_EQ(tag.Count(), 1);
}

// Whatever an item holds, writing it and reading the bytes back gives the same item.
TEST(AtomTest, WrittenItemsReadBackByteForByte) {
  TMP4Tag tag;
  TMP4Atom* a = tag.AddAtom("----");
  a->SetAsCommonText("iTunNORM", "com.apple.iTunes", " 0000 1111");
  TMP4AtomData* pic = a->AddData();
  pic->DataType = 13;
  pic->Reserved = 0x00000409;
  pic->Data.Assign(Bytes{0xFF, 0xD8, 0xFF, 0xE0});
  // Brings the item to three payloads: the freeform text, the 4-byte type-13 payload with its
  // locale word, and the empty one.
  a->AddData();  // empty payload of type 0

  TMemoryStream s;
  ASSERT_TRUE(a->Write(s));
  // Rewind so the reader starts at the item header just written.
  s.SetPosition(0);
  // A standalone atom with the tag as owner, filled by ReadAtom.
  TMP4Atom back(&tag);
  EXPECT_TRUE(tag.ReadAtom(s, back));
  // The header size read back equals the computed size, so the writer and the size calculation
  // agree.
  EXPECT_EQ(back.Size, a->CalculateAtomSize());
  EXPECT_EQ(back.ID, a->ID);
  EXPECT_EQ(Serialised(back), Serialised(*a));
  ASSERT_EQ(back.Count(), 3u);
  EXPECT_EQ(back.Datas[1]->Reserved, 0x00000409u);
  EXPECT_EQ(back.Datas[2]->Data.Size(), 0);
}

}  // namespace
}  // namespace zentova::mp4tag
