// The whole GenICam layer: GCBase, GenApi and the logging facility.
#ifndef KELVA_GENICAM_H
#define KELVA_GENICAM_H

#include <GCBase/GCBase.h>
#include <GenApi/GenApi.h>
#include <Log/CLog.h>

#endif
