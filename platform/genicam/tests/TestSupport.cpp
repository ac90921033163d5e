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
    char path[] = "/tmp/kelva-genicam-zip-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, fileName.c_str(), source, ZIP_FL_OVERWRITE) < 0)
        throw std::runtime_error("zip_file_add failed");
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    return bytes;
}

} // namespace kelva_test
