/*
 * Builds zip archives for tests by letting libzip write a temporary file and then reading its
 * bytes back into memory. The single-file form is the list form with one entry.
 */
#include "TestSupport.h"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace kelva_test
{

std::vector<uint8_t> ZipOneFile(const std::string& fileName, const std::string& content)
{
    return ZipFiles({{fileName, content}});
}

std::vector<uint8_t> ZipFiles(const std::vector<std::pair<std::string, std::string>>& files)
{
    char path[] = "/tmp/kelva-genicam-zip-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    for (const auto& file : files)
    {
        // libzip reads the content only in zip_close, and the final 0 leaves the memory with the
        // caller, so the strings in files must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, file.second.data(), file.second.size(), 0);
        if (!source || zip_file_add(archive, file.first.c_str(), source, ZIP_FL_OVERWRITE) < 0)
            throw std::runtime_error("zip_file_add failed");
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    return bytes;
}

} // namespace kelva_test
