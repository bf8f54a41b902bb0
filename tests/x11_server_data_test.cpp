// What the X11 backend reads of the server's own data only after checking
// it against the bytes that came: the connection setup's lists and a
// property's value; and the server's or a library's text made one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/x11_setups.h"
#include "toolkit/errors.h"
#include "toolkit/x11/server_data.h"

namespace {

using namespace x11_setups;

struct SetupCase {
  // Becomes the test's suffix through the lambda in the instantiation, so it holds letters and
  // digits only and must be unique within its suite.
  const char* Name;
  std::vector<std::uint8_t> Setup;
  bool Fits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in its type's namespace; a
// failing case then prints its name instead of raw bytes.
void PrintTo(const SetupCase& c, std::ostream* out) { *out << c.Name; }

class LyingSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(LyingSetup, FitsOnlyWhereEveryCountedListLiesInsideTheBytesThatCame) {
  // A copy of its own, as long as the case says: whatever is read past its
  // end is a fault the sanitizer build sees.
  const std::vector<std::uint8_t> setup = GetParam().Setup;
  EXPECT_EQ(toolkit::SetupFits(setup), GetParam().Fits);
}

// Leaves the counts and the head's length field as they were, so a cut setup still claims 116
// bytes after its head.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Adds bytes that no count covers: 140 come where 124 are needed, and the setup must still fit.
std::vector<std::uint8_t> WithTail(std::vector<std::uint8_t> bytes) {
  bytes.insert(bytes.end(), 16, 0xAB);
  return bytes;
}

// In the honest bytes the fixed part ends at 40, the vendor at 44, the format at 52, the screen at
// 92, the depth at 100 and the visual at 124. So no visuals fit exactly in 100 bytes, two need
// 148, a 200-byte vendor ends at 240, and 20 formats end at 44 + 160 = 204. A second screen or
// depth would start at 124, where the bytes end.
INSTANTIATE_TEST_SUITE_P(
    Setups, LyingSetup,
    ::testing::Values(SetupCase{"Honest", HonestSetup(), true},
                      SetupCase{"HonestWithBytesToSpare", WithTail(HonestSetup()), true},
                      SetupCase{"NoVisualsAtAll", Cut(WithCount16(VisualCount, 0), 124 - 24), true},
                      SetupCase{"SixtyFiveThousandVisuals", WithCount16(VisualCount, 65535), false},
                      SetupCase{"TwoVisuals", WithCount16(VisualCount, 2), false},
                      SetupCase{"TwoDepths", WithCount8(DepthCount, 2), false},
                      SetupCase{"TwoScreens", WithCount8(ScreenCount, 2), false},
                      SetupCase{"ALongVendor", WithCount16(VendorLength, 200), false},
                      SetupCase{"ManyFormats", WithCount8(FormatCount, 20), false},
                      SetupCase{"CutInTheVisual", Cut(HonestSetup(), 120), false},
                      SetupCase{"CutInTheScreen", Cut(HonestSetup(), 60), false},
                      SetupCase{"ShorterThanItsFixedPart", Cut(HonestSetup(), 39), false},
                      SetupCase{"OnlyItsHead", Cut(HonestSetup(), 8), false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct PropertyCase {
  const char* Name;
  std::uint32_t ValueLength;
  std::uint8_t Format;
  std::uint32_t ReplyLength;  // in 4-byte units after the 32-byte head
  // The expected result; 0 stands both for an empty value and for one that claims more than its
  // reply holds.
  std::size_t Bytes;
};

void PrintTo(const PropertyCase& c, std::ostream* out) { *out << c.Name; }

class PropertyValue : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyValue, IsReadOnlyAsFarAsTheReplyHoldsIt) {
  const PropertyCase& c = GetParam();
  EXPECT_EQ(toolkit::PropertyBytes(c.ValueLength, c.Format, c.ReplyLength), c.Bytes);
}

// A value claims ValueLength * Format / 8 bytes and has ReplyLength * 4 to lie in: 10 in 12 gives
// 10, without the padding, and 13 in 12 gives 0. 0x40000001 words are 0x100000004 bytes, which
// 32-bit arithmetic would cut to 4, and 4 would fit the one-unit reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, PropertyValue,
    ::testing::Values(PropertyCase{"TextFillingItsReply", 12, 8, 3, 12}, PropertyCase{"TextPaddedInItsReply", 10, 8, 3, 10},
                      PropertyCase{"Words", 3, 32, 3, 12}, PropertyCase{"Empty", 0, 8, 0, 0},
                      PropertyCase{"TextLongerThanItsReply", 13, 8, 3, 0},
                      PropertyCase{"WordsLongerThanTheReply", 4, 32, 3, 0},
                      PropertyCase{"ACountThatOverflows32Bits", 0x40000001, 32, 1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TextCase {
  const char* Name;
  const char* Said;
  const char* Line;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.Name; }

class ServerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ServerText, BecomesOneLineOfPrintableText) {
  EXPECT_EQ(toolkit::OneLine(GetParam().Said), GetParam().Line);
}

// A leading escape byte vanishes because no space is begun on an empty line, and a closing bell
// because a pending space is written only before a further character.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServerText,
    ::testing::Values(
        TextCase{"XorgsRefusalWithItsLineEnd", "Authorization required, but no authorization protocol specified\n",
                 "Authorization required, but no authorization protocol specified"},
        TextCase{"LinesAndTabsInside", "two\n\nlines\tand\r\na tab", "two lines and a tab"},
        TextCase{"EscapesOfATerminal", "\x1b[2Jcleared\x07", "[2Jcleared"},
        TextCase{"SpacesAtTheEnds", "  padded  ", "padded"}, TextCase{"Nothing", "\n\n", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
