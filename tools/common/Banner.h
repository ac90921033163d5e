// The tools' banner: "KELVA" in six lines of ASCII art of one width, each framed by dots.
#pragma once

namespace kelva::tools
{

inline const char* Banner()
{
    return ". _  __ _____ _ __     __ _    .\n"
           ".| |/ /| ____| |\\ \\   / // \\   .\n"
           ".| ' / |  _| | | \\ \\ / // _ \\  .\n"
           ".| . \\ | |___| |__\\ V // ___ \\ .\n"
           ".|_|\\_\\|_____|____|\\_//_/   \\_\\.\n"
           ".                              .\n";
}

} // namespace kelva::tools
