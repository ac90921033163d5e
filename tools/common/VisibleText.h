// Texts from outside (a camera's model, serial number or firmware version, a firmware file's
// texts, the firmware library's messages, file names) shown on a terminal or stored in a record:
// their control characters are made visible, so they can neither move the cursor, recolour,
// retitle or clear the terminal nor break a line or a record's fields.
#pragma once

#include <string>

namespace kelva::tools
{

// Tab, line feed and carriage return as "\t", "\n", "\r"; every other C0 control character,
// DEL, a C1 control character (U+0080..U+009F, which terminals also obey) and a byte that is not
// part of valid UTF-8 as "\xNN" (the byte, or the bytes of the character, in hex). Printable
// ASCII and other UTF-8 characters stay as they are, the backslash too, so showing a text
// already shown changes nothing.
std::string Visible(const std::string& text);

// The same but a line feed stays: for multi-line messages put together from such texts.
std::string VisibleLines(const std::string& text);

// Whether standard output is a terminal: the tools' colours go only there.
bool StandardOutputIsTerminal();

} // namespace kelva::tools
