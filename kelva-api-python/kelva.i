// The Python module _kelva (with its proxy kelva.py): the camera API and the GenApi node model.
%module(directors="1", threads="1") kelva
%include "interpreter.i"

%{
#include <cstdint>
#include <vector>
%}

%include <stdint.i>

// Order matters: the exception handler first, then the conversions every wrapper shares, both
// before the standard library's iterator and stream classes, so that these check their
// arguments too.
%include "exceptions.i"
%include "conventions.i"

// The iterators of the lists keep the interpreter lock, as the lists' own methods do
// (conventions.i): a read through one never runs while another thread changes its list.
%nothreadallow;
%include <std_vector.i>
%clearnothreadallow;
// std::ios_base: the stream flags under cvar and the stream callback events. A stream callback
// is never null.
%typemap(check) std::ios_base::event_callback %{
    if (!$1)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
%}
%include <std_ios.i>

// Library names in snake case (GetNextImage -> get_next_image); the read accessors are renamed
// one by one to _get_... where they are declared.
%rename("%(undercase)s", %$isfunction, notregexmatch$name="^(_|operator)") "";


// Docstrings attach to the declarations that follow.
%include "camera/docstrings.i"

// ---- GenApi node model (node maps, nodes, callbacks, ports) --------------------------------
%include "genapi/genapi.i"

// ---- Camera API --------------------------------------------------------------------------
%include "camera/pfnc.i"
%include "camera/events.i"
%include "camera/values.i"
%include "camera/defects.i"
%include "camera/image.i"
%include "camera/buffer.i"
%include "camera/system.i"
%include "camera/polarization.i"
%include "camera/lists.i"
%include "camera/python.i"
