// Reading through an iterator of one of the module's lists (value, next, previous): an iterator
// made stale by a change of its list (the storage moved or shrank under it) is refused with
// ValueError, as erase refuses one, instead of reading freed memory. The wrappers call
// kelva_iterator_reads_its_list (conventions.i) before SWIG's own iterator code.

%{
#include <cstdint>
#include <type_traits>
#include <vector>

namespace KelvaPy
{

// The sequence a SWIG iterator keeps is private to it. An explicit instantiation may name a
// private member (no access check applies there): it hands the member pointer to a friend.
struct IteratorSequence
{
    typedef swig::SwigPtr_PyObject swig::SwigPyIterator::*Member;
    friend Member SequenceMember(IteratorSequence);
    static PyObject* Of(const swig::SwigPyIterator& it) { return it.*SequenceMember(IteratorSequence()); }
};
template <IteratorSequence::Member member> struct IteratorSequenceAccess
{
    friend IteratorSequence::Member SequenceMember(IteratorSequence) { return member; }
};
template struct IteratorSequenceAccess<&swig::SwigPyIterator::_seq>;

// The protected ends of SWIG's closed iterators, read through member pointers of a derived class.
template <class It> struct ClosedIteratorEnds : swig::SwigPyForwardIteratorClosed_T<It>
{
    using Base = swig::SwigPyForwardIteratorClosed_T<It>;
    static It Begin(const Base& it) { return it.*(&ClosedIteratorEnds::begin); }
    static It End(const Base& it) { return it.*(&ClosedIteratorEnds::end); }
};

template <class Vector> typename Vector::iterator ListBegin(Vector& list, typename Vector::iterator*) { return list.begin(); }
template <class Vector> typename Vector::iterator ListEnd(Vector& list, typename Vector::iterator*) { return list.end(); }
template <class Vector> typename Vector::reverse_iterator ListBegin(Vector& list, typename Vector::reverse_iterator*) { return list.rbegin(); }
template <class Vector> typename Vector::reverse_iterator ListEnd(Vector& list, typename Vector::reverse_iterator*) { return list.rend(); }

// The address of the element an iterator names (compared as a number: it may be stale).
template <class T> uintptr_t ElementAddress(const typename std::vector<T>::iterator& it) { return reinterpret_cast<uintptr_t>(it.base()); }
template <class T> uintptr_t ElementAddress(const typename std::vector<T>::reverse_iterator& it)
{
    return reinterpret_cast<uintptr_t>(it.base().base()) - sizeof(T);
}

// 1: readable (or at the edge where SWIG itself raises StopIteration), 0: stale, -1: not an
// iterator of this iterator type.
template <class Vector, class It> int IteratorReadable(swig::SwigPyIterator* iterator, Vector& list, bool back)
{
    typedef typename Vector::value_type T;
    auto* typed = dynamic_cast<swig::SwigPyIterator_T<It>*>(iterator);
    if (!typed)
        return -1;
    const It& current = typed->get_current();
    // Forward iterators read the next element toward the end; a reverse one's "back" is forward.
    const bool reverse = !std::is_same<It, typename Vector::iterator>::value;
    uintptr_t at = ElementAddress<T>(current);
    if (back)
        at = reverse ? at + sizeof(T) : at - sizeof(T);
    const uintptr_t first = reinterpret_cast<uintptr_t>(list.data());
    const uintptr_t last = first + list.size() * sizeof(T);
    if (at >= first && at < last && (at - first) % sizeof(T) == 0)
        return 1;
    // A closed iterator over the list as it is, at its own edge: SWIG raises StopIteration.
    auto* closed = dynamic_cast<swig::SwigPyForwardIteratorClosed_T<It>*>(iterator);
    It* kind = nullptr;
    if (closed && ClosedIteratorEnds<It>::Begin(*closed) == ListBegin(list, kind) &&
        ClosedIteratorEnds<It>::End(*closed) == ListEnd(list, kind) &&
        current == (back ? ListBegin(list, kind) : ListEnd(list, kind)))
        return 1;
    return 0;
}

template <class Vector> int ListIteratorReadable(swig::SwigPyIterator* iterator, PyObject* sequence, swig_type_info* type, bool back)
{
    void* argp = nullptr;
    if (!SWIG_IsOK(SWIG_ConvertPtr(sequence, &argp, type, 0)))
    {
        PyErr_Clear();
        return -1;
    }
    if (!argp)
        return 0; // the list was deleted
    Vector& list = *static_cast<Vector*>(argp);
    const int forward = IteratorReadable<Vector, typename Vector::iterator>(iterator, list, back);
    return forward >= 0 ? forward : IteratorReadable<Vector, typename Vector::reverse_iterator>(iterator, list, back);
}

} // namespace KelvaPy

// False with ValueError set for an iterator of one of the module's lists that no longer points
// into its list; true for a readable one and for iterators of other sequences.
static bool kelva_iterator_reads_its_list(swig::SwigPyIterator* iterator, bool back)
{
    PyObject* sequence = KelvaPy::IteratorSequence::Of(*iterator);
    if (!sequence)
        return true;
    int readable = KelvaPy::ListIteratorReadable<std::vector<Kelva::DeviceInfo>>(
        iterator, sequence, SWIGTYPE_p_std__vectorT_Kelva__DeviceInfo_std__allocatorT_Kelva__DeviceInfo_t_t, back);
    if (readable < 0)
        readable = KelvaPy::ListIteratorReadable<std::vector<Kelva::InterfaceInfo>>(
            iterator, sequence, SWIGTYPE_p_std__vectorT_Kelva__InterfaceInfo_std__allocatorT_Kelva__InterfaceInfo_t_t, back);
    if (readable < 0)
        readable = KelvaPy::ListIteratorReadable<std::vector<Kelva::DefectivePixel>>(
            iterator, sequence, SWIGTYPE_p_std__vectorT_Kelva__DefectivePixel_std__allocatorT_Kelva__DefectivePixel_t_t, back);
    if (readable == 0)
    {
        PyErr_SetString(PyExc_ValueError, "the iterator does not point at an element of its list (it is past an end, or the list changed since it was made)");
        return false;
    }
    return true;
}
%}
