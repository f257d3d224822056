// The conversion's helper threads (platform::CHelpers) over the shared work of overlap.h; built
// only where runs of lines are shared (not into the MS-DOS program, whose one buffer is written
// at once).
#include "overlap.h"
#include "platform.h"

void CStdioFile::PaceSharing(os::Sharing* sharing) { SYSTEM_CALL(PaceSharing)(m_work, sharing); }

namespace platform
{
CHelpers::CHelpers(CStdioFile* pacing) : m_pacing(pacing), m_sharing(SYSTEM_CALL(StartSharing)())
{
    if (m_pacing != nullptr)
        m_pacing->PaceSharing(m_sharing);
}

CHelpers::~CHelpers()
{
    if (m_pacing != nullptr)
        m_pacing->PaceSharing(nullptr);
    SYSTEM_CALL(EndSharing)(m_sharing);
}

unsigned CHelpers::Parts() { return SYSTEM_CALL(SharedParts)(m_sharing); }

void CHelpers::Share(unsigned parts, void (*work)(void*, unsigned), void* context)
{
    SYSTEM_CALL(ShareWork)(m_sharing, parts, work, context);
}
} // namespace platform
