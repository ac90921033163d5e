/*
 * Checks the strings, string vectors and exceptions that the rest of the GenICam code builds on.
 * The string tests cover length, comparison and conversion to and from standard strings. The
 * exception tests throw through the macros, which format the text and record the place of the
 * throw, or call a constructor directly to choose the source path themselves. They then read the
 * parts back through the getters and the combined text through what().
 */
#include <GCBase/GCBase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

using namespace GENICAM_NAMESPACE;

TEST(GcString, HoldsZeroBytesAndKeepsItsLength)
{
    // There is no terminator after 'b', so the string must take its length from the second
    // argument and not search for a zero.
    const char raw[] = {'a', '\0', 'b'};
    gcstring s(raw, sizeof raw);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(std::string(s.c_str(), s.size()), std::string(raw, 3));
    gcstring copy = s;
    EXPECT_EQ(copy, s);
    // "a" is what would remain if the copy or the comparison stopped at the embedded zero.
    EXPECT_NE(copy, gcstring("a"));
}

TEST(GcString, SearchesAndCompares)
{
    gcstring s("ChunkDataControl");
    EXPECT_EQ(s.find("Data"), 5u);
    EXPECT_EQ(s.find("absent"), gcstring::npos);
    EXPECT_TRUE(s == "ChunkDataControl");
    EXPECT_TRUE(gcstring("a") < gcstring("b"));
    EXPECT_EQ((s + "X").size(), s.size() + 1);
    std::string copied = s;  // converts to the standard string and to a C string
    const char* text = s;
    EXPECT_EQ(copied, text);
    // A null C string is accepted and becomes an empty string.
    gcstring fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.empty());
}

TEST(GcStringVector, AtRaisesStandardOutOfRange)
{
    gcstring_vector v;
    v.push_back("one");
    EXPECT_EQ(v.at(0), "one");
    // The standard exception is expected here, not the GenICam OutOfRangeException.
    EXPECT_THROW(v.at(1), std::out_of_range);
}

TEST(Exceptions, WhatCarriesDescriptionFileAndLine)
{
    try
    {
        throw RUNTIME_EXCEPTION("value %d too large", 42);
    }
    catch (const GenericException& e)
    {
        std::string what = e.what();
        EXPECT_STREQ(e.GetDescription(), "value 42 too large");
        EXPECT_NE(what.find("value 42 too large"), std::string::npos);
        EXPECT_NE(what.find("GCBaseTest.cpp"), std::string::npos);
        // The line is taken from the exception itself, so edits higher up do not break the check.
        EXPECT_NE(what.find(std::to_string(e.GetSourceLine())), std::string::npos);
        EXPECT_NE(what.find("RuntimeException"), std::string::npos);
        EXPECT_GT(e.GetSourceLine(), 0u);
    }
}

// A message names the source file, never the directories it was built in.
TEST(Exceptions, TheSourceIsTheFileNameWithoutItsDirectories)
{
    try
    {
        throw RUNTIME_EXCEPTION("x");
    }
    catch (const GenericException& e)
    {
        EXPECT_STREQ("GCBaseTest.cpp", e.GetSourceFileName());
        EXPECT_NE(nullptr, std::strstr(e.what(), "(file 'GCBaseTest.cpp', line ")) << e.what();
    }
    // Absolute and relative paths both shrink to the part after the last slash, a bare name stays
    // whole, and a null pointer counts as an empty name.
    const struct
    {
        const char* given;
        const char* kept;
    } cases[] = {{"/build/tree/source/TLWrapper.cpp", "TLWrapper.cpp"},
                 {"../../kelva-api/Device.cpp", "Device.cpp"},
                 {"DefectDetection", "DefectDetection"},
                 {"", ""},
                 {nullptr, ""}};
    for (const auto& c : cases)
    {
        // Calls the constructor because the macro would always pass this file's own path.
        const InvalidArgumentException e("d", c.given, 7);
        EXPECT_STREQ(c.kept, e.GetSourceFileName());
        EXPECT_EQ(std::string("d : InvalidArgumentException thrown (file '") + c.kept + "', line 7)",
                  e.what());
    }
}

TEST(Exceptions, KindsAreDistinguishableAndCopiesKeepEverything)
{
    struct Case
    {
        std::function<void()> raise;
        const char* kind;
    };
    const Case cases[] = {
        {[] { throw BAD_ALLOC_EXCEPTION("x"); }, "BadAllocException"},
        {[] { throw INVALID_ARGUMENT_EXCEPTION("x"); }, "InvalidArgumentException"},
        {[] { throw OUT_OF_RANGE_EXCEPTION("x"); }, "OutOfRangeException"},
        {[] { throw PROPERTY_EXCEPTION("x"); }, "PropertyException"},
        {[] { throw RUNTIME_EXCEPTION("x"); }, "RuntimeException"},
        {[] { throw LOGICAL_ERROR_EXCEPTION("x"); }, "LogicalErrorException"},
        {[] { throw ACCESS_EXCEPTION("x"); }, "AccessException"},
        {[] { throw TIMEOUT_EXCEPTION("x"); }, "TimeoutException"},
        {[] { throw DYNAMICCAST_EXCEPTION("x"); }, "DynamicCastException"},
    };
    for (const Case& c : cases)
    {
        try
        {
            c.raise();
            FAIL() << c.kind;
        }
        catch (const GenericException& e)
        {
            EXPECT_STREQ(e.GetExceptionType(), c.kind);
            // Copying into the base type slices off the derived part, so description, file and
            // line must all be held by GenericException itself.
            GenericException copy = e;
            EXPECT_STREQ(copy.GetDescription(), "x");
            EXPECT_STREQ(copy.GetSourceFileName(), e.GetSourceFileName());
            EXPECT_EQ(copy.GetSourceLine(), e.GetSourceLine());
        }
    }
    EXPECT_THROW(throw TIMEOUT_EXCEPTION("t"), TimeoutException);
    EXPECT_THROW(throw ACCESS_EXCEPTION("a"), AccessException);
    // Kinds must not be confused by a catch of a sibling kind.
    try
    {
        // Handlers are tried in order, so the sibling type comes first: it would catch the
        // exception if the two kinds were related.
        throw OUT_OF_RANGE_EXCEPTION("r");
    }
    catch (const InvalidArgumentException&)
    {
        FAIL();
    }
    catch (const OutOfRangeException&)
    {
    }
}

TEST(Exceptions, TextIsNotTakenAsAFormatWhenGivenAsIs)
{
    // The constructor must keep the text as it is; treating it as a format would make %s read an
    // argument that was not passed.
    RuntimeException e("100% sure %s", "File.cpp", 7);
    EXPECT_STREQ(e.GetDescription(), "100% sure %s");
    GenericException untyped("plain", "f", 1, "");
    EXPECT_EQ(std::string(untyped.what()).find("thrown"), std::string::npos);
    // Long enough to show that formatted text is not cut to a small fixed buffer.
    std::string long_text(5000, 'z');
    EXPECT_EQ(std::string(RUNTIME_EXCEPTION("%s", long_text.c_str()).GetDescription()).size(), 5000u);
}
