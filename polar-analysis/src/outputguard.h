// Outputs that share memory with an input, or with another output of the same call, would be
// overwritten while they are still being read, or would overwrite each other. The guard gives
// each such output a fresh matrix to be computed into and hands the results over once the work
// is done: into the caller's memory when only inputs shared it and its size and type already
// fit (the caller asked for the work in place), otherwise by rebinding the caller's header.
#pragma once

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace pfa
{
namespace detail
{

// Whether two matrices' buffers overlap. A view counts with its parent's whole range, so two
// disjoint views of one buffer are taken as sharing it (safe, at the price of a copy).
inline bool sharesMemory(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty() || !a.datastart || !b.datastart)
        return false;
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

class OutputGuard
{
public:
    // Null outputs are skipped by the caller before; every pointer here is a matrix to fill.
    OutputGuard(const std::vector<const cv::Mat*>& inputs, std::vector<cv::Mat*> outputs)
        : targets(std::move(outputs)), fresh(targets.size()), kinds(targets.size(), Direct)
    {
        for (size_t i = 0; i < targets.size(); ++i)
        {
            for (size_t j = 0; j < targets.size(); ++j)
                if (j != i && targets[j] != targets[i] && sharesMemory(*targets[i], *targets[j]))
                    kinds[i] = SharedWithOutput;
            if (kinds[i] == Direct)
                for (const cv::Mat* input : inputs)
                    if (sharesMemory(*targets[i], *input))
                        kinds[i] = SharedWithInput;
        }
    }

    // Where the work writes output i: the caller's matrix, or a fresh one.
    cv::Mat& operator[](size_t i) { return kinds[i] == Direct ? *targets[i] : fresh[i]; }

    // Called once all reading of the inputs is over.
    void finish()
    {
        for (size_t i = 0; i < targets.size(); ++i)
        {
            if (kinds[i] == Direct)
                continue;
            cv::Mat& target = *targets[i];
            if (kinds[i] == SharedWithInput && target.dims == fresh[i].dims && target.size == fresh[i].size &&
                target.type() == fresh[i].type())
                fresh[i].copyTo(target);
            else
                target = fresh[i];
        }
    }

private:
    enum Kind
    {
        Direct,
        SharedWithInput,
        SharedWithOutput
    };
    std::vector<cv::Mat*> targets;
    std::vector<cv::Mat> fresh;
    std::vector<Kind> kinds;
};

} // namespace detail
} // namespace pfa
