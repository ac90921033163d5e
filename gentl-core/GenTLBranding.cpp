#include "GenTLBranding.h"

#include <atomic>

namespace GenTLCore
{

namespace
{
// Cleared when the start-up machinery deletes the control, so GetBranding never reaches it again.
std::atomic<BrandingControl*> branding_control{nullptr};
std::atomic<bool> branding_control_gone{false};
} // namespace

BrandingControl::~BrandingControl()
{
    BrandingControl* self = this;
    if (branding_control.compare_exchange_strong(self, nullptr))
        branding_control_gone = true;
}

void BrandingControl::StartupConfigure(const SharedPointer<GenTLBranding>& branding)
{
    SharedPointer<GenTLBranding> replacement(branding);
    installed.Swap(replacement);
}

BrandingControl* GetBrandingControlInst()
{
    static BrandingControl* instance = []
    {
        auto* control = new BrandingControl();
        branding_control = control;
        return control;
    }();
    return branding_control_gone ? nullptr : instance;
}

BrandingControl* InitBranding()
{
    return GetBrandingControlInst();
}

GenTLBranding& GetBranding()
{
    // Never destroyed, so a late query during process exit still finds it.
    static DefaultBranding* fallback = new DefaultBranding();
    GetBrandingControlInst();
    BrandingControl* control = branding_control.load();
    if (control && control->Installed())
        return *control->Installed();
    return *fallback;
}

} // namespace GenTLCore
