// The rules of policy.h.
#include "policy.h"

namespace policy
{
namespace
{
// Reads a decimal number at text, after any spaces: false where there is none or it would not fit.
bool ReadNumber(const char*& text, std::uint64_t& value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}
} // namespace

unsigned QuotaProcessors(std::uint64_t quota, std::uint64_t period)
{
    if (quota == 0 || period == 0)
        return 0;
    const std::uint64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
    return processors < 0xFFFF ? static_cast<unsigned>(processors) : 0xFFFF;
}

unsigned CpuMaxProcessors(const char* text)
{
    std::uint64_t quota = 0, period = 0;
    if (!ReadNumber(text, quota) || !ReadNumber(text, period))
        return 0; // "max ...": no limit
    return QuotaProcessors(quota, period);
}

unsigned CfsQuotaProcessors(const char* quotaText, const char* periodText)
{
    std::uint64_t quota = 0, period = 0;
    if (!ReadNumber(quotaText, quota) || !ReadNumber(periodText, period))
        return 0; // "-1": no limit
    return QuotaProcessors(quota, period);
}

unsigned UsableProcessors(unsigned affinity, unsigned limit)
{
    const unsigned usable = limit > 0 && limit < affinity ? limit : affinity;
    return usable > 0 ? usable : 1;
}

unsigned MostParts(unsigned processors)
{
    const unsigned spare = processors > 3 ? processors - 2 : 1;
    return spare < maximumHelpers + 1 ? spare : maximumHelpers + 1;
}

bool WatchFirst(unsigned processors, bool lastWaitShort) { return processors > 1 && lastWaitShort; }

unsigned CSharing::Parts()
{
    if (backOff > 0)
    {
        --backOff;
        return 1;
    }
    return inputBound ? 1 : most;
}

void CSharing::CountCall(unsigned parts, unsigned helpers, unsigned callerRan, bool allWatching)
{
    if (!allWatching || parts < 2 || helpers == 0)
        return;
    // The parts the helpers were to take: those left over for want of helpers are the caller's
    // (or a helper's, once its own is done).
    const unsigned helperParts = parts - 1 < helpers ? parts - 1 : helpers;
    const unsigned leftOver = parts - 1 - helperParts;
    const unsigned taken = callerRan > leftOver ? callerRan - leftOver : 0;
    if (2 * taken < helperParts)
        starved = 0;
    else if (++starved == starvedCallsToBackOff)
    {
        starved = 0;
        backOff = backOffQueries;
    }
}

void CSharing::CountRead(std::uint64_t waitedFor, std::uint64_t worked)
{
    readWaited += waitedFor;
    readWorked += worked;
    if (++reads < readWindow)
        return;
    inputBound = readWaited > readWorked;
    reads = 0;
    readWaited = readWorked = 0;
}
} // namespace policy
