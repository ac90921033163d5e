// Module IDs, port URLs and path/text helpers under the test branding (prefix "TL").
#include "FakeBinding.h"
#include "GenTLCore.h"
#include "MiscUtils.h"

#include <gtest/gtest.h>

using namespace GenTLCore;

// Checks the helpers that build module identifiers and local URLs, split paths, dump bytes and cut
// text into tokens. The identifiers take their prefix from the global branding, so the suite
// installs FakeBranding before its first test.
class MiscUtils : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Install the test branding as the start-up would.
        SharedPointer<GenTLBranding> branding(new Fake::FakeBranding());
        InitBranding()->StartupConfigure(branding);
    }
};

TEST_F(MiscUtils, IdentifiersAndURLs)
{
    // The table must be built inside the test body: at namespace scope the identifiers would be
    // formed before the branding is installed.
    const std::pair<std::string, std::string> cases[] = {
        {BuildEventID(0), "TL_EVTerr"},
        {BuildEventID(5), "TL_EVTmod"},
        {BuildEventID(6), "TL_EVTunknown"},
        {BuildEventID(-1), "TL_EVTunknown"},
        {BuildStreamID("A", "B"), "TL_STMB_A"},
        {BuildBufferID("A", "B", 7), "TL_STMB_A_BUF7"},
        {BuildDeviceID("u", "vendor", "model"), "TL_DEV_u"},
        {BuildInterfaceID("eth0"), "TL_ITF_eth0"},
        {BuildRemoteID("u"), "TL_RMT_u"},
        {BuildSystemID(false), "TL_SYSTEM"},
        {BuildLocalURL("f.xml", std::string(255, 'x'), 0xF0000000), "local:f.xml;f0000000;ff"},
        {BuildLocalURL("f.xml", "", 0xF0000000), "local:f.xml;f0000000;0"},
        {FilenameFromPath("/a/b/c.cti"), "c.cti"},
        {FilenameFromPath("c.cti"), "c.cti"},
        {FilenameFromPath("/a/b/"), ""},
        {FilenameFromPath("a\\b\\c.cti"), "c.cti"},
        {DirectoryFromPath("/a/b/c.cti"), "/a/b"},
        {DirectoryFromPath("c.cti"), ""},
        {DirectoryFromPath("/c.cti"), ""},
        {StringFromArray("ab\0c", 4), "ab"},
        {StringFromArray("abc", 2), "ab"},
        {StringFromArray(nullptr, 4), ""},
        {DumpBufferContents(nullptr, 5), "{ null }"},
        {DumpBufferContents("\x01\xab\x00", 3), "{ 01 ab 00 }"},
        {DumpBufferContents("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10),
         "{ 00 01 02 03 04 05 06 07 ... }"},
        {DumpBufferContents("", 0), "{ }"},
    };
    // In a local URL the address and the content length are hexadecimal without a prefix, so 255
    // characters end in "ff". The ten-byte dump is cut after eight bytes.
    for (const auto& c : cases)
        EXPECT_EQ(c.first, c.second);
    // With true the system ID is a path that depends on where the binary lies, so it cannot stand
    // in the table.
    EXPECT_EQ(BuildSystemID(true), GetCtiPath());
    EXPECT_FALSE(GetCtiPath().empty());
    EXPECT_TRUE(IsLittleEndian());
}

TEST_F(MiscUtils, Tokenizer)
{
    // The old entry shows that the output vector is replaced and not appended to.
    std::vector<std::string> tokens = {"stale"};
    // Separators split this text into five pieces, three of them empty; only "a" and "b" are kept.
    TokenizeString(";a;;b;", ';', tokens);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b"}));
    TokenizeString("", ';', tokens);
    EXPECT_TRUE(tokens.empty());
}
