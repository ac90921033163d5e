// The camera's small file store behind the standard file-access features: a few named files
// in memory, opened, read, written and emptied through a 512-byte transfer buffer and a handful
// of registers (see DeviceRegisters.h). Files keep their contents for the life of the process,
// restarts into factory mode included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelva::camsim
{

class FileStore
{
public:
    enum Operation : uint32_t
    {
        Open = 0,
        Close = 1,
        Read = 2,
        Write = 3,
        Delete = 4,
    };
    enum OpenMode : uint32_t
    {
        ModeRead = 0,
        ModeWrite = 1,
        ModeReadWrite = 2,
    };
    enum Status : uint32_t
    {
        Success = 0,
        Failure = 1,
    };
    static constexpr uint32_t bufferSize = 512;

    struct File
    {
        std::string name;
        size_t maxSize = 0;
        std::vector<uint8_t> data;
        bool open = false;
        uint32_t mode = ModeRead;
    };

    FileStore();

    const std::vector<File>& files() const { return files_; }

    // Register access at the store's addresses: false when `address` is not one of them. The
    // status is a GVCP status (invalid values are refused, read-only registers protected).
    bool readRegister(uint32_t address, uint32_t& value) const;
    bool writeRegister(uint32_t address, uint32_t value, uint16_t& status);

    // Runs the selected operation on the selected file; the outcome is in the status and result
    // registers, as a host reads it after FileOperationExecute.
    void execute();

private:
    void fail()
    {
        status_ = Failure;
        result_ = 0;
    }

    std::vector<File> files_;
    uint32_t selector_ = 0, operation_ = Open, mode_ = ModeRead, offset_ = 0, length_ = 0;
    uint32_t status_ = Success, result_ = 0;
    std::array<uint8_t, bufferSize> buffer_{};
};

} // namespace kelva::camsim
