/*
 * Draws a text bar that overwrites its own line as a known number of steps completes. Progressed
 * decides whether a step is due, sizes the bar from the current console width and writes it to the
 * stream given at construction. The lineOpen_ flag remembers that the cursor still stands on the
 * bar's line, so EndLine adds a newline only then.
 */
#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <stdexcept>

namespace kelva::tools
{

ProgressBar::ProgressBar(uint64_t n, const char* label, std::ostream& out)
    : n_(n), labelLength_(0), frequency_(n), out_(out), label_(label ? label : "")
{
    if (n == 0)
        throw std::invalid_argument("ProgressBar: the number of steps must be at least 1");
    // Set here because labelLength_ is declared before label_, so it is initialised while label_
    // does not exist yet.
    labelLength_ = static_cast<int>(label_.size());
}

void ProgressBar::SetFrequencyUpdate(uint64_t frequency)
{
    if (frequency == 0)
        throw std::invalid_argument("ProgressBar: the drawing frequency must be at least 1");
    // The cap keeps n_ / frequency_ at 1 or more, so the remainder in Progressed never divides by
    // zero.
    frequency_ = frequency < n_ ? frequency : n_;
}

void ProgressBar::SetStyle(const char* done, const char* remaining)
{
    done_ = done ? done : "";
    remaining_ = remaining ? remaining : "";
}

unsigned ProgressBar::GetConsoleWidth() const
{
    if (widthOverride_ != 0)
        return widthOverride_;
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return defaultWidth;
    return size.ws_col;
}

int ProgressBar::GetBarLength() const
{
    // Signed, so that an overlong label goes negative instead of wrapping. 80 columns and a
    // 10-character label leave 66, hence 33 cells.
    const long long free = static_cast<long long>(GetConsoleWidth()) - 4 - labelLength_;
    if (free <= 0)
        return 0;
    return static_cast<int>(static_cast<double>(free) * 0.5);
}

void ProgressBar::ClearBarField()
{
    for (unsigned i = 0; i < GetConsoleWidth(); ++i)
        out_ << ' ';
    out_ << '\r' << std::flush;
}

void ProgressBar::Progressed(uint64_t i)
{
    if (i > n_)
    {
        ClearBarField();
        std::cerr << "PROGRESS_BAR_EXCEPTION: _idx (" << i << ") went out of bounds, greater than n (" << n_ << ")."
                  << std::endl;
        lineOpen_ = false;
        return;
    }
    // With n = 10 and frequency 3 the interval is 3: steps 0, 3, 6 and 9 are drawn, then 10 as the
    // last.
    if (i != n_ && i % (n_ / frequency_) != 0)
        return;

    const int cells = GetBarLength();
    const double percent = static_cast<double>(i) * 100.0 / static_cast<double>(n_);
    const double step = cells > 0 ? 100.0 / cells : 0.0;
    out_ << ' ' << label_ << " [";
    // With 4 cells a step is 25: 0 percent fills none, 50 fills two, 51 already fills the third.
    for (int k = 0; k < cells; ++k)
        out_ << (percent > k * step ? done_ : remaining_);
    out_ << ']' << std::fixed << std::setprecision(1) << std::setw(5) << percent << "%\r" << std::flush;
    lineOpen_ = true;
}

void ProgressBar::EndLine()
{
    if (!lineOpen_)
        return;
    out_ << '\n' << std::flush;
    lineOpen_ = false;
}

} // namespace kelva::tools
