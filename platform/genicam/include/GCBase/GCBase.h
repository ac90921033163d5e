#ifndef KELVA_GCBASE_GCBASE_H
#define KELVA_GCBASE_GCBASE_H

#include <GCBase/GCNamespace.h>
#include <GCBase/GCString.h>
#include <GCBase/GCStringVector.h>
#include <GCBase/GCException.h>
#include <GCBase/GCVersion.h>

#endif
