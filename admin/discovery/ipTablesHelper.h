#pragma once
// The program's link to twl-route-helper: finds it, starts it, sends it one
// request at a time and waits, bounded, for each answer. The helper ends
// when it is stopped here, and removes what it wrote when this process ends
// without stopping it.
#include "admin/routehelper/routeProtocol.h"

#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

class TRouteHelperLink {
public:
    // The environment variable that names the helper to use, ahead of the
    // places searched otherwise (tests, a helper installed elsewhere).
    static constexpr const char* kPathVariable = "TWL_ROUTE_HELPER";
    static constexpr int kAnswerTimeoutMs = 10000;

    TRouteHelperLink();
    ~TRouteHelperLink();
    TRouteHelperLink(const TRouteHelperLink&) = delete;
    TRouteHelperLink& operator=(const TRouteHelperLink&) = delete;

    // Starts the helper unless it runs. False, with Problem() saying why,
    // when none can be run.
    bool Start();
    // Releases the helper (it removes what is still recorded) and waits for
    // its end.
    void Stop();
    bool Running() const { return m_fd >= 0; }

    // One request and its answer; NoHelper when the helper is not running or
    // did not answer in time (it is then stopped).
    routehelper::TAnswer Ask(const routehelper::TRequest& request);

    // Called when a running helper is found gone (it ended, was killed or
    // stopped answering), once it has been waited for; from the event loop
    // when the helper dies between requests (with an application object).
    void OnLost(std::function<void()> handler) { m_onLost = std::move(handler); }

    // Why host routes can't be written, for the operator; empty when they
    // can. ProblemReason: NoHelper (none installed), NotPermitted (this user
    // may not run it), UnsafeHelper, NoCapability; Ok when there is none.
    const QString& Problem() const { return m_problem; }
    routehelper::TReason ProblemReason() const { return m_problemReason; }
    // The helper in use or last looked at.
    const QString& Path() const { return m_path; }

    // Whether this user may run the helper at path: for anyone but root the
    // file and every folder above it must belong to root and be closed to
    // other writers (a folder with the sticky bit keeps others from
    // replacing root's files in it). Empty when it may, else why not.
    static QString UnsafeBecause(const QString& path);

private:
    // The first helper that can do the job: $TWL_ROUTE_HELPER, beside the
    // program, then where an install puts it.
    bool Locate();
    void SetProblem(routehelper::TReason reason, const QString& text);
    void Drop();
    void Lost();

    QString m_path;
    QString m_problem;
    routehelper::TReason m_problemReason = routehelper::TReason::Ok;
    int m_fd = -1;
    pid_t m_pid = -1;
    std::unique_ptr<QSocketNotifier> m_watch;
    bool m_inWatch = false;
    std::function<void()> m_onLost;
};
