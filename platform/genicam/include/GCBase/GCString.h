// gcstring: the string type of names, values and descriptions. It may hold zero bytes; its
// length, not a terminator, is authoritative.
#ifndef KELVA_GCBASE_GCSTRING_H
#define KELVA_GCBASE_GCSTRING_H

#include <GCBase/GCNamespace.h>

#include <cstddef>
#include <iosfwd>
#include <string>

namespace GENICAM_NAMESPACE
{

// Wraps a std::string and takes null C strings as empty text in its constructors, searches, joins
// and comparisons. Implicit conversions run both ways, from and to C strings and std::string, so
// adding an overload here can make existing calls ambiguous.
class KELVA_GENICAM_API gcstring
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    gcstring() = default;
    gcstring(const char* text) : m_text(text ? text : "") {}
    // Copies exactly count bytes, zero bytes included: the three bytes 'a', 0, 'b' give length 3,
    // where the constructor above would stop at length 1. A null text gives an empty string
    // whatever the count.
    gcstring(const char* text, size_t count) : m_text(text ? std::string(text, count) : std::string()) {}
    gcstring(size_t count, char ch) : m_text(count, ch) {}
    gcstring(const std::string& text) : m_text(text) {}
    gcstring(std::string&& text) : m_text(std::move(text)) {}

    const char* c_str() const { return m_text.c_str(); }
    size_t size() const { return m_text.size(); }
    size_t length() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }
    void clear() { m_text.clear(); }
    void resize(size_t n, char ch = '\0') { m_text.resize(n, ch); }

    size_t find(char ch, size_t offset = 0) const { return m_text.find(ch, offset); }
    size_t find(const gcstring& s, size_t offset = 0) const { return m_text.find(s.m_text, offset); }
    // A null s is searched as empty text, which is found at offset itself as long as offset is not
    // beyond the end.
    size_t find(const char* s, size_t offset = 0) const { return m_text.find(s ? s : "", offset); }
    size_t rfind(char ch, size_t offset = npos) const { return m_text.rfind(ch, offset); }
    size_t rfind(const gcstring& s, size_t offset = npos) const { return m_text.rfind(s.m_text, offset); }
    size_t find_first_of(const gcstring& s, size_t offset = 0) const
    {
        return m_text.find_first_of(s.m_text, offset);
    }
    size_t find_first_not_of(const gcstring& s, size_t offset = 0) const
    {
        return m_text.find_first_not_of(s.m_text, offset);
    }
    size_t find_last_of(const gcstring& s, size_t offset = npos) const
    {
        return m_text.find_last_of(s.m_text, offset);
    }
    gcstring substr(size_t offset = 0, size_t count = npos) const
    {
        // An offset equal to the length gives an empty string, a larger one raises
        // std::out_of_range; a count past the end is cut to what is left.
        return gcstring(m_text.substr(offset, count));
    }
    int compare(const gcstring& s) const { return m_text.compare(s.m_text); }

    char& operator[](size_t i) { return m_text[i]; }
    char operator[](size_t i) const { return m_text[i]; }

    gcstring& operator+=(const gcstring& s)
    {
        m_text += s.m_text;
        return *this;
    }
    gcstring& operator+=(const char* s)
    {
        m_text += (s ? s : "");
        return *this;
    }
    gcstring& operator+=(char ch)
    {
        m_text += ch;
        return *this;
    }
    gcstring& append(const char* s, size_t n)
    {
        // Requires n readable bytes at s; null is not replaced here as it is in operator+=.
        m_text.append(s, n);
        return *this;
    }

    // The pointer refers to this object's own buffer and goes stale when the string is changed or
    // destroyed. Readers that rely on the terminator see only the part before the first zero byte.
    operator const char*() const { return m_text.c_str(); }
    operator std::string() const { return m_text; }
    const std::string& str() const { return m_text; }

    friend gcstring operator+(const gcstring& a, const gcstring& b) { return gcstring(a.m_text + b.m_text); }
    friend gcstring operator+(const gcstring& a, const char* b) { return gcstring(a.m_text + (b ? b : "")); }
    friend gcstring operator+(const char* a, const gcstring& b) { return gcstring((a ? a : "") + b.m_text); }
    friend bool operator==(const gcstring& a, const gcstring& b) { return a.m_text == b.m_text; }
    // Without this exact match, comparing with a literal would be ambiguous between turning b into
    // a gcstring and turning a into a const char*. A null b equals the empty string.
    friend bool operator==(const gcstring& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator==(const char* a, const gcstring& b) { return b == a; }
    friend bool operator!=(const gcstring& a, const gcstring& b) { return !(a == b); }
    friend bool operator!=(const gcstring& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const gcstring& b) { return !(b == a); }
    friend bool operator<(const gcstring& a, const gcstring& b) { return a.m_text < b.m_text; }
    friend bool operator>(const gcstring& a, const gcstring& b) { return a.m_text > b.m_text; }

private:
    std::string m_text;
};

KELVA_GENICAM_API std::ostream& operator<<(std::ostream& os, const gcstring& s);
KELVA_GENICAM_API std::istream& operator>>(std::istream& is, gcstring& s);

} // namespace GENICAM_NAMESPACE

namespace std
{
// Allows gcstring as a key in unordered containers. It hashes the same bytes that operator==
// compares, zero bytes included, so equal strings have equal hashes.
template <> struct hash<GENICAM_NAMESPACE::gcstring>
{
    size_t operator()(const GENICAM_NAMESPACE::gcstring& s) const noexcept { return hash<string>()(s.str()); }
};
} // namespace std

#endif
