/*
 * Replaces the process's branding with a new FakeBranding and returns a reference that lasts as
 * long as the installed pointer.
 */
#include "FakeBranding.h"

namespace FakeTL
{

FakeBranding& InstallFakeBranding()
{
    auto branding = GenTLCore::MakeSharedPointer<FakeBranding>();
    FakeBranding& installed = *branding;
    GenTLCore::InitBranding()->StartupConfigure(GenTLCore::SharedPointer<GenTLCore::GenTLBranding>(branding));
    return installed;
}

} // namespace FakeTL
