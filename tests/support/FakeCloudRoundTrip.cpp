// The round trip goes through the application's own transport, so it lives apart from the server:
// a test built without the core library (the sign-in client's) uses the server alone.
#include "FakeCloudServer.h"

#include "cloud/mail-client/HalvicMailCloudClient.h"

#include <qcoro/qcorotask.h>

#include <QtTest/QTest>

namespace halvic::test {

void FakeCloudServer::roundTrip()
{
    const int before = m_roundTrips;
    MailHttpRequest request;
    request.url = url(QString::fromLatin1(roundTripTarget()));
    // Answered in readFrom(), without the queue or the handler.
    const MailFetch fetch = HalvicMailCloudClient::networkAccessFetch();
    const QCoro::Task<MailHttpResponse> answered = fetch(std::move(request));
    QVERIFY(QTest::qWaitFor([&] { return m_roundTrips > before && answered.isReady(); }, 10000));
}

} // namespace halvic::test
