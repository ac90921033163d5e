// Texts from outside (a camera's model, serial number or firmware version, the names in its
// GenICam description that an error quotes, a firmware file's texts, the firmware library's
// messages, file names) shown on a terminal, in a message or stored in a record: their control
// characters are made visible, line feeds included, so they can neither move the cursor,
// recolour, retitle or clear the terminal nor start a line or break a record's fields.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kelva::tools
{

// Tab, line feed and carriage return as "\t", "\n", "\r"; every other C0 control character,
// DEL, a C1 control character (U+0080..U+009F, which terminals also obey) and a byte that is not
// part of valid UTF-8 as "\xNN" (the byte, or the bytes of the character, in hex). Printable
// ASCII and other UTF-8 characters stay as they are, the backslash too, so showing a text
// already shown changes nothing.
std::string Visible(const std::string& text);

// A failure told in lines of the tool's own (what was being done, then why it failed): each line
// is shown with Visible, so only the breaks between them stay; a line feed inside a line, from a
// camera's or a file's text, is shown as "\n" like any other.
class MultiLineError : public std::runtime_error
{
public:
    explicit MultiLineError(const std::vector<std::string>& lines);
};

// Whether standard output is a terminal: the tools' colours go only there.
bool StandardOutputIsTerminal();

} // namespace kelva::tools
