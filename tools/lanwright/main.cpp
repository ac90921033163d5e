// Lanwright: lists the GigE Vision cameras and changes a camera's network configuration.
#include "Lanwright.h"

#include "CommandLine.h"

#include <CLI/CLI.hpp>

using kelva::tools::Lanwright;

int main(int argc, char** argv)
{
    // Made on first use, inside the handlers below (see LazyTool).
    kelva::tools::LazyTool<Lanwright> lanwright;

    std::string camera;
    std::string ip, subnet, gateway;
    bool silent = false, art = false, force = false;

    // An index moves when a camera is briefly silent: scripts name the camera by its MAC.
    const std::string cameraHelp =
        "Index of the camera to configured. Also a MAC address (02:6b:76:00:00:01, "
        "recommended in scripts) or a serial number.";

    CLI::App app{"", ""};
    app.require_subcommand(1);

    CLI::App* staticIp =
        app.add_subcommand("staticip", "Enable or disable the static IP network mode of the camera.");
    staticIp->add_option("-c,--camera", camera, cameraHelp)->required();
    staticIp->require_subcommand(1);
    CLI::App* staticOn =
        staticIp->add_subcommand("on", "Enable the \"static IP\" network mode of the camera.");
    staticOn->add_option("--ip", ip, "IP of the camera to be set.")->required();
    staticOn->add_option("--subnet", subnet, "Subent of the camera to be set.")->required();
    staticOn->add_option("--gateway", gateway, "Gateway of the camera to be set.")->required();
    CLI::App* staticOff =
        staticIp->add_subcommand("off", "Disable the \"static IP\" network mode of the camera.");

    CLI::App* dhcp = app.add_subcommand("dhcp", "Enable or disable the DHCP network mode of the camera.");
    dhcp->add_option("-c,--camera", camera, cameraHelp)->required();
    dhcp->require_subcommand(1);
    CLI::App* dhcpOn = dhcp->add_subcommand("on", "Enable the \"dhcp\" network mode of the camera.");
    CLI::App* dhcpOff = dhcp->add_subcommand("off", "Disable the \"dhcp\" network mode of the camera.");

    CLI::App* forceIp = app.add_subcommand("forceip", "Force a temporary network configuration");
    forceIp->add_option("-c,--camera", camera, cameraHelp)->required();
    forceIp->add_option("--ip", ip, "IP of the camera to be set.")->required();
    forceIp->add_option("--subnet", subnet, "Subent of the camera to be set.")->required();
    forceIp->add_option("--gateway", gateway, "Gateway of the camera to be set.")->required();
    forceIp->add_flag("--force", force,
                      "Move the camera also when another application holds it (listed Busy or ReadOnly).");

    CLI::App* list = app.add_subcommand("list", "List all the devices available.");
    list->add_flag("-s", silent, "Enumerate the devices in silent mode");
    list->add_flag("-i", art, "Show kelva ASCII ART");

    // The parser runs the innermost callback first: the leaf sets the mode, the parent applies it.
    staticIp->callback(
        [&]
        {
            lanwright().SetCamera(camera);
            lanwright().ApplyStaticIp();
        });
    staticOn->callback(
        [&]
        {
            lanwright().SetStaticIpOn();
            lanwright().SetStaticIpConfig(ip, subnet, gateway);
        });
    staticOff->callback([&] { lanwright().SetStaticIpOff(); });
    dhcp->callback(
        [&]
        {
            lanwright().SetCamera(camera);
            lanwright().ApplyDhcp();
        });
    dhcpOn->callback([&] { lanwright().SetDhcpOn(); });
    dhcpOff->callback([&] { lanwright().SetDhcpOff(); });
    forceIp->callback(
        [&]
        {
            lanwright().SetCamera(camera);
            lanwright().SetTemporaryIp(ip, subnet, gateway, force);
        });
    list->callback([&] { lanwright().ShowDeviceList(silent, art); });

    return kelva::tools::RunCommandLine(app, argc, argv);
}
