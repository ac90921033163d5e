/*
 * Turns control characters and malformed bytes into printable escapes while leaving valid UTF-8
 * readable. Visible walks the text byte by byte, and SequenceLength tells it whether a non-ASCII
 * byte starts a whole character to copy or must be escaped alone. MultiLineError applies the same
 * treatment to each of its lines before joining them, so its own line breaks survive.
 */
#include "VisibleText.h"

#include <unistd.h>

namespace kelva::tools
{

namespace
{

void AppendHex(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    // High half first: 0x1B gives "\x1b".
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Length of the valid UTF-8 sequence that starts at text[at] (2 to 4), or 0.
size_t SequenceLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned long code = 0;
    // C0 and C1 could only start overlong forms, and F5 upwards only values beyond U+10FFFF, so
    // neither counts as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        code = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        code = lead & 0x0F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        code = lead & 0x07;
    }
    else
        return 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values beyond U+10FFFF are not characters.
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes
    // need, and is refused.
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

std::string Visible(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F)
        {
            out += char(c);
            ++i;
            continue;
        }
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x80)
            AppendHex(out, c); // other C0 controls and DEL
        else if (const size_t length = SequenceLength(text, i))
        {
            // U+0080..U+009F (C2 80..C2 9F) are the C1 controls, CSI among them.
            const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            // C2 9B is written as "\xc2\x9b", while C2 A0 lies just past the controls and is
            // copied.
            for (size_t k = 0; k < length; ++k)
            {
                if (c1)
                    AppendHex(out, static_cast<unsigned char>(text[i + k]));
                else
                    out += text[i + k];
            }
            i += length;
            continue;
        }
        else
            AppendHex(out, c); // not UTF-8: a terminal in another encoding may take it for C1
        // Only one byte is consumed here, so a broken sequence can't hide what follows: E2 82 41
        // becomes "\xe2\x82A".
        ++i;
    }
    return out;
}

namespace
{

// A free function because the text must be complete before the runtime_error base is constructed.
std::string VisibleLinesOf(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + Visible(lines[i]);
    return text;
}

} // namespace

MultiLineError::MultiLineError(const std::vector<std::string>& lines)
    : std::runtime_error(VisibleLinesOf(lines))
{
}

bool StandardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

} // namespace kelva::tools
