/*
 * Tests the pixel format table and its look-ups in three ways: against literal codes and texts,
 * against properties that must hold across entries, and against values rebuilt from the naming
 * rules. Several tests rely on the table layout: positions 0 to 282 are standard, 283 to 338
 * polarized and 339 is InvalidPixelFormat. Adding a format therefore means updating these bounds
 * together. The tests only read constant data, so they can run in any order or alone.
 */
#include "PfncFormat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kelva::pfnc::BitsPerPixel;
using kelva::pfnc::FindPixelFormat;
using kelva::pfnc::GetPixelFormatDescription;
using kelva::pfnc::GetPixelFormatName;
using kelva::pfnc::kPixelFormatCount;
using kelva::pfnc::kPixelFormats;
using kelva::pfnc::PixelFormatInfo;
using kelva::pfnc::ToCode;

// The enum has a fixed underlying type, so every 32-bit value converts with a defined result,
// including codes that no enumerator names.
PfncFormat FromCode(std::uint32_t code) { return static_cast<PfncFormat>(code); }

// The degree sign as its two UTF-8 bytes, written as escapes so that the expected texts don't
// depend on the encoding of the source file.
const std::string kDegree = "\xC2\xB0";

// An expected pair typed out by hand. It repeats the number instead of using the enumerator,
// because a comparison with the enumerator would follow a wrong code in the table.
struct NamedCode {
  const char* name;
  std::uint32_t code;
};

// Codes that cameras, the virtual camera and the image conversions rely on, and the kit's polarized
// format families; a slip in any of them breaks the wire format or an image conversion.
const NamedCode kKnownCodes[] = {
    {"Mono8", 0x01080001},           {"Mono10", 0x01100003},          {"Mono10p", 0x010A0046},
    {"Mono10Packed", 0x010C0004},    {"Mono12", 0x01100005},          {"Mono12p", 0x010C0047},
    {"Mono12Packed", 0x010C0006},    {"Mono16", 0x01100007},          {"BayerGR8", 0x01080008},
    {"BayerRG8", 0x01080009},        {"BayerGB8", 0x0108000A},        {"BayerBG8", 0x0108000B},
    {"BayerRG10", 0x0110000D},       {"BayerRG12", 0x01100011},       {"BayerRG10p", 0x010A0058},
    {"BayerRG12p", 0x010C0059},      {"BayerRG10Packed", 0x010C0027}, {"BayerRG12Packed", 0x010C002B},
    {"RGB8", 0x02180014},            {"BGR8", 0x02180015},            {"RGBa8", 0x02200016},
    {"BGRa8", 0x02200017},           {"RGB10", 0x02300018},           {"RGB12", 0x0230001A},
    {"YUV422_8_UYVY", 0x0210001F},   {"InvalidPixelFormat", 0},
    {"Polarized00Mono8", 0x81080000},       {"Polarized11Mono8", 0x81080003},
    {"Polarized00Mono10p", 0x810A0004},     {"Polarized00Mono10Packed", 0x810C0008},
    {"Polarized00Mono12p", 0x810C000C},     {"Polarized00Mono12Packed", 0x810C0010},
    {"Polarized00BayerRG8", 0x81080014},    {"Polarized01BayerGR8", 0x81080015},
    {"Polarized11BayerBG8", 0x81080017},    {"Polarized00BayerRG10p", 0x810A0018},
    {"Polarized00BayerRG10Packed", 0x810C001C}, {"Polarized00BayerRG12p", 0x810C0020},
    {"Polarized00BayerRG12Packed", 0x810C0024}, {"Polarized00Mono10", 0x81100028},
    {"Polarized11Mono10", 0x8110002B},      {"Polarized00Mono12", 0x8110002C},
    {"Polarized11Mono12", 0x8110002F},      {"Polarized00BayerRG10", 0x81100030},
    {"Polarized10BayerGB10", 0x81100032},   {"Polarized11BayerBG10", 0x81100033},
    {"Polarized00BayerRG12", 0x81100034},   {"Polarized11BayerBG12", 0x81100037},
    // 64-bit floating-point 3D coordinates and data.
    {"Coord3D_A64f", 0x01400126},           {"Coord3D_B64f", 0x01400127},
    {"Coord3D_C64f", 0x01400128},           {"Coord3D_ABC64f", 0x02C00129},
    {"Coord3D_ABC64f_Planar", 0x02C0012A},  {"Coord3D_AC64f", 0x0280012B},
    {"Coord3D_AC64f_Planar", 0x0280012C},   {"Data8", 0x01080116},
    {"Data32f", 0x0120011C},                {"Data64", 0x0140011D},
    {"Data64s", 0x0140011E},                {"Data64f", 0x0140011F},
};

// Checks each pair in both directions: the name must give the literal code, and the literal code
// must give the name back.
TEST(PfncTable, KnownCodesMatchTheirNames) {
  for (const NamedCode& known : kKnownCodes) {
    SCOPED_TRACE(known.name);
    PfncFormat format{};
    // The assertion ends the whole test at the first missing name, since the code comparison below
    // would otherwise look at the zero-initialised format.
    ASSERT_TRUE(FindPixelFormat(known.name, format));
    EXPECT_EQ(ToCode(format), known.code);
    const char* name = GetPixelFormatName(FromCode(known.code));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, known.name);
  }
  // The same code in decimal: 0x01080001 is 16777216 + 524288 + 1 = 17301505.
  EXPECT_EQ(ToCode(PfncFormat::Mono8), 17301505u);
  EXPECT_EQ(ToCode(PfncFormat::InvalidPixelFormat), 0u);
}

// The bindings hand codes over as signed 32-bit numbers; polarized codes come out negative.
TEST(PfncTable, PolarizedCodesReadAsSigned32Bit) {
  // Reading bit 31 as the sign subtracts 2^32: 0x81080000 is 2164785152, and 2164785152 -
  // 4294967296 = -2130182144.
  EXPECT_EQ(static_cast<std::int32_t>(ToCode(PfncFormat::Polarized00Mono8)), -2130182144);
  EXPECT_EQ(static_cast<std::int32_t>(ToCode(PfncFormat::Polarized11BayerBG12)), -2129657801);
  EXPECT_EQ(static_cast<std::int32_t>(ToCode(PfncFormat::Polarized00Mono10p)), -2130051068);
}

TEST(PfncTable, HoldsStandardPolarizedAndInvalidInOrder) {
  // 283 standard + 56 polarized + 1 invalid entry. This must be an assertion, because the checks
  // at the end read positions 282 and 339 directly and would run past a shorter table.
  ASSERT_EQ(kPixelFormatCount, 340u);
  std::size_t standard = 0, polarized = 0;
  for (std::size_t i = 0; i < kPixelFormatCount; ++i) {
    const std::uint32_t code = ToCode(kPixelFormats[i].format);
    if (i < 283) {
      EXPECT_EQ(code & 0x80000000u, 0u) << kPixelFormats[i].name;
      // Code 0 belongs to InvalidPixelFormat, so no standard format may use it.
      EXPECT_NE(code, 0u) << kPixelFormats[i].name;
      ++standard;
    } else if (i < 339) {
      EXPECT_NE(code & 0x80000000u, 0u) << kPixelFormats[i].name;
      ++polarized;
    }
  }
  EXPECT_EQ(standard, 283u);
  EXPECT_EQ(polarized, 56u);
  // The first and last standard names pin the borders, so an entry that slips across one shows up
  // here.
  EXPECT_STREQ(kPixelFormats[0].name, "Mono1p");
  EXPECT_STREQ(kPixelFormats[282].name, "RGB12V1Packed");
  EXPECT_EQ(kPixelFormats[339].format, PfncFormat::InvalidPixelFormat);
}

TEST(PfncTable, NamesAndCodesAreUnique) {
  std::map<std::uint32_t, std::string> byCode;
  std::set<std::string> names;
  for (const PixelFormatInfo& info : kPixelFormats) {
    // emplace keeps the existing entry when the code is already there and returns an iterator to
    // it, which lets the message name both formats of a clash.
    auto [it, fresh] = byCode.emplace(ToCode(info.format), info.name);
    EXPECT_TRUE(fresh) << info.name << " repeats the code of " << it->second;
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
  }
}

// In the PFNC every format has an id (bits 0-15) of its own; only the *_Deprecated formats share
// theirs with the corrected format that replaced them. A mistyped code usually breaks this.
TEST(PfncTable, StandardFormatIdsAreUniqueAndKindByteIsMonoOrColour) {
  std::map<std::uint32_t, std::string> byId;
  for (std::size_t i = 0; i < 283; ++i) {
    const PixelFormatInfo& info = kPixelFormats[i];
    const std::uint32_t code = ToCode(info.format);
    // The top byte: 0x01080001 (Mono8) gives 0x01 and 0x02180014 (RGB8) gives 0x02. A custom code
    // such as 0x81080000 would give 0x81 and fail.
    const std::uint32_t kind = code >> 24;
    EXPECT_TRUE(kind == 0x01 || kind == 0x02) << info.name;
    const std::string name = info.name;
    const std::string suffix = "_Deprecated";
    // The size comparison comes first because the subtraction is unsigned and would wrap round for
    // a name shorter than the suffix.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // Skipped only after the kind check, so deprecated formats still have their top byte tested.
      // Their ids are compared with their twins further down.
      continue;
    }
    auto [it, fresh] = byId.emplace(code & 0xFFFFu, name);
    EXPECT_TRUE(fresh) << name << " repeats the id of " << it->second;
  }
  // Each deprecated format shares its id with its corrected twin but not its size field.
  const std::pair<PfncFormat, PfncFormat> deprecated[] = {
      {PfncFormat::R10_Deprecated, PfncFormat::R10}, {PfncFormat::R12_Deprecated, PfncFormat::R12},
      {PfncFormat::G10_Deprecated, PfncFormat::G10}, {PfncFormat::G12_Deprecated, PfncFormat::G12},
      {PfncFormat::B10_Deprecated, PfncFormat::B10}, {PfncFormat::B12_Deprecated, PfncFormat::B12}};
  for (const auto& [old, fixed] : deprecated) {
    SCOPED_TRACE(GetPixelFormatName(old));
    EXPECT_EQ(ToCode(old) & 0xFFFFu, ToCode(fixed) & 0xFFFFu);
    // The 10-bit and 12-bit twins are stored unpacked in 16 bits, while the size field of the
    // deprecated code must be smaller.
    EXPECT_EQ(BitsPerPixel(fixed), 16u);
    EXPECT_LT(BitsPerPixel(old), 16u);
  }
}

// Runs every look-up on every entry, so a new format is covered as soon as it is in the list,
// without a change here.
TEST(PfncTable, EveryEntryRoundTripsBetweenNameAndCode) {
  for (const PixelFormatInfo& info : kPixelFormats) {
    SCOPED_TRACE(info.name);
    // Starts from a real format, so a look-up that reports success without writing its result
    // fails for every entry except Mono16.
    PfncFormat found = PfncFormat::Mono16;
    ASSERT_TRUE(FindPixelFormat(info.name, found));
    EXPECT_EQ(found, info.format);
    EXPECT_STREQ(GetPixelFormatName(info.format), info.name);
    EXPECT_STREQ(GetPixelFormatDescription(info.format), info.description);
    EXPECT_TRUE(kelva::pfnc::IsKnownPixelFormat(info.format));
    // Compares addresses, not contents: callers get a pointer into the table itself. This works
    // across source files because kPixelFormats is an inline variable and so has a single address
    // in the program.
    EXPECT_EQ(kelva::pfnc::FindPixelFormatInfo(info.format), &info);
  }
}

// Covers near misses that a looser comparison would accept: other case, extra spaces, a shorter or
// longer name, a prefix, and polarized names whose digits and colour pair don't belong together.
// The placeholder for unknown codes must not resolve either.
TEST(PfncTable, UnknownNamesAndCodesAreRejected) {
  for (const char* name : {"", "mono8", "MONO8", "Mono8 ", " Mono8", "Mono", "Mono80", "PfncFormat_Mono8",
                           "Polarized00BayerGR8", "Polarized20Mono8", "Mono10_Deprecated",
                           "UnknownPixelFormat"}) {
    SCOPED_TRACE(name);
    // Set afresh for every name, so that a write by one failed look-up can't affect the check of
    // the next.
    PfncFormat format = PfncFormat::Mono16;
    EXPECT_FALSE(FindPixelFormat(name, format));
    EXPECT_EQ(format, PfncFormat::Mono16) << "a failed look-up must leave the output alone";
  }
  // A name with an embedded NUL must not match the part before it.
  PfncFormat format = PfncFormat::Mono16;
  // The explicit length 7 keeps the NUL and the "x" in the key. Built from the plain literal, the
  // view would end at the NUL and match "Mono8".
  EXPECT_FALSE(FindPixelFormat(std::string_view("Mono8\0x", 7), format));

  // Mixes arbitrary values with near misses. 0x01080000 is Mono8 with id 0, 0x81080038 has index
  // 56, one past the last polarized index 55 (0x37), and 0x80000000 has nothing but the custom
  // bit.
  for (std::uint32_t code : {1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x12345678u, 0x01080000u, 0x81080038u, 0x81100038u,
                             0x80000000u, 0x81090000u}) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(GetPixelFormatName(FromCode(code)), "UnknownPixelFormat");
    EXPECT_FALSE(kelva::pfnc::IsKnownPixelFormat(FromCode(code)));
    EXPECT_STREQ(GetPixelFormatDescription(FromCode(code)), "Unknown pixel format value");
  }
}

TEST(PfncTable, BitsPerPixelIsTheSizeField) {
  // Pairs formats whose names suggest the same size but whose storage differs: Mono10 takes 16
  // bits, Mono10p 10 and Mono10Packed 12. Coord3D_ABC64f has the size byte 0xC0, which is 192 = 3
  // x 64.
  const std::pair<PfncFormat, unsigned> cases[] = {
      {PfncFormat::Mono1p, 1},           {PfncFormat::Mono8, 8},          {PfncFormat::Mono10, 16},
      {PfncFormat::Mono10p, 10},         {PfncFormat::Mono10Packed, 12},  {PfncFormat::Mono12p, 12},
      {PfncFormat::Mono14p, 14},         {PfncFormat::Mono32, 32},        {PfncFormat::RGB8, 24},
      {PfncFormat::RGBa8, 32},           {PfncFormat::RGB10p32, 32},      {PfncFormat::RGB565p, 16},
      {PfncFormat::RGB12p, 36},          {PfncFormat::YCbCr411_8, 12},    {PfncFormat::YCbCr422_10p, 20},
      {PfncFormat::Coord3D_ABC32f, 96},  {PfncFormat::Coord3D_ABC64f, 192}, {PfncFormat::Data64f, 64},
      {PfncFormat::Polarized00Mono8, 8}, {PfncFormat::Polarized11BayerBG10p, 10},
      {PfncFormat::Polarized10Mono12Packed, 12}, {PfncFormat::Polarized01BayerGR12, 16},
      {PfncFormat::InvalidPixelFormat, 0}};
  for (const auto& [format, bits] : cases) {
    EXPECT_EQ(BitsPerPixel(format), bits) << GetPixelFormatName(format);
  }
  // The rule holds for codes outside the table too.
  EXPECT_EQ(BitsPerPixel(FromCode(0x12345678u)), 0x34u);
}

// Derives the bits per pixel of the simple PFNC families from the name alone: "…Np" is N packed
// bits, 10/12/14 without "p" are unpacked into 16, everything else is N; multiplied by the
// number of components. Checks every hand-written size field against the naming rule.
TEST(PfncTable, SizeFieldAgreesWithTheName) {
  // A name prefix and the number of components that one pixel of such a format stores.
  struct Family {
    const char* prefix;
    unsigned components;
  };
  // Longer prefixes first so "RGBa" wins over "RGB" and "Coord3D_ABC" over "Coord3D_A".
  const Family families[] = {{"Coord3D_ABC", 3}, {"Coord3D_AC", 2}, {"Coord3D_A", 1}, {"Coord3D_B", 1},
                             {"Coord3D_C", 1},   {"BiColorBGRG", 2}, {"BiColorRGBG", 2}, {"Confidence", 1},
                             {"RGBa", 4},        {"BGRa", 4},        {"RGB", 3},         {"BGR", 3},
                             {"Mono", 1},        {"BayerBG", 1},     {"BayerGB", 1},     {"BayerGR", 1},
                             {"BayerRG", 1},     {"SCF1WBWG", 1},    {"SCF1WGWB", 1},    {"SCF1WGWR", 1},
                             {"SCF1WRWG", 1},    {"Data", 1},        {"R", 1},           {"G", 1},
                             {"B", 1}};
  // Counts the formats that really reach the general comparison, because the loop skips names it
  // has no rule for.
  std::size_t checked = 0;
  for (std::size_t i = 0; i < 283; ++i) {
    const std::string name = kPixelFormats[i].name;
    const Family* family = nullptr;
    for (const Family& f : families) {
      const std::string prefix = f.prefix;
      // A digit must follow the prefix directly, so "R" takes R10 but not RGB8. The size check
      // guards the index, and the cast is needed because isdigit is undefined for negative char
      // values.
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
          std::isdigit(static_cast<unsigned char>(name[prefix.size()]))) {
        family = &f;
        break;
      }
    }
    // Names outside the listed families, such as YCbCr8 or YUV422_8_UYVY, are left out because
    // subsampling makes their size depend on more than depth and components.
    if (!family) continue;
    std::string rest = name.substr(std::string(family->prefix).size());
    // Planar storage changes where the components lie, not how many bits they take, so the suffix
    // is dropped. Coord3D_ABC32f_Planar leaves "32f", then depth 32 and tail "f", and is expected
    // to have 32 x 3 = 96 bits.
    if (rest.size() > 7 && rest.compare(rest.size() - 7, 7, "_Planar") == 0) rest.resize(rest.size() - 7);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    // stoul throws on an empty string, but the prefix match above guarantees at least one digit
    // here.
    const unsigned depth = static_cast<unsigned>(std::stoul(rest.substr(0, digits)));
    const std::string tail = rest.substr(digits);
    unsigned bits = 0;
    // Has to come before the tail check: the tail is "p", so the general rule would expect 565
    // bits for each of three components.
    if (depth == 565) {
      bits = 16;  // RGB565p, BGR565p: 5 + 6 + 5 bits for the whole pixel
      EXPECT_EQ(BitsPerPixel(kPixelFormats[i].format), bits) << name;
      continue;
    }
    // Packed components have no padding: RGB12p gives 12 x 3 = 36 bits.
    if (tail == "p") {
      bits = depth;
    } else if (tail.empty() || tail == "s" || tail == "f") {
      // Unpacked 10, 12 and 14-bit samples fill a 16-bit word each, so RGB10 is expected to have
      // 16 x 3 = 48 bits, the 0x30 in its code.
      bits = (depth == 10 || depth == 12 || depth == 14) ? 16 : depth;
      if (depth == 1) bits = 8;  // Confidence1: one bit unpacked into a byte
    } else {
      continue;  // RGB10p32, RGB565p, *Packed, *_Deprecated: sizes of their own
    }
    EXPECT_EQ(BitsPerPixel(kPixelFormats[i].format), bits * family->components) << name;
    ++checked;
  }
  // Keeps the test from passing with hardly any comparisons, for example if the prefixes stopped
  // matching and nearly every format were skipped.
  EXPECT_GT(checked, 150u);
}

// The polarized formats, rebuilt from their family list: codes, names, size fields and texts.
TEST(PfncTable, PolarizedFormatsFollowTheFamilyRule) {
  // Four consecutive table entries, one per polarizer pattern, that share the sample format, the
  // size and the start of the description.
  struct PolarFamily {
    const char* base;  // name after the pattern digits (Bayer families: after the colour pair)
    bool bayer;
    std::uint32_t firstCode;
    unsigned bits;
    const char* text;
  };
  const PolarFamily families[] = {
      {"Mono8", false, 0x81080000, 8, "Polarized mono 8 bit"},
      {"Mono10p", false, 0x810A0004, 10, "Polarized mono 10p bit"},
      {"Mono10Packed", false, 0x810C0008, 12, "Polarized mono 10 bit packed"},
      {"Mono12p", false, 0x810C000C, 12, "Polarized mono 12p bit"},
      {"Mono12Packed", false, 0x810C0010, 12, "Polarized mono 12 bit packed"},
      {"8", true, 0x81080014, 8, "Polarized color 8 bit raw "},
      {"10p", true, 0x810A0018, 10, "Polarized color 10p bit raw "},
      {"10Packed", true, 0x810C001C, 12, "Polarized color 10 bit packed raw "},
      {"12p", true, 0x810C0020, 12, "Polarized color 12p bit raw "},
      {"12Packed", true, 0x810C0024, 12, "Polarized color 12 bit packed raw "},
      {"Mono10", false, 0x81100028, 16, "Kelva custom format, Polarized mono 10 bit"},
      {"Mono12", false, 0x8110002C, 16, "Kelva custom format, Polarized mono 12 bit"},
      {"10", true, 0x81100030, 16, "Kelva custom format, Polarized color 10 bit raw "},
      {"12", true, 0x81100034, 16, "Kelva custom format, Polarized color 12 bit raw "},
  };
  // Indexed by the same variant as the colour pairs and pattern texts, so the order of all three
  // lists must stay in step: variant 1 is "01" with "GR".
  const char* patterns[] = {"00", "01", "10", "11"};
  const char* pairs[] = {"RG", "GR", "GB", "BG"};
  const std::string d = kDegree;
  // Variant 1 swaps the angles within each half of variant 0, variant 2 swaps the two halves, and
  // variant 3 does both, which reverses the list.
  const std::string patternTexts[] = {"90" + d + " 45" + d + " 135" + d + " 0" + d,
                                      "45" + d + " 90" + d + " 0" + d + " 135" + d,
                                      "135" + d + " 0" + d + " 90" + d + " 45" + d,
                                      "0" + d + " 135" + d + " 45" + d + " 90" + d};

  // The first position after the standard formats.
  std::size_t position = 283;
  // Runs on through all families without a reset, because the low 16 bits number the polarized
  // formats as a whole. The families must therefore be listed in table order.
  std::uint32_t index = 0;
  for (const PolarFamily& family : families) {
    for (int variant = 0; variant < 4; ++variant, ++position, ++index) {
      const std::string name = std::string("Polarized") + patterns[variant] +
                               (family.bayer ? std::string("Bayer") + pairs[variant] : std::string()) +
                               family.base;
      SCOPED_TRACE(name);
      // For family "10p" and variant 2 this is 0x810A0018 + 2 = 0x810A001A, named
      // Polarized10BayerGB10p. The running index is then 6 x 4 + 2 = 26, or 0x1A, so both ways of
      // building the code agree.
      const std::uint32_t code = family.firstCode + static_cast<std::uint32_t>(variant);
      // Bit 31 set, bits 16-23 the bits per pixel, bits 0-15 the running index.
      EXPECT_EQ(code, 0x80000000u | 0x01000000u | (family.bits << 16) | index);
      // Stops before the table is read out of range if it is shorter than the family list
      // requires.
      ASSERT_LT(position, kPixelFormatCount);
      const PixelFormatInfo& info = kPixelFormats[position];
      EXPECT_STREQ(info.name, name.c_str());
      EXPECT_EQ(ToCode(info.format), code);
      EXPECT_EQ(BitsPerPixel(info.format), family.bits);
      EXPECT_TRUE(kelva::pfnc::IsCustomFormat(info.format));
      // The Bayer family texts end in a space so that the colour pair can follow directly, as in
      // "raw GR - ".
      const std::string text = std::string(family.text) + (family.bayer ? pairs[variant] : "") + " - " +
                               patternTexts[variant] + " pattern";
      EXPECT_EQ(std::string(info.description), text);
    }
  }
  // 14 families of 4 variants. The position then stands at 339, so exactly the invalid entry is
  // left over.
  EXPECT_EQ(index, 56u);
  EXPECT_EQ(position, 339u);
}

TEST(PfncTable, DescriptionsOfTellingFormats) {
  // Literal texts for formats whose wording has no simple rule. Descriptions are not unique, as
  // Mono10p and Mono10Packed share one, so they can't serve as keys.
  const std::pair<PfncFormat, const char*> cases[] = {
      {PfncFormat::Mono8, "Monochrome 8-bit"},
      {PfncFormat::Mono8s, "Monochrome 8-bit signed"},
      {PfncFormat::Mono10, "Monochrome 10-bit unpacked"},
      {PfncFormat::Mono10p, "Monochrome 10-bit packed"},
      {PfncFormat::Mono10Packed, "Monochrome 10-bit packed"},
      {PfncFormat::Mono14, "Monochrome 14-bit unpacked"},
      {PfncFormat::BayerRG10, "Bayer Red-Green 10-bit unpacked"},
      {PfncFormat::BayerBG14, "Bayer Blue-Green 14-bit"},
      {PfncFormat::RGB8, "Red-Green-Blue 8-bit"},
      {PfncFormat::RGBa8, "Red-Green-Blue-alpha 8-bit"},
      {PfncFormat::BGR12p, "Blue-Green-Red 12-bit packed"},
      {PfncFormat::RGB10p32, "Red-Green-Blue 10-bit packed into 32-bit"},
      {PfncFormat::RGB565p, "Red-Green-Blue 5/6/5-bit packed"},
      {PfncFormat::RGB10V1Packed, "Red-Green-Blue 10-bit packed - variant 1"},
      {PfncFormat::R10, "Red 10-bit"},
      {PfncFormat::R10_Deprecated, "Deprecated because size field is wrong"},
      {PfncFormat::R12_Deprecated, "Deprecated because size field is wrong"},
      {PfncFormat::G10_Deprecated, "Deprecated because size field is wrong"},
      {PfncFormat::B12_Deprecated, "Deprecated because size field is wrong"},
      {PfncFormat::Coord3D_AC10p, "3D coordinate A-C 10-bit packed"},
      {PfncFormat::Coord3D_ABC32f_Planar, "3D coordinate A-B-C 32-bit floating point planar"},
      {PfncFormat::Confidence1, "Confidence 1-bit unpacked"},
      {PfncFormat::Confidence1p, "Confidence 1-bit packed"},
      {PfncFormat::BiColorRGBG10, "Bi-color Red/Green - Blue/Green 10-bit unpacked"},
      {PfncFormat::Data32f, "Data 32-bit floating point"},
      {PfncFormat::SCF1WBWG16, "Sparse Color Filter #1 White-Blue-White-Green 16-bit unpacked"},
      {PfncFormat::SCF1WGWB16, "Sparse Color Filter #1 White-Green-White-Blue 16-bit"},
      {PfncFormat::YCbCr8, "YCbCr 4:4:4 8-bit"},
      {PfncFormat::YCbCr8_CbYCr, "YCbCr 4:4:4 8-bit"},
      {PfncFormat::YCbCr420_8_YY_CbCr_Semiplanar, "YCbCr 4:2:0 8-bit YY/CbCr Semiplanar"},
      {PfncFormat::YCbCr601_422_10p_CbYCrY, "YCbCr 4:2:2 10-bit packed BT.601"},
      {PfncFormat::YCbCr2020_411_8_CbYYCrYY, "YCbCr 4:1:1 8-bit BT.2020"},
      {PfncFormat::YUV422_8_UYVY, "YUV 4:2:2 8-bit"},
      {PfncFormat::InvalidPixelFormat, "Invalid pixel format value"},
  };
  for (const auto& [format, text] : cases) {
    EXPECT_STREQ(GetPixelFormatDescription(format), text) << GetPixelFormatName(format);
  }

  const std::string d = kDegree;
  // Spells out one description for each of the four patterns, independently of the family rule, so
  // an error in that rule's own pieces would still be noticed.
  EXPECT_EQ(std::string(GetPixelFormatDescription(PfncFormat::Polarized00Mono8)),
            "Polarized mono 8 bit - 90" + d + " 45" + d + " 135" + d + " 0" + d + " pattern");
  // 46 characters, each degree sign two bytes of UTF-8.
  EXPECT_EQ(std::string(GetPixelFormatDescription(PfncFormat::Polarized00Mono8)).size(), 46u + 4u);
  EXPECT_EQ(std::string(GetPixelFormatDescription(PfncFormat::Polarized01BayerGR8)),
            "Polarized color 8 bit raw GR - 45" + d + " 90" + d + " 0" + d + " 135" + d + " pattern");
  EXPECT_EQ(std::string(GetPixelFormatDescription(PfncFormat::Polarized10BayerGB10)),
            "Kelva custom format, Polarized color 10 bit raw GB - 135" + d + " 0" + d + " 90" + d + " 45" + d +
                " pattern");
  EXPECT_EQ(std::string(GetPixelFormatDescription(PfncFormat::Polarized11BayerBG12)),
            "Kelva custom format, Polarized color 12 bit raw BG - 0" + d + " 135" + d + " 45" + d + " 90" + d +
                " pattern");
}

// Every description is printable: ASCII, or the degree sign of the polarized patterns.
TEST(PfncTable, DescriptionsArePlainText) {
  for (const PixelFormatInfo& info : kPixelFormats) {
    const std::string text = info.description;
    // An empty text would pass the byte loop without a single check, so it is refused first.
    ASSERT_FALSE(text.empty()) << info.name;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Where char is signed, the byte 0xC2 would be negative and never equal the constant below.
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // The bound is tested before the next byte is read. A 0xC2 without 0xB0 after it goes on to
      // the range check and fails there.
      if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) {
        // Steps over the second byte of the degree sign; the loop's own increment then moves to
        // the next character.
        ++i;
        continue;
      }
      // The range runs from space to "~", so control characters such as tab and newline fail, and
      // so does DEL (0x7F).
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << info.name << " byte " << i;
    }
  }
}

}  // namespace
