// Write concatenators: a batch of feature writes (name and value) that a node map carries out
// in one go, in the order they were added (CNodeMapRef::_ConcatenatedWrite).
#ifndef KELVA_GENAPI_NODEWRITECONCATENATOR_H
#define KELVA_GENAPI_NODEWRITECONCATENATOR_H

#include <GenApi/Types.h>

#include <vector>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CNodeWriteConcatenator
{
public:
    // One pending write.
    struct Entry
    {
        enum Kind
        {
            Text,
            Integer,
            Float,
            Boolean
        };
        gcstring Name;
        Kind Type;
        gcstring TextValue;
        int64_t IntValue;
        double FloatValue;
        bool BoolValue;
    };

    CNodeWriteConcatenator();
    void Add(const gcstring& FeatureName, const gcstring& Value);
    // A null text is refused (InvalidArgumentException).
    void Add(const gcstring& FeatureName, const char* Value);
    void Add(const gcstring& FeatureName, const int64_t Value);
    void Add(const gcstring& FeatureName, const double Value);
    void Add(const gcstring& FeatureName, const bool Value);
    void Clear();
    // Frees the batch.
    void Destroy();
    const std::vector<Entry>& Entries() const;

protected:
    virtual ~CNodeWriteConcatenator();

private:
    CNodeWriteConcatenator(const CNodeWriteConcatenator&) = delete;
    CNodeWriteConcatenator& operator=(const CNodeWriteConcatenator&) = delete;
    std::vector<Entry> m_entries;
};

// Owns one batch and destroys it with itself.
class KELVA_GENICAM_API CNodeWriteConcatenatorRef
{
public:
    CNodeWriteConcatenatorRef();
    explicit CNodeWriteConcatenatorRef(CNodeWriteConcatenator* pConcatenator);
    virtual ~CNodeWriteConcatenatorRef();

    void _Add(const gcstring& FeatureName, const gcstring& Value);
    void _Add(const gcstring& FeatureName, const int64_t Value);
    void _Add(const gcstring& FeatureName, const double Value);
    void _Add(const gcstring& FeatureName, const bool Value);
    void _Clear();

    CNodeWriteConcatenator* _Ptr;

private:
    CNodeWriteConcatenatorRef(const CNodeWriteConcatenatorRef&) = delete;
    CNodeWriteConcatenatorRef& operator=(const CNodeWriteConcatenatorRef&) = delete;
    CNodeWriteConcatenator& Held();
};

} // namespace GENAPI_NAMESPACE

#endif
