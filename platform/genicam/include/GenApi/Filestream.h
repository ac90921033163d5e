// FileProtocolAdapter: reads and writes files stored on a device through its standard file
// access features (FileSelector, FileOperationSelector, FileOpenMode, FileOperationExecute,
// FileAccessBuffer, FileAccessOffset, FileAccessLength, FileOperationStatus,
// FileOperationResult). Transfers longer than the device's FileAccessBuffer are split.
#ifndef KELVA_GENAPI_FILESTREAM_H
#define KELVA_GENAPI_FILESTREAM_H

#include <GenApi/Interfaces.h>

#include <ios>

namespace GENAPI_NAMESPACE
{

typedef int64_t streamsize_t;

class KELVA_GENICAM_API FileProtocolAdapter
{
public:
    FileProtocolAdapter();
    virtual ~FileProtocolAdapter();

    // Keeps the node map (not owned); false when it lacks a file access feature.
    virtual bool attach(INodeMap* pInterface);
    // std::ios_base::in opens for reading, out for writing, both for both. false when the
    // name is no FileSelector entry, the mode is neither, or the device reports a failure.
    virtual bool openFile(const char* pFileName, std::ios_base::openmode mode);
    virtual bool closeFile(const char* pFileName);
    // The bytes written (read), from Offset on; fewer when the device stops early, 0 when the
    // first transfer fails. The file must be open in a mode that allows it.
    virtual streamsize_t write(const char* buf, int64_t offs, int64_t len, const char* pFileName);
    virtual streamsize_t read(char* buf, int64_t offs, int64_t len, const char* pFileName);
    // The largest block one transfer moves (the FileAccessBuffer length); -1 for an unknown
    // file or mode.
    virtual int64_t getBufSize(const char* pFileName, std::ios_base::openmode mode);
    // Deletes the file's content.
    virtual bool deleteFile(const char* pFileName);

private:
    FileProtocolAdapter(const FileProtocolAdapter&) = delete;
    FileProtocolAdapter& operator=(const FileProtocolAdapter&) = delete;
    struct Features;
    Features* m_pFeatures;
};

} // namespace GENAPI_NAMESPACE

#endif
