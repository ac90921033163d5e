// Held around a node callback: the node calls it makes are new calls, which a retire of their
// map refuses, while the call that fired it goes on to its end.
#ifndef KELVA_GENAPI_SRC_CALLBACKLEVEL_H
#define KELVA_GENAPI_SRC_CALLBACKLEVEL_H

#include <GCBase/GCNamespace.h>

namespace GENAPI_NAMESPACE
{

class CallbackLevel
{
public:
    CallbackLevel();
    ~CallbackLevel();
    CallbackLevel(const CallbackLevel&) = delete;
    CallbackLevel& operator=(const CallbackLevel&) = delete;

private:
    int m_outerDepth;
};

} // namespace GENAPI_NAMESPACE

#endif
