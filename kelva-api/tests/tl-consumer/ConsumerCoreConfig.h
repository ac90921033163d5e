/*
 * Lets a test change at run time which transport layer type the fake producer reports, because
 * TLTypeName hands out a plain public member.
 */
#pragma once

#include "FakeBranding.h"

namespace ConsumerTest
{

class ConsumerBranding : public FakeTL::FakeBranding
{
public:
    std::string TLTypeName() const override { return tl_type; }
    std::string XMLFileSystem() const override;
    std::string XMLFileInterface() const override;
    std::string XMLFileLocalDevice() const override;
    std::string XMLFileDataStream() const override;

    std::string tl_type = "GEV";
    bool stream_has_resend = false;
};

} // namespace ConsumerTest
