/*
 * Steps through the combinations of values of the selectors that a node depends on, like a counter
 * whose digits are selectors. The constructor collects the selectors and their settings, SetFirst
 * puts each on its first value, SetNext moves on by one combination and Restore writes the
 * settings back. Value lists are taken afresh whenever a digit is reset, as an earlier selector
 * may change what a later one offers. They are empty until SetFirst has run, so SetNext returns
 * false before that if there are selectors.
 */
#include <GenApi/SelectorSet.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

namespace GENAPI_NAMESPACE
{

ISelectorDigit::~ISelectorDigit() = default;

namespace
{

// Bounds the list for an integer selector with a huge range; values after the first 256 are not
// visited.
constexpr int64_t kMaxValues = 256;

std::vector<gcstring> ValuesOf(INode* selector)
{
    std::vector<gcstring> values;
    if (IEnumeration* e = dynamic_cast<IEnumeration*>(selector))
    {
        NodeList_t entries;
        e->GetEntries(entries);
        for (INode* node : entries)
            if (IEnumEntry* entry = dynamic_cast<IEnumEntry*>(node))
                if (IsAvailable(node))
                    values.push_back(entry->GetSymbolic());
    }
    else if (dynamic_cast<IBoolean*>(selector))
    {
        values = {gcstring("0"), gcstring("1")};
    }
    else if (IInteger* i = dynamic_cast<IInteger*>(selector))
    {
        int64_autovector_t list = i->GetListOfValidValues(true);
        if (!list.empty())
        {
            for (size_t n = 0; n < list.size() && static_cast<int64_t>(n) < kMaxValues; ++n)
                values.push_back(gcstring(std::to_string(list[n])));
        }
        else
        {
            // An increment below 1 is raised to 1, since the loop would otherwise not advance.
            int64_t min = i->GetMin(), max = i->GetMax(), inc = std::max<int64_t>(1, i->GetInc());
            for (int64_t v = min, n = 0; v <= max && n < kMaxValues; ++n)
            {
                values.push_back(gcstring(std::to_string(v)));
                // The gap is tested before the step, so v does not run past max: 0 to 10 by 4
                // gives 0, 4 and 8, then stops as 2 is less than 4.
                if (max - v < inc)
                    break;
                v += inc;
            }
        }
    }
    return values;
}

bool Iterable(INode* node)
{
    return dynamic_cast<IEnumeration*>(node) || dynamic_cast<IBoolean*>(node) || dynamic_cast<IInteger*>(node);
}

// The selectors of node, each preceded by its own selectors; every node once.
void Collect(INode* node, std::vector<INode*>& out, std::unordered_set<INode*>& seen)
{
    ISelector* selector = dynamic_cast<ISelector*>(node);
    if (!selector)
        return;
    FeatureList_t selecting;
    selector->GetSelectingFeatures(selecting);
    for (IValue* value : selecting)
    {
        INode* s = value ? value->GetNode() : nullptr;
        // A node is marked before the recursion, which therefore ends even when selectors refer to
        // each other in a circle.
        if (!s || !seen.insert(s).second)
            continue;
        Collect(s, out, seen);
        // A selector of another kind is left out, but its own selectors have been collected by
        // now.
        if (Iterable(s))
            out.push_back(s);
    }
}

} // namespace

struct CSelectorSet::Digits
{
    struct Digit
    {
        INode* node;
        gcstring original;
        std::vector<gcstring> values;
        size_t index;
        bool changed;
    };
    std::vector<Digit> digits;

    void Write(Digit& d)
    {
        dynamic_cast<IValue*>(d.node)->FromString(d.values[d.index], true);
    }
    // Takes fresh values for digits from..end and sets each to its first; false when one has
    // none.
    bool Reset(size_t from)
    {
        // The order matters: each digit is written before the values of the next are fetched. On a
        // false result the digits before the empty one have already been set.
        for (size_t i = from; i < digits.size(); ++i)
        {
            Digit& d = digits[i];
            d.values = ValuesOf(d.node);
            if (d.values.empty())
                return false;
            d.index = 0;
            d.changed = true;
            Write(d);
        }
        return true;
    }
};

CSelectorSet::CSelectorSet(IBase* pBase) : m_pDigits(new Digits)
{
    INode* node = dynamic_cast<INode*>(pBase);
    if (!node)
    {
        if (IValue* value = dynamic_cast<IValue*>(pBase))
            node = value->GetNode();
    }
    if (!node)
    {
        delete m_pDigits;
        throw INVALID_ARGUMENT_EXCEPTION("CSelectorSet: the argument is not a node");
    }
    std::vector<INode*> selectors;
    // Starting with the node itself keeps it from being listed as its own selector.
    std::unordered_set<INode*> seen{node};
    try
    {
        Collect(node, selectors, seen);
        for (INode* s : selectors)
        {
            // An unreadable selector gets an empty text, which Restore takes as nothing to write
            // back.
            gcstring original = IsReadable(s) ? dynamic_cast<IValue*>(s)->ToString() : gcstring();
            m_pDigits->digits.push_back(Digits::Digit{s, original, {}, 0, false});
        }
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so the digits are
        // freed here.
        delete m_pDigits;
        throw;
    }
}

CSelectorSet::~CSelectorSet()
{
    delete m_pDigits;
}

bool CSelectorSet::IsEmpty()
{
    return m_pDigits->digits.empty();
}

bool CSelectorSet::SetFirst()
{
    NodeCallScope calls; // what a callback defers runs after every selector is set
    for (Digits::Digit& d : m_pDigits->digits)
        d.changed = false;
    return m_pDigits->Reset(0);
}

bool CSelectorSet::SetNext(bool Tick)
{
    NodeCallScope calls; // what a callback defers runs after every selector is set
    std::vector<Digits::Digit>& digits = m_pDigits->digits;
    for (Digits::Digit& d : digits)
        d.changed = false;
    // Without Tick the current combination is written again, for instance after something else
    // moved the selectors.
    if (!Tick)
    {
        for (Digits::Digit& d : digits)
        {
            if (d.index >= d.values.size())
                return false;
            m_pDigits->Write(d);
        }
        return true;
    }
    // The last digit counts fastest; a digit that runs over starts again and carries.
    for (size_t i = digits.size(); i-- > 0;)
    {
        Digits::Digit& d = digits[i];
        // With two values in the first digit and three in the last, positions run 0/0, 0/1, 0/2;
        // then the last has no next value, the first goes to 1 and Reset returns the last to 0.
        if (d.index + 1 < d.values.size())
        {
            ++d.index;
            d.changed = true;
            m_pDigits->Write(d);
            return m_pDigits->Reset(i + 1);
        }
    }
    return false;
}

void CSelectorSet::Restore()
{
    NodeCallScope calls; // what a callback defers runs after every selector is set
    // Most significant first: the values of the later selectors may depend on the earlier.
    std::exception_ptr first;
    for (Digits::Digit& d : m_pDigits->digits)
    {
        if (d.original.empty())
            continue;
        try
        {
            dynamic_cast<IValue*>(d.node)->FromString(d.original, false);
        }
        catch (const GENICAM_NAMESPACE::GenericException&)
        {
            // Restore the others, then report the first failure.
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

gcstring CSelectorSet::ToString()
{
    std::string text;
    for (Digits::Digit& d : m_pDigits->digits)
    {
        if (!text.empty())
            text += ", ";
        text += d.node->GetName().str() + "=" + dynamic_cast<IValue*>(d.node)->ToString().str();
    }
    return gcstring(text);
}

void CSelectorSet::GetSelectorList(FeatureList_t& SelectorList, bool Incremental)
{
    SelectorList.clear();
    // Incremental limits the list to the selectors moved or reset by the latest SetFirst or
    // SetNext.
    for (Digits::Digit& d : m_pDigits->digits)
        if (!Incremental || d.changed)
            SelectorList.push_back(dynamic_cast<IValue*>(d.node));
}

} // namespace GENAPI_NAMESPACE
