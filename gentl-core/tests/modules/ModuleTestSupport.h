// Helpers shared by the module tests: the calling thread's last error and a product-like branding.
#pragma once

#include "ErrorHandling.h"
#include "GenTLBranding.h"

#include <string>

namespace ModuleTest
{

inline GenTLCore::ErrorInfo LastError()
{
    GenTLCore::ErrorInfo info;
    GenTLCore::GetTLErrorInfo(info);
    return info;
}

inline std::string LastErrorText()
{
    return LastError().error_text;
}

// Marks the record so a test can tell whether an operation recorded anything.
inline void ClearLastError()
{
    GenTLCore::SetTLErrorInfo(0, "cleared");
}

class TestBranding : public GenTLCore::DefaultBranding
{
public:
    std::string TLTypeName() const override { return "GEV"; }
    std::string TLVendorName() const override { return "Vendor"; }
    std::string TLModelName() const override { return "Model"; }
    std::string TLVersionString() const override { return "1.3.3"; }
    std::string ModIDPrefix() const override { return "TL"; }
    uint32_t XMLVersionMajor() const override { return 0; }
    uint32_t XMLVersionMinor() const override { return 1; }
    uint32_t XMLVersionSubminor() const override { return 0; }
};

// Installs the test branding for the lifetime of the process (idempotent).
inline void InstallTestBranding()
{
    static const bool installed = []
    {
        GenTLCore::GetBrandingControlInst()->StartupConfigure(
            GenTLCore::SharedPointer<GenTLCore::GenTLBranding>(new TestBranding));
        return true;
    }();
    (void)installed;
}

} // namespace ModuleTest
