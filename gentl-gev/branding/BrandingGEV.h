// The product's branding: every product-specific answer the producer framework asks for,
// including the five module descriptions, their file names and SHA-1 digests.
#pragma once

#include "GenTLBranding.h"
#include "GenTLHandle.h"

// Makes the one branding object of the process; the core configuration installs it.
GenTLCore::SharedPointer<GenTLCore::GenTLBranding> CreateBrandingGEV();
