/*
 * Provides a three-part version record and preprocessor constants for version 3.3.0; the build
 * number has no field in the record.
 */
#ifndef KELVA_GCBASE_GCVERSION_H
#define KELVA_GCBASE_GCVERSION_H

#include <GCBase/GCNamespace.h>

#include <cstdint>

namespace GENICAM_NAMESPACE
{

struct Version_t
{
    uint16_t Major;
    uint16_t Minor;
    uint16_t SubMinor;
};

} // namespace GENICAM_NAMESPACE

#define GENICAM_VERSION_MAJOR 3
#define GENICAM_VERSION_MINOR 3
#define GENICAM_VERSION_SUBMINOR 0
#define GENICAM_VERSION_BUILD 0

#endif
