// kelva-firmware: makes the kit's firmware files (.kvfw) and shows what a file holds, so a user
// can update a simulated camera end to end (see the README's "Firmware files").
#include <kostra/FirmwareFile.h>

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace kelva::kostra;

std::vector<uint8_t> ReadWhole(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("ERROR: " + path + " is not a readable file.");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size()))
        throw std::runtime_error("ERROR: Can't read " + path + ".");
    return bytes;
}

// Written beside the target and renamed over it: a failed run never leaves half a file.
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out)
        {
            ::unlink(temporary.c_str());
            throw std::runtime_error("ERROR: Can't write " + path + ".");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        throw std::runtime_error("ERROR: Can't write " + path + ".");
    }
}

// Stand-in image for a simulated camera, which checks only length and digest: a fixed pattern,
// so the same size always gives the same file.
std::vector<uint8_t> PatternImage(uint64_t size)
{
    std::vector<uint8_t> image(static_cast<size_t>(size));
    uint32_t x = 0x4B564657; // "KVFW"
    for (uint8_t& b : image)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return image;
}

std::string Hex(const Sha256::Digest& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d)
    {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

int Show(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadWhole(path);
    FirmwareFile file;
    const std::string problem = parseFirmwareFile(bytes.data(), bytes.size(), file);
    if (!problem.empty())
    {
        std::cerr << "ERROR: " << path << " is refused: " << problem << "." << std::endl;
        return 1;
    }
    std::cout << "model:   " << file.model << "\n"
              << "version: " << file.version << "\n"
              << "image:   " << file.image.size() << " bytes\n"
              << "sha256:  " << Hex(file.digest) << "\n"
              << "The file is sound: header, length and digest agree." << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string model, version, image, output, shown;
    uint64_t imageSize = 0;

    CLI::App app{"Makes firmware files for Flashwright and shows what a firmware file holds."};
    app.require_subcommand(1);
    CLI::App* make = app.add_subcommand("make", "Write a firmware file for an image.");
    make->add_option("-m,--model", model, "Camera model the file is for (its DeviceModelName, 1 to 31 characters)")
        ->required();
    make->add_option("-v,--version", version, "Firmware version the camera reports afterwards (1 to 31 characters)")
        ->required();
    auto* imageOption = make->add_option("-i,--image", image, "File holding the firmware image");
    auto* sizeOption = make->add_option("-s,--image-size", imageSize,
                                        "Instead of --image: a test pattern of this many bytes (for a simulated "
                                        "camera, whose update window takes up to 786432)")
                           ->check(CLI::Range(uint64_t(1), uint64_t(1) << 30));
    imageOption->excludes(sizeOption);
    make->add_option("-o,--output", output, "Firmware file to write")->required();
    CLI::App* show = app.add_subcommand("show", "Check a firmware file and print its header.");
    show->add_option("file", shown, "Firmware file")->required();

    try
    {
        app.parse(argc, argv);
        if (*show)
            return Show(shown);
        if (image.empty() && imageSize == 0)
            throw std::runtime_error("ERROR: Give the image with --image or a test pattern size with --image-size.");
        const std::vector<uint8_t> bytes = image.empty() ? PatternImage(imageSize) : ReadWhole(image);
        if (bytes.empty())
            throw std::runtime_error("ERROR: The image is empty.");
        std::vector<uint8_t> file;
        try
        {
            file = buildFirmwareFile(model, version, bytes);
        }
        catch (const std::invalid_argument&)
        {
            throw std::runtime_error("ERROR: The model and the version must have 1 to 31 characters.");
        }
        WriteWhole(output, file);
        std::cout << "Wrote " << output << ": " << model << " firmware " << version << ", " << bytes.size()
                  << " image bytes." << std::endl;
        return 0;
    }
    catch (const CLI::ParseError& e)
    {
        return app.exit(e);
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
