// One-line console progress bar, redrawn in place (every drawing ends with "\r"):
//   " " label " [" cells "]" percent(5 wide, one decimal) "%\r"
// The cell count follows the terminal of standard input: (columns - 4 - label length) / 2.
// Without a terminal the width is taken as 80 columns; a label wider than the terminal leaves
// no cells (never a negative count).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace kelva::tools
{

class ProgressBar
{
public:
    static constexpr unsigned defaultWidth = 80;

    // n: the step that means complete (at least 1, else std::invalid_argument).
    ProgressBar(uint64_t n, const char* label, std::ostream& out);

    // Draws only every n / frequency steps (and the last). 0 is refused (std::invalid_argument);
    // values above n act as n.
    void SetFrequencyUpdate(uint64_t frequency);
    void SetStyle(const char* done, const char* remaining);

    unsigned GetConsoleWidth() const;
    int GetBarLength() const;
    void ClearBarField();
    // Draws step i; a step above n blanks the line and reports the step on standard error.
    void Progressed(uint64_t i);

    // The last drawing left the cursor at the start of the bar's line (it ends in "\r"): text
    // written now would overwrite the bar. EndLine ends that line on the bar's stream first;
    // LineEnded notes that a newline was written elsewhere (on the same terminal).
    bool LineOpen() const { return lineOpen_; }
    void EndLine();
    void LineEnded() { lineOpen_ = false; }

    // Fixed width instead of the terminal's (0: follow the terminal again).
    void SetWidthOverride(unsigned columns) { widthOverride_ = columns; }

private:
    uint64_t n_;
    int labelLength_;
    uint64_t frequency_;
    std::ostream& out_;
    std::string label_;
    std::string done_ = "=";
    std::string remaining_ = " ";
    unsigned widthOverride_ = 0;
    bool lineOpen_ = false;
};

} // namespace kelva::tools
