#include <GenApi/Filestream.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace GENAPI_NAMESPACE
{
namespace
{

// How long a file operation may run on the device before the adapter gives up.
constexpr std::chrono::seconds kOperationTimeout(10);

template <class T> T* Find(INodeMap* map, const char* name)
{
    return dynamic_cast<T*>(map->GetNode(name));
}

} // namespace

struct FileProtocolAdapter::Features
{
    INodeMap* map = nullptr;
    IEnumeration* fileSelector = nullptr;
    IEnumeration* operationSelector = nullptr;
    IEnumeration* openMode = nullptr;
    ICommand* execute = nullptr;
    IRegister* buffer = nullptr;
    IInteger* offset = nullptr;
    IInteger* length = nullptr;
    IEnumeration* status = nullptr;
    IInteger* result = nullptr;

    // Selects the file; false when the device has no such file.
    bool Select(const char* name)
    {
        if (!map || !name)
            return false;
        IEnumEntry* entry = fileSelector->GetEntryByName(name);
        if (!entry || !IsAvailable(dynamic_cast<INode*>(entry)))
            return false;
        fileSelector->FromString(name, true);
        return true;
    }
    void Operation(const char* name) { operationSelector->FromString(name, true); }
    // Runs the selected operation and waits for it; true when the device reports success.
    bool Run()
    {
        execute->Execute(true);
        const auto deadline = std::chrono::steady_clock::now() + kOperationTimeout;
        while (!execute->IsDone(false))
        {
            if (std::chrono::steady_clock::now() > deadline)
                throw TIMEOUT_EXCEPTION("File operation did not finish within %d s",
                                        static_cast<int>(kOperationTimeout.count()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        IEnumEntry* current = status->GetCurrentEntry(false, true);
        return current && current->GetSymbolic() == "Success";
    }
    int64_t Result() { return result->GetValue(false, true); }
    // Runs op on the named file (with the open mode, where given); the map's lock is held throughout so
    // that no other thread moves the selectors.
    bool RunOn(const char* name, const char* op, const char* mode = nullptr)
    {
        if (!map)
            return false;
        AutoLock lock(map->GetLock());
        if (!Select(name))
            return false;
        Operation(op);
        if (mode)
            openMode->FromString(mode, true);
        return Run();
    }
    // Moves up to len bytes of the named file through the access buffer, one buffer-full per piece, with
    // the map's lock held throughout. step(bytes, done, piece) moves one piece of the given size, adds what
    // it moved to done and answers whether to go on. Answers the bytes moved.
    template <class Step> int64_t Transfer(const char* name, const char* op, int64_t len, Step step)
    {
        AutoLock lock(map->GetLock());
        if (!Select(name))
            return 0;
        Operation(op);
        const int64_t block = buffer->GetLength();
        if (block <= 0)
            return 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(block));
        int64_t done = 0;
        while (done < len && step(bytes, done, std::min(block, len - done)))
        {
        }
        return done;
    }
};

FileProtocolAdapter::FileProtocolAdapter() : m_pFeatures(new Features) {}

FileProtocolAdapter::~FileProtocolAdapter()
{
    delete m_pFeatures;
}

bool FileProtocolAdapter::attach(INodeMap* pInterface)
{
    Features f;
    if (!pInterface)
        return false;
    f.map = pInterface;
    f.fileSelector = Find<IEnumeration>(pInterface, "FileSelector");
    f.operationSelector = Find<IEnumeration>(pInterface, "FileOperationSelector");
    f.openMode = Find<IEnumeration>(pInterface, "FileOpenMode");
    f.execute = Find<ICommand>(pInterface, "FileOperationExecute");
    f.buffer = Find<IRegister>(pInterface, "FileAccessBuffer");
    f.offset = Find<IInteger>(pInterface, "FileAccessOffset");
    f.length = Find<IInteger>(pInterface, "FileAccessLength");
    f.status = Find<IEnumeration>(pInterface, "FileOperationStatus");
    f.result = Find<IInteger>(pInterface, "FileOperationResult");
    if (!f.fileSelector || !f.operationSelector || !f.openMode || !f.execute || !f.buffer || !f.offset ||
        !f.length || !f.status || !f.result)
        return false;
    *m_pFeatures = f;
    return true;
}

bool FileProtocolAdapter::openFile(const char* pFileName, std::ios_base::openmode mode)
{
    const bool in = (mode & std::ios_base::in) != 0, out = (mode & std::ios_base::out) != 0;
    if (!in && !out)
        return false;
    return m_pFeatures->RunOn(pFileName, "Open", in && out ? "ReadWrite" : in ? "Read" : "Write");
}

bool FileProtocolAdapter::closeFile(const char* pFileName)
{
    return m_pFeatures->RunOn(pFileName, "Close");
}

streamsize_t FileProtocolAdapter::write(const char* buf, int64_t offs, int64_t len, const char* pFileName)
{
    Features& f = *m_pFeatures;
    if (!f.map || len <= 0 || offs < 0 || !buf)
        return 0;
    return f.Transfer(pFileName, "Write", len,
                      [&](std::vector<uint8_t>& bytes, int64_t& done, int64_t chunk)
                      {
                          std::fill(bytes.begin(), bytes.end(), 0);
                          std::memcpy(bytes.data(), buf + done, static_cast<size_t>(chunk));
                          f.buffer->Set(bytes.data(), static_cast<int64_t>(bytes.size()), true);
                          f.offset->SetValue(offs + done, true);
                          f.length->SetValue(chunk, true);
                          if (!f.Run())
                              return false;
                          const int64_t written = std::min(f.Result(), chunk);
                          if (written <= 0)
                              return false;
                          done += written;
                          return true;
                      });
}

streamsize_t FileProtocolAdapter::read(char* buf, int64_t offs, int64_t len, const char* pFileName)
{
    Features& f = *m_pFeatures;
    if (!f.map || len <= 0 || offs < 0 || !buf)
        return 0;
    return f.Transfer(pFileName, "Read", len,
                      [&](std::vector<uint8_t>& bytes, int64_t& done, int64_t chunk)
                      {
                          f.offset->SetValue(offs + done, true);
                          f.length->SetValue(chunk, true);
                          if (!f.Run())
                              return false;
                          // The device may answer more than asked; only what fits is taken.
                          const int64_t got = std::min(f.Result(), chunk);
                          if (got <= 0)
                              return false;
                          f.buffer->Get(bytes.data(), static_cast<int64_t>(bytes.size()), false, true);
                          std::memcpy(buf + done, bytes.data(), static_cast<size_t>(got));
                          done += got;
                          return got == chunk; // a short piece is the end of the file
                      });
}

int64_t FileProtocolAdapter::getBufSize(const char* pFileName, std::ios_base::openmode mode)
{
    const bool in = (mode & std::ios_base::in) != 0, out = (mode & std::ios_base::out) != 0;
    Features& f = *m_pFeatures;
    if ((!in && !out) || !f.map)
        return -1;
    AutoLock lock(f.map->GetLock());
    if (!f.Select(pFileName))
        return -1;
    f.Operation(out ? "Write" : "Read");
    return f.buffer->GetLength();
}

bool FileProtocolAdapter::deleteFile(const char* pFileName)
{
    return m_pFeatures->RunOn(pFileName, "Delete");
}

} // namespace GENAPI_NAMESPACE
