// Captures what is written to file descriptor 2 (the producer log) while a piece of code runs.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <unistd.h>

inline std::string CaptureStderr(const std::function<void()>& body)
{
    FILE* sink = std::tmpfile();
    if (!sink)
        return "<no temporary file>";
    int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(sink);
    char chunk[1024];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, n);
    std::fclose(sink);
    return text;
}

// The text of a producer log line after its prefix (channel, level, thread, milliseconds, four
// blanks), or "<no prefix>" when the line does not have that shape.
inline std::string StripLogPrefix(const std::string& line)
{
    size_t pos = 20; // channel (12) and level (8) columns
    if (line.size() < pos)
        return "<no prefix>";
    for (int field = 0; field < 2; ++field)
    {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        const size_t digits = pos;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
            ++pos;
        if (pos == digits)
            return "<no prefix>";
    }
    if (line.compare(pos, 4, "    ") != 0)
        return "<no prefix>";
    return line.substr(pos + 4);
}

// Whether `text` equals `pattern`, where each "%p" in the pattern stands for a pointer as the
// log writes it ("0x" and lower-case hex digits).
inline bool MatchesWithPointers(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); ++p)
    {
        if (pattern.compare(p, 2, "%p") == 0)
        {
            if (text.compare(t, 2, "0x") != 0)
                return false;
            t += 2;
            const size_t digits = t;
            while (t < text.size() &&
                   ((text[t] >= '0' && text[t] <= '9') || (text[t] >= 'a' && text[t] <= 'f')))
                ++t;
            if (t == digits)
                return false;
            ++p;
            continue;
        }
        if (t >= text.size() || text[t] != pattern[p])
            return false;
        ++t;
    }
    return t == text.size();
}
