// CFeatureBag: feature persistence. StoreToBag collects the streamable features of a node
// map as name/value texts; LoadFromBag writes them back. The stream operators read and write
// the persistence text format (magic line, optional information lines, name TAB value lines).
#ifndef KELVA_GENAPI_FEATUREBAG_H
#define KELVA_GENAPI_FEATUREBAG_H

#include <GenApi/Interfaces.h>

#include <iosfwd>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API CFeatureBag
{
public:
    static const char* const MagicGUID;       // "{05D8C294-F295-4dfb-9D01-096BD04049F4}"
    static const char* const BaggerMagicGUID; // "{4709CB3C-7322-4460-84C3-DA11DDA09939}"

    CFeatureBag() = default;
    // Collects at most MaxNumPersistScriptEntries entries (-1: all); with a filter only the
    // features named in it. Returns the number of entries.
    int64_t StoreToBag(INodeMap* pNodeMap, const int MaxNumPersistScriptEntries = -1,
                       gcstring_vector* pFeatureFilter = nullptr);
    // Writes every entry; without an error list the first failure is raised after all entries
    // were tried, with one the faults are listed there and false is returned.
    bool LoadFromBag(INodeMap* pNodeMap, bool Verify = true, gcstring_vector* pErrorList = nullptr);

    void Clear();
    void Add(const gcstring& Name, const gcstring& Value);
    gcstring_vector& Names() { return m_Names; }
    gcstring_vector& Values() { return m_Values; }
    const gcstring_vector& Names() const { return m_Names; }
    const gcstring_vector& Values() const { return m_Values; }
    const gcstring& GetInfo() const { return m_Info; }
    void SetInfo(const gcstring& Info) { m_Info = Info; }
    gcstring ToString() const;

    KELVA_GENICAM_API friend std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
    KELVA_GENICAM_API friend std::istream& operator>>(std::istream& is, CFeatureBag& bag);

private:
    gcstring_vector m_Names;
    gcstring_vector m_Values;
    gcstring m_Info;
};

} // namespace GENAPI_NAMESPACE

#endif
