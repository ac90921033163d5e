// Opening a file the user names for reading, when only a regular file will do (a firmware file,
// an image): never waits on a FIFO or device, and says what is at the path when it refuses.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kelva::tools
{

// A regular file opened for reading (close-on-exec), its status in `info`; or -1 and, in
// `problem`, what is wrong, to follow the path in a sentence: "does not exist", "is a
// directory", "is a FIFO (a named pipe or a pipe), not a regular file", "is a symbolic link to a
// socket, not a regular file", "can't be opened (Permission denied)". A FIFO with no writer or a
// device is never waited on: it is judged before it is opened, and opened without blocking.
int OpenRegularFile(const std::string& path, struct stat& info, std::string& problem);

// What kind of file a mode names, to follow "is" in a refusal: "a directory", "a FIFO (a named
// pipe or a pipe)", "a symbolic link", "a device", "a socket".
const char* FileKind(mode_t mode);

} // namespace kelva::tools
