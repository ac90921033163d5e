// Pixel formats: one constant per format of the kit's table (PfncFormat_<name>, the code read as
// a signed 32-bit number) and their descriptions.

%{
#include <PfncFormat.h>
%}

// Generated at configure time from the pixel-format table: enum class PfncFormat { ... };
%include "PfncFormatEnum.i"

%rename(get_pixel_format_description) kelva_get_pixel_format_description;
%inline %{
static const char* kelva_get_pixel_format_description(PfncFormat format)
{
    return kelva::pfnc::GetPixelFormatDescription(format);
}
%}
