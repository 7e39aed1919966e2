/*
 * Provides the single engine profile, created on first call with every download routed to
 * SaveDownload. Before the application starts, it also adds the renderer process cap to the
 * engine's command-line flags.
 */
#include "admin/maintenance/webProfile.h"

#include "admin/maintenance/webPageHandlers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

QWebEngineProfile* SharedWebProfile()
{
    // QPointer turns null if the profile is ever destroyed, and the next call then builds a fresh
    // one.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &SaveDownload);
    }
    return profile;
}

void PrepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--renderer-process-limit")) {
        if (!flags.isEmpty())
            flags += ' ';
        // For example "--foo" becomes "--foo --renderer-process-limit=4".
        flags += "--renderer-process-limit=" + QByteArray::number(kRendererProcessLimit);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}
