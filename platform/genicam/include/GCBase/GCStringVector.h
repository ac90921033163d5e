// gcstring_vector: a list of gcstrings; at() raises std::out_of_range.
#ifndef KELVA_GCBASE_GCSTRINGVECTOR_H
#define KELVA_GCBASE_GCSTRINGVECTOR_H

#include <GCBase/GCString.h>

#include <vector>

namespace GENICAM_NAMESPACE
{

class gcstring_vector : public std::vector<gcstring>
{
public:
    using std::vector<gcstring>::vector;
};

} // namespace GENICAM_NAMESPACE

#endif
