// A request made while the application object is being destroyed (a task woken by the end of its
// last reply at exit) must end at once as cancelled. Before, the transport made a new network
// manager that outlived the application, and the request never ended.
//
// The application's destruction cannot happen inside a Qt Test run, so this test has its own
// main: it destroys an application object and reports through its exit status.
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-client/MailHttp.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>

#include <cstdio>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

struct Outcome
{
    bool ended = false;
    bool cancelled = false;
};

QCoro::Task<> requestAtExit(Outcome &outcome)
{
    MailHttpRequest request;
    // Port 9 (discard) on loopback: nothing needs to answer, the request must not even leave.
    request.url = QUrl(u"http://127.0.0.1:9/api/mail/messages"_s);
    request.method = "GET"_ba;
    request.timeoutSeconds = 5;
    const MailFetch fetch = HalvicMailCloudClient::networkAccessFetch();
    try {
        co_await fetch(request);
    } catch (const MailTransportError &error) {
        outcome.cancelled = error.code() == MailTransportError::Code::cancelled;
    } catch (...) {
    }
    outcome.ended = true;
}

} // namespace

int main(int argc, char **argv)
{
    Outcome outcome;
    {
        QCoreApplication application(argc, argv);
        // A child of the application goes in the application's destructor, as the network
        // manager and the replies of the app do.
        auto *child = new QObject(&application);
        QObject::connect(child, &QObject::destroyed, [&outcome] { requestAtExit(outcome); });
    }
    std::printf("request made at exit: %s, %s\n", outcome.ended ? "ended" : "still waiting",
                outcome.cancelled ? "cancelled" : "not cancelled");
    return outcome.ended && outcome.cancelled ? 0 : 1;
}
