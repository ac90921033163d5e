// Selector digits: step through every combination of the selectors that govern a feature,
// like the digits of a counter, and put the selectors back afterwards.
#ifndef KELVA_GENAPI_SELECTORSET_H
#define KELVA_GENAPI_SELECTORSET_H

#include <GenApi/Interfaces.h>

namespace GENAPI_NAMESPACE
{

class KELVA_GENICAM_API ISelectorDigit
{
public:
    // Sets every selector to its first value; false when some selector has no value to take.
    virtual bool SetFirst() = 0;
    // With Tick, moves on to the next combination (the last selector counts fastest); false
    // once every combination was visited. Without Tick, writes the current combination again.
    virtual bool SetNext(bool Tick = true) = 0;
    // Writes back the values the selectors had when the digit was made.
    virtual void Restore() = 0;
    // "Selector=Value" for each selector, separated by ", ".
    virtual gcstring ToString() = 0;
    // The selectors, most significant first; with Incremental only those whose value the last
    // SetFirst or SetNext changed.
    virtual void GetSelectorList(FeatureList_t& SelectorList, bool Incremental = false) = 0;
    virtual ~ISelectorDigit();
};

// The selectors of one feature: those that select it, and their own selectors before them.
// Enumeration selectors take their available entries, integer selectors Min to Max by Inc
// (at most 256 values), boolean selectors false and true; selectors of other kinds are left
// out. The values of a selector are taken anew whenever a more significant one changed.
class KELVA_GENICAM_API CSelectorSet : public ISelectorDigit
{
public:
    explicit CSelectorSet(IBase* pBase);
    ~CSelectorSet() override;
    bool IsEmpty();
    bool SetFirst() override;
    bool SetNext(bool Tick = true) override;
    void Restore() override;
    gcstring ToString() override;
    void GetSelectorList(FeatureList_t& SelectorList, bool Incremental = false) override;

private:
    CSelectorSet(const CSelectorSet&) = delete;
    CSelectorSet& operator=(const CSelectorSet&) = delete;
    struct Digits;
    Digits* m_pDigits;
};

} // namespace GENAPI_NAMESPACE

#endif
