/*
 * Owns the thread that sets the search options and runs devscan, and reports the end through Done,
 * which the owner polls before deleting it.
 */
#include "admin/discovery/ioSearchThread.h"

#include "admin/discovery/devscanBinding.h"

TEnumThread::TEnumThread(DscEnumCallback callback)
    : Callback(callback)
{
}

TEnumThread::~TEnumThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TEnumThread::Start()
{
    // A second Start while the thread exists starts nothing.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Execute(); });
}

void TEnumThread::Execute()
{
    // Results are not examined: an unusable network simply finds nothing.
    try {
        if (Devscan.setSearchOpt && Devscan.enumSearch) {
            Devscan.setSearchOpt(Option1, Option2);
            if (Interfaces.isEmpty())
                Devscan.enumSearch(-1, Callback);
            for (const uint32_t index : std::as_const(Interfaces)) {
                if (StopFlag && StopFlag->load())
                    break;
                Devscan.enumSearch(int(index), Callback);
            }
        }
    } catch (...) {
    }
    // Reached even after an exception, so an owner waiting on Done never waits forever.
    Done.store(1);
}
