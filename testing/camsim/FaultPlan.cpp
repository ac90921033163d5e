#include "FaultPlan.h"

namespace kelva::camsim
{

PacketFate FaultPlan::payloadPacket()
{
    const uint64_t n = ++payloadCount_;
    // Draw for every packet, so the random sequence does not depend on the other faults.
    const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    if (hits(o_.dropEvery, n))
        return PacketFate::Drop;
    if (o_.burstEvery != 0 && o_.burstLength != 0 && (n - 1) % o_.burstEvery < o_.burstLength)
        return PacketFate::Drop;
    if (o_.dropRatio > 0 && draw < o_.dropRatio)
        return PacketFate::Drop;
    if (hits(o_.duplicateEvery, n))
        return PacketFate::Duplicate;
    if (hits(o_.reorderEvery, n))
        return PacketFate::SwapWithNext;
    return PacketFate::Send;
}

PacketFate FaultPlan::draw(std::mt19937_64& rng) const
{
    // Generators of their own: the payload pattern of a seed stays what it was.
    const double d = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    return o_.dropRatio > 0 && d < o_.dropRatio ? PacketFate::Drop : PacketFate::Send;
}

} // namespace kelva::camsim
