#pragma once

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/workspace/WorkspaceTask.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

namespace halvic::test {

/// The cloud as a function of the request, without a socket: every request is recorded, and
/// while `holding` is set requests wait until `release()`, so a test can act while one is in flight.
class ScriptedCloud
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };
    std::function<Reply(const MailHttpRequest &)> handler = [](const MailHttpRequest &) { return Reply{404, {}}; };
    QList<MailHttpRequest> requests;
    bool holding = false;
    int waiting = 0;

    void release() { Q_EMIT m_gate->finished(); }

    HalvicMailCloudClient client()
    {
        MailFetch fetch = [this](MailHttpRequest request) { return respond(this, std::move(request)); };
        return HalvicMailCloudClient(
            HalvicCloudConfiguration(QUrl(QStringLiteral("https://cloud.test/")), QStringLiteral("tok"), 50), fetch);
    }

    /// Requests whose path ends with `suffix`.
    qsizetype count(const QString &suffix) const
    {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const MailHttpRequest &r) { return r.url.path().endsWith(suffix); });
    }

private:
    static QCoro::Task<MailHttpResponse> respond(ScriptedCloud *cloud, MailHttpRequest request)
    {
        cloud->requests.append(request);
        if (cloud->holding) {
            ++cloud->waiting;
            co_await qCoro(cloud->m_gate.get(), &WorkspaceTaskSignal::finished);
            --cloud->waiting;
        }
        const Reply reply = cloud->handler(request);
        MailHttpResponse response;
        response.statusCode = reply.status;
        response.body = reply.body;
        co_return response;
    }

    std::unique_ptr<WorkspaceTaskSignal> m_gate = std::make_unique<WorkspaceTaskSignal>();
};

} // namespace halvic::test
