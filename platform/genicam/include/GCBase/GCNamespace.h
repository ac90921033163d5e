// Namespace macros of the GenICam layer. Wrapper generators see these names literally.
#ifndef KELVA_GCBASE_GCNAMESPACE_H
#define KELVA_GCBASE_GCNAMESPACE_H

#ifndef GENICAM_NAMESPACE
#define GENICAM_NAMESPACE GenICam
#endif
#ifndef GENAPI_NAMESPACE
#define GENAPI_NAMESPACE GenApi
#endif

#if defined(__GNUC__)
#define KELVA_GENICAM_API __attribute__((visibility("default")))
#define KELVA_GENICAM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KELVA_GENICAM_API
#define KELVA_GENICAM_PRINTF(fmt, args)
#endif

#endif
