// Flashwright: lists the GigE Vision cameras with their firmware versions and loads a firmware
// file into one of them.
#include "Flashwright.h"

#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <iostream>

using kelva::tools::Flashwright;

// Declares two subcommands whose handlers, run during the parse, drive one shared Flashwright.
int main(int argc, char** argv)
{
    std::cout << std::endl;

    // The options and handlers below hold references to these locals, so they must outlive the
    // parse.
    std::string camera;
    std::string file;
    bool silent = false, art = false;
    // Stays 60 without -w. It is set before capture_default_str copies it into the help text; 0 or
    // 3601 fails the range check.
    uint32_t restartWait = 60;

    CLI::App app{"", ""};
    app.require_subcommand(1);
    CLI::App* update = app.add_subcommand("update", "Start the configuration for a firmware update.");
    update
        ->add_option(
            "-c,--camera", camera,
            "Index of the camera to configured. Also a MAC address (02:6b:76:00:00:01, recommended in "
            "scripts) or a serial number.")
        ->required();
    update->add_option("-f,--file", file, "Path of the file to use.")->required();
    update
        ->add_option("-w,--restart-wait", restartWait,
                     "Longest wait in seconds for the camera to answer again after the update.")
        ->check(CLI::Range(1u, 3600u))
        ->capture_default_str();
    CLI::App* list = app.add_subcommand("list", "List all the devices available.");
    list->add_flag("-s", silent, "Enumerate the devices in silent mode.");
    list->add_flag("-i", art, "Show kelva ASCII ART");

    // Made on first use, inside the handlers below (see LazyTool).
    kelva::tools::LazyTool<Flashwright> flashwright;
    update->callback(
        [&]
        {
            // Apply comes last: it updates the camera chosen here, reads the file SetFile opened
            // and hands the restart wait to the firmware library.
            flashwright().SetCamera(camera);
            flashwright().SetFile(file);
            flashwright().SetRestartWait(restartWait);
            flashwright().Apply();
        });
    // With -s nothing is printed or recorded, even if -i is given too, though the cameras are
    // still enumerated.
    list->callback([&] { flashwright().ShowDeviceList(silent, art); });

    return kelva::tools::RunCommandLine(app, argc, argv);
}
