// TLNodemap: the GenApi node map of one GenTL port, built on first use from the port's first
// local URL (plain or zipped XML), connected through GenApiPort.
#pragma once

#include "ITLWrapper.h"

#include <GenApi/GenApi.h>
#include <Log/CLog.h>

#include <memory>
#include <string>
#include <vector>

namespace Kelva
{

// The largest description file taken from a port; a larger size is refused, not allocated.
constexpr uint64_t kMaxXmlFileSize = 64ull * 1024 * 1024;

// GenApi's port over a GenTL port handle.
class GenApiPort : public virtual GenApi::IPort
{
public:
    GenApiPort(ITLWrapper& wrapper, void* portHandle);
    GenApi::EAccessMode GetAccessMode() const override;
    ~GenApiPort() override;
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

private:
    ITLWrapper& m_wrapper;
    void* m_port;
};

class TLNodemap
{
public:
    TLNodemap(ITLWrapper& wrapper, void* portHandle);
    TLNodemap(const TLNodemap&) = delete;
    TLNodemap& operator=(const TLNodemap&) = delete;

    GenApi::INodeMap* GetNodeMap();
    // Ends a map that was built (see CLock::Retire); one never built is left alone.
    void Retire(const char* text);
    // A separate, unconnected node map of the subtree below the named node.
    GenApi::CNodeMapRef CreateSubNodemap(const std::string& categoryName);
    GenApi::CNodeMapFactory& GetNodemapFactory() { return m_factory; }
    const std::vector<uint8_t>& GetData() const { return m_data; }

private:
    GENICAM_NAMESPACE::Logger_t m_logger;
    ITLWrapper& m_wrapper;
    void* m_portHandle;
    std::shared_ptr<GenApi::IPort> m_port;
    std::vector<uint8_t> m_data;
    std::string m_portName;
    GenApi::CNodeMapFactory m_factory;
    GenApi::CNodeMapRef m_nodeMap;
};

// Characters [position, position + length) of text, lower-cased; empty when position is past the end.
std::string lowerCaseConverter2(const std::string& text, size_t position, size_t length);

} // namespace Kelva
