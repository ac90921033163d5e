// The GenApi node model: node maps from GenApi XML, node interfaces, ports, adapters and
// persistence.
#ifndef KELVA_GENAPI_GENAPI_H
#define KELVA_GENAPI_GENAPI_H

#include <GCBase/GCBase.h>
#include <GenApi/Types.h>
#include <GenApi/Interfaces.h>
#include <GenApi/Pointer.h>
#include <GenApi/Callback.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/NodeMapRef.h>
#include <GenApi/NodeWriteConcatenator.h>
#include <GenApi/PortWriteList.h>
#include <GenApi/SelectorSet.h>
#include <GenApi/Filestream.h>
#include <GenApi/PortImpl.h>
#include <GenApi/ChunkAdapter.h>
#include <GenApi/ChunkPort.h>
#include <GenApi/EventAdapter.h>
#include <GenApi/EventPort.h>
#include <GenApi/FeatureBag.h>
#include <GenApi/EnumClasses.h>

#endif
