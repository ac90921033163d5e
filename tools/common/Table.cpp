/*
 * Lays out rows of text cells as a ruled table. Printing takes two passes: the first splits each
 * cell into lines, makes them visible and finds the column widths, the second writes the padded
 * lines with a rule after each row. The widths must be final before any output, because the top
 * rule already needs them.
 */
#include "Table.h"

#include "VisibleText.h"

#include <algorithm>
#include <sstream>

namespace kelva::tools
{
namespace
{

// Gives at least one line, even for an empty text: "a\n" gives one line, "a\n\nb" gives three, the
// middle one empty.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (true)
    {
        const auto end = text.find('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (start == text.size())
            break; // a closing newline adds no empty line
    }
    return lines;
}

// Width as shown on a terminal: UTF-8 continuation bytes take no column.
size_t displayWidth(const std::string& s)
{
    // Counts code points: the two bytes C3 A9 count as one.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

void Table::addRow(std::vector<std::string> cells, RowFormat format)
{
    rows_.push_back({std::move(cells), format});
}

// Writes no newline after the last rule; the caller ends that line.
void Table::print(std::ostream& out) const
{
    size_t columns = 0;
    for (const Row& r : rows_)
        columns = std::max(columns, r.cells.size());
    // Without this, a table with no cells would print a lone "+".
    if (columns == 0)
        return;

    std::vector<size_t> width(columns, 0);
    std::vector<std::vector<std::vector<std::string>>> lines(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r)
    {
        lines[r].resize(columns);
        for (size_t c = 0; c < columns; ++c)
        {
            // A cell's own line breaks (the banner's) stay; everything else in a line is shown.
            lines[r][c] = splitLines(c < rows_[r].cells.size() ? rows_[r].cells[c] : std::string());
            for (std::string& l : lines[r][c])
            {
                // Must come before measuring, since escaping lengthens the text: a tab becomes the
                // two characters "\t".
                l = Visible(l);
                width[c] = std::max(width[c], displayWidth(l));
            }
        }
    }

    std::string rule = "+";
    for (size_t w : width)
        rule += std::string(w + 2, '-') + "+";

    out << rule << "\n";
    for (size_t r = 0; r < rows_.size(); ++r)
    {
        const RowFormat& f = rows_[r].format;
        // Kept apart from the cell text, so colour codes never count towards a width.
        std::string on;
        if (f.bold && colours_)
            on += "\033[1m";
        if (f.yellow && colours_)
            on += "\033[33m";
        size_t height = 0;
        for (const auto& cell : lines[r])
            height = std::max(height, cell.size());
        for (size_t l = 0; l < height; ++l)
        {
            out << "|";
            for (size_t c = 0; c < columns; ++c)
            {
                const std::string text = l < lines[r][c].size() ? lines[r][c][l] : std::string();
                // Can't wrap below zero: width[c] is the maximum over these same lines.
                const size_t spare = width[c] - displayWidth(text);
                // An odd remainder goes to the right: 5 spare columns give 2 before and 3 after.
                const size_t before = f.centred ? spare / 2 : 0;
                out << " ";
                if (!on.empty())
                    out << on;
                out << std::string(before, ' ') << text << std::string(spare - before, ' ');
                if (!on.empty())
                    out << "\033[0m";
                out << " |";
            }
            out << "\n";
        }
        out << rule;
        if (r + 1 < rows_.size())
            out << "\n";
    }
}

std::string Table::str() const
{
    std::ostringstream s;
    print(s);
    return s.str();
}

std::ostream& operator<<(std::ostream& out, const Table& table)
{
    table.print(out);
    return out;
}

std::string stripEscapes(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[')
        {
            i += 2;
            // Stops on the final letter, which the outer loop's increment then skips. A sequence
            // with no final letter swallows the rest of the text.
            while (i < text.size() && !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')))
                ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace kelva::tools
