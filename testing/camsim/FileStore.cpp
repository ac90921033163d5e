/*
 * Emulates a file system behind device registers: parameters are latched by single register
 * writes, and a nonzero write to the execute register runs the selected operation on the selected
 * file. File contents pass through one transfer buffer shared by all files, so a host fills it
 * before a write and empties it after a read. The offset does not advance by itself, so a longer
 * transfer sets it again for each chunk.
 */
#include "FileStore.h"

#include "DeviceRegisters.h"
#include "GvcpPackets.h"
#include "Wire.h"

#include <algorithm>

namespace kelva::camsim
{

FileStore::FileStore()
{
    // The position in this list is the value the host writes to the file selector.
    files_.push_back({"UserData", 64 * 1024, {}, false, ModeRead});
    files_.push_back({"UserSet1", 4 * 1024, {}, false, ModeRead});
}

bool FileStore::readRegister(uint32_t a, uint32_t& v) const
{
    if (a >= reg::FileAccessBuffer && a < reg::FileAccessBuffer + bufferSize)
    {
        v = getU32(&buffer_[a - reg::FileAccessBuffer]);
        return true;
    }
    switch (a)
    {
    case reg::FileSelector:
        v = selector_;
        return true;
    case reg::FileOperationSelector:
        v = operation_;
        return true;
    case reg::FileOpenMode:
        v = mode_;
        return true;
    case reg::FileOperationExecute:
        v = 0;
        return true; // operations finish at once
    case reg::FileAccessOffset:
        v = offset_;
        return true;
    case reg::FileAccessLength:
        v = length_;
        return true;
    case reg::FileOperationStatus:
        v = status_;
        return true;
    case reg::FileOperationResult:
        v = result_;
        return true;
    case reg::FileSize:
        // The size follows the current selector, whether that file is open or not.
        v = uint32_t(files_[selector_].data.size());
        return true;
    default:
        return false;
    }
}

// The return value only tells whether the address belongs to the store; a refused value still
// returns true, with the reason in the status.
bool FileStore::writeRegister(uint32_t a, uint32_t v, uint16_t& status)
{
    status = gvcp::Success;
    if (a >= reg::FileAccessBuffer && a < reg::FileAccessBuffer + bufferSize)
    {
        putU32(&buffer_[a - reg::FileAccessBuffer], v);
        return true;
    }
    switch (a)
    {
    case reg::FileSelector:
        // Refusing an index past the list here is what lets execute() and the size register index
        // the files unchecked.
        if (v >= files_.size())
            status = gvcp::InvalidParameter;
        else
            selector_ = v;
        return true;
    case reg::FileOperationSelector:
        if (v > Delete)
            status = gvcp::InvalidParameter;
        else
            operation_ = v;
        return true;
    case reg::FileOpenMode:
        if (v > ModeReadWrite)
            status = gvcp::InvalidParameter;
        else
            mode_ = v;
        return true;
    case reg::FileOperationExecute:
        // A failed file operation leaves the GVCP status at success; the host learns of it from
        // the operation status register.
        if (v != 0)
            execute();
        return true;
    case reg::FileAccessOffset:
        offset_ = v;
        return true;
    case reg::FileAccessLength:
        length_ = v;
        return true;
    case reg::FileOperationStatus:
    case reg::FileOperationResult:
    case reg::FileSize:
        status = gvcp::WriteProtect;
        return true;
    default:
        return false;
    }
}

void FileStore::execute()
{
    File& f = files_[selector_];
    const bool mayRead = f.open && (f.mode == ModeRead || f.mode == ModeReadWrite);
    const bool mayWrite = f.open && (f.mode == ModeWrite || f.mode == ModeReadWrite);
    switch (operation_)
    {
    case Open:
        if (f.open)
            return fail(); // one opening at a time
        f.open = true;
        // The mode is fixed at opening, so a later write to the mode register affects only the
        // next Open.
        f.mode = mode_;
        break;
    case Close:
        if (!f.open)
            return fail();
        f.open = false;
        break;
    case Read:
    {
        // Up to the length asked, the buffer's size and what the file holds from the offset.
        if (!mayRead || offset_ > f.data.size() || length_ > bufferSize)
            return fail();
        // With 550 bytes held, offset 500 and length 100 give 50; an offset equal to the size
        // succeeds with 0.
        const size_t count = std::min<size_t>(length_, f.data.size() - offset_);
        std::copy_n(f.data.begin() + offset_, count, buffer_.begin());
        // Clears what an earlier transfer left behind the bytes just read.
        std::fill(buffer_.begin() + long(count), buffer_.end(), 0);
        status_ = Success;
        result_ = uint32_t(count);
        return;
    }
    case Write:
    {
        // Writes overwrite and extend; a file has no holes and no more than its maximum size.
        if (!mayWrite || offset_ > f.data.size() || length_ > bufferSize || offset_ + length_ > f.maxSize)
            return fail();
        // With 550 bytes held, offset 500 and length 100 grow the file to 600; a write inside the
        // file keeps its size.
        if (offset_ + length_ > f.data.size())
            f.data.resize(offset_ + length_);
        std::copy_n(buffer_.begin(), length_, f.data.begin() + offset_);
        status_ = Success;
        result_ = length_;
        return;
    }
    case Delete:
        if (f.open)
            return fail(); // close it first
        f.data.clear();
        break;
    default:
        return fail();
    }
    status_ = Success;
    result_ = 0;
}

} // namespace kelva::camsim
