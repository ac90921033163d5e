// A small text table for the tools' device lists: "+" corners, "-" rules, "|" sides, one blank
// of padding each side, a rule between every two rows, cells left-aligned. Cells may hold
// several lines; any other control character in a cell is shown as text (see Visible), so a
// cell can never hold an escape sequence. A row can be formatted bold / yellow / centred (the
// header row); the bold and yellow are written only while colours are on (the tools turn them
// off when standard output is not a terminal).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kelva::tools
{

struct RowFormat
{
    bool bold = false;
    bool yellow = false;
    bool centred = false;
};

class Table
{
public:
    void addRow(std::vector<std::string> cells, RowFormat format = {});
    // On by default.
    void setColours(bool on) { colours_ = on; }
    void print(std::ostream& out) const;
    std::string str() const;

private:
    struct Row
    {
        std::vector<std::string> cells;
        RowFormat format;
    };
    std::vector<Row> rows_;
    bool colours_ = true;
};

std::ostream& operator<<(std::ostream& out, const Table& table);

// Removes ANSI escape sequences (ESC '[' ... final letter), for comparisons of the layout.
std::string stripEscapes(const std::string& text);

} // namespace kelva::tools
