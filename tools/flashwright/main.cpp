// Flashwright: lists the GigE Vision cameras with their firmware versions and loads a firmware
// file into one of them.
#include "Flashwright.h"

#include <GCBase/GCException.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

using kelva::tools::Flashwright;

int main(int argc, char** argv)
{
    std::cout << std::endl;

    uint64_t camera = 0;
    std::string file;
    bool silent = false, art = false;

    CLI::App app{"", ""};
    app.require_subcommand(1);
    CLI::App* update = app.add_subcommand("update", "Start the configuration for a firmware update.");
    update->add_option("-c,--camera", camera, "Index of the camera to configured.")->required();
    update->add_option("-f,--file", file, "Path of the file to use.")->required();
    CLI::App* list = app.add_subcommand("list", "List all the devices available.");
    list->add_flag("-s", silent, "Enumerate the devices in silent mode.");
    list->add_flag("-i", art, "Show kelva ASCII ART");

    // Made on first use, inside the handlers below: a help request or a command-line error
    // never searches the network, and a failing start-up ends like every other failure.
    std::unique_ptr<Flashwright> tool;
    auto flashwright = [&tool]() -> Flashwright& {
        if (!tool)
            tool = std::make_unique<Flashwright>();
        return *tool;
    };
    update->callback([&] {
        flashwright().SetCamera(camera);
        flashwright().SetFile(file);
        flashwright().Apply();
    });
    list->callback([&] { flashwright().ShowDeviceList(silent, art); });

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return app.exit(e);
    }
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
