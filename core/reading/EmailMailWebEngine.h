#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QPageLayout>

namespace QCoro {
template<typename T>
class Task;
}
class QObject;
class QPrinter;

// The web engine's side of reading and printing mail: the views' profile, PDF pages and printing.
// It lives in a library of its own (libHalvicEmailWeb, beside this one), loaded the first time a
// thread is shown or printed, so that starting the app does not wait for the engine's libraries.
// That library also backs the QML module Halvic.Email.Web, which holds the web view: importing it
// loads the library, whose loading registers the page schemes before any web view can exist.

namespace halvic {

class EmailMailWebProfile;

class EmailMailWebEngine
{
public:
    virtual ~EmailMailWebEngine() = default;

    /// Where the OpenGL context that the web engine's and the windows' contexts share with is
    /// made.
    enum class SharedContext {
        /// As the application object is made (Qt's own way).
        madeWithApplication,
        /// By `installSharedContext`, once `startSharedContext` has set OpenGL up.
        madeBeforeFirstWindow,
    };
    /// What the engine needs of the application, set before the application object exists: the
    /// scene graph on OpenGL, and OpenGL contexts shared between threads.
    static void prepareApplication(SharedContext shared = SharedContext::madeWithApplication);
    /// Starts setting the platform's OpenGL up on a thread of its own, right after the
    /// application object exists (prepared with `madeBeforeFirstWindow`): it loads the driver, a
    /// tenth of a second on a software rasteriser, which the rest of the start then need not wait
    /// for. Until `installSharedContext` nothing may make a window, a web view or an OpenGL
    /// context: Qt sets its OpenGL up on first use, on one thread at a time only.
    static void startSharedContext();
    /// Waits for the set-up `startSharedContext` started, then makes the shared context (a few
    /// milliseconds) and makes it the one every window and web view shares with; before the
    /// first window. Where the platform's OpenGL is a software rasteriser, the windows then draw
    /// on the application's thread, one after the other (unless QSG_RENDER_LOOP says otherwise).
    /// Nothing to do once done, or when it was never started.
    static void installSharedContext();
    /// Whether the OpenGL renderer of this name (its GL_RENDERER string) draws on the CPU.
    static bool isSoftwareRasteriser(QByteArrayView renderer);
    /// The renderer the set-up found; empty before `installSharedContext`, or without OpenGL.
    static QByteArray openGLRenderer();
    /// The engine, its library loaded on the first call. A library that cannot be loaded is a
    /// broken installation, and no mail could be shown safely: the process ends with the error.
    static EmailMailWebEngine &shared();

    /// A profile for web views (a WebEngineProfile) that serves `owner`'s pages through its
    /// request filter and schemes; `owner` owns it.
    virtual QObject *makeViewProfile(EmailMailWebProfile &owner) = 0;
    /// The page as a PDF paginated at `layout`; throws when it cannot be loaded or made.
    virtual QCoro::Task<QByteArray> pdfData(QString html, QPageLayout layout) = 0;
    /// Prints every page of `pdf` onto `printer`; throws EmailThreadDocumentActionError for bytes
    /// that are no PDF.
    virtual bool printPDF(const QByteArray &pdf, const QString &jobTitle, QPrinter &printer) = 0;
    /// Asks for a printer, renders `html` at its paper and prints it: false when the dialog was
    /// cancelled; throws when a chosen printer did not take the job.
    virtual QCoro::Task<bool> printWithDialog(QString html, QString title) = 0;
};

} // namespace halvic
