// The fake sign-in service and the fake cloud on loopback ports, as a program of its own, so that
// the real application can be run against them.
//
//   halvic_fake_services --environment FILE --journal FILE [--messages N] [--slow-pages MS] [--provider WORD]
//
// Once both listen, FILE of --environment gets the variables the application reads with
// --halvic-email-env-overrides (one NAME=VALUE a line, written whole). Every request either
// service receives is appended to the journal as one JSON object a line: "service" ("signIn" or
// "cloud"), "method", "path", "query", "idempotencyKey" and "body" (the JSON body, when there is one).
// One user can sign in: "ada@example.com" with the password "correct horse"; her one account is
// of the provider the cloud names WORD ("gmail" unless given, e.g. "icloud"). Lines on standard
// input steer the cloud: "hold" keeps every answer back until "release" (which carries out too what
// a client that has gone meanwhile sent), "send-fault server-error", "send-fault unavailable
// SECONDS" and "send-fault in-progress" give the next send a 500, a 503 with Retry-After or a 409
// "in_progress", "send-fate refused" has the provider refuse the next new send for good (422), and
// "deliveries" journals the plain bodies of the sends that reached the provider ("delivered");
// each is journalled as {"service":"control","command":…} once in force). --messages gives the mailbox N messages (8 by
// default), and --slow-pages answers each page of the mailbox's list MS milliseconds late, as a
// first sync of a large mailbox over a slow line. Runs until killed or its input ends.

#include "FakeCloudServer.h"
#include "FakeFrontendApi.h"
#include "FakeMailbox.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

void fillMailbox(test::FakeMailbox &mailbox, int count, const QString &provider)
{
    mailbox.now = QDateTime::currentMSecsSinceEpoch();
    // Archives offer an undo for the whole run.
    mailbox.undoExpiresAt = mailbox.now + qint64(24) * 3600 * 1000;
    MailAccountDto account = test::cloudAccount(u"acct-ada"_s, u"ada@example.com"_s);
    account.provider = provider;
    mailbox.addAccount(account);
    for (int n = 0; n < count; ++n) {
        MailMessageDto message =
            test::inboxMessage(u"ada-m%1"_s.arg(n, 3, 10, QChar(u'0')), u"acct-ada"_s,
                               mailbox.now - qint64(n + 1) * 60'000, u"Stored note number %1"_s.arg(n));
        message.from = u"Sender <sender@example.com>"_s;
        message.provider = provider;
        MailMessageContent content;
        content.messageId = message.id;
        content.plainText = u"Hello from the fake cloud, message %1."_s.arg(n);
        content.fetchedAt = message.receivedAt;
        mailbox.addMessage(message, content);
    }
}

void journal(QFile &file, const QString &service, const test::FakeHttpRequest &request)
{
    QJsonObject entry{{u"service"_s, service},
                      {u"method"_s, QString::fromLatin1(request.method)},
                      {u"path"_s, QString::fromLatin1(request.path)},
                      {u"query"_s, QString::fromLatin1(request.query)}};
    if (const auto key = request.header("Idempotency-Key"))
        entry.insert(u"idempotencyKey"_s, QString::fromLatin1(*key));
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (!body.isNull())
        entry.insert(u"body"_s, body.isObject() ? QJsonValue(body.object()) : QJsonValue(body.array()));
    file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOption({u"environment"_s, u"Where the variables for the application go."_s, u"file"_s});
    parser.addOption({u"journal"_s, u"Where the received requests go."_s, u"file"_s});
    parser.addOption({u"messages"_s, u"How many messages the mailbox holds."_s, u"count"_s, u"8"_s});
    parser.addOption({u"slow-pages"_s, u"How late each page of the mail list is answered."_s, u"ms"_s, u"0"_s});
    parser.addOption({u"provider"_s, u"The cloud's word for the account's provider."_s, u"word"_s, u"gmail"_s});
    parser.process(application);
    if (!parser.isSet(u"environment"_s) || !parser.isSet(u"journal"_s)) {
        std::fputs("halvic_fake_services: --environment and --journal are needed\n", stderr);
        return 2;
    }

    QFile journalFile(parser.value(u"journal"_s));
    if (!journalFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fputs("halvic_fake_services: the journal cannot be written\n", stderr);
        return 1;
    }

    test::FakeFrontendApi signIn;
    signIn.addUser(u"ada@example.com"_s, u"correct horse"_s, u"Ada"_s, u"Lovelace"_s);
    // Tokens that outlive the run, so that the journal holds what the user did, not refreshes.
    signIn.setTokenLifetimeSeconds(3600);
    test::FakeMailbox mailbox;
    fillMailbox(mailbox, qMax(1, parser.value(u"messages"_s).toInt()), parser.value(u"provider"_s));
    test::FakeCloudServer cloud;
    mailbox.install(cloud);
    if (const int pageDelayMs = parser.value(u"slow-pages"_s).toInt(); pageDelayMs > 0) {
        cloud.setHandler([answer = cloud.handler(), pageDelayMs](const test::FakeHttpRequest &request) {
            test::FakeHttpReply reply = answer(request);
            if (request.method == "GET" && request.path == "/api/mail/messages")
                reply.delayMs = pageDelayMs;
            return reply;
        });
    }

    QObject::connect(&signIn.server(), &test::FakeCloudServer::requestReceived, &application,
                     [&] { journal(journalFile, u"signIn"_s, signIn.server().requests().constLast()); });
    QObject::connect(&cloud, &test::FakeCloudServer::requestReceived, &application,
                     [&] { journal(journalFile, u"cloud"_s, cloud.requests().constLast()); });

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            commands.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, count);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            const QList<QByteArray> words = command.split(' ');
            QJsonObject entry{{u"service"_s, u"control"_s}, {u"command"_s, QString::fromLatin1(command)}};
            using Fault = test::FakeMailbox::Fault;
            if (command == "hold") {
                cloud.setHolding(true);
            } else if (command == "release") {
                cloud.releaseHeld(true);
            } else if (words.first() == "send-fault" && words.size() >= 2) {
                const QByteArray &kind = words.at(1);
                Fault fault{"/api/mail/send", Fault::Kind::serverError, "POST"};
                if (kind == "unavailable") {
                    fault.kind = Fault::Kind::unavailable;
                    if (words.size() > 2)
                        fault.retryAfterSeconds = words.at(2).toInt();
                } else if (kind == "in-progress") {
                    fault.kind = Fault::Kind::inProgress;
                } else if (kind != "server-error") {
                    continue;
                }
                mailbox.faults.append(fault);
            } else if (command == "send-fate refused") {
                mailbox.sendFates.append(test::FakeMailbox::SendFate::refused);
            } else if (command == "deliveries") {
                QJsonArray delivered;
                for (const MailSendRequest &send : mailbox.deliveries())
                    delivered.append(send.bodyText.value_or(QString()));
                entry.insert(u"delivered"_s, delivered);
            } else {
                continue;
            }
            journalFile.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
            journalFile.flush();
        }
    });

    QSaveFile environment(parser.value(u"environment"_s));
    if (!environment.open(QIODevice::WriteOnly))
        return 1;
    const QString text = u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY=%1\nHALVIC_EMAIL_CLERK_PROXY_URL=%2\n"
                         "HALVIC_EMAIL_CLOUD_BASE_URL=%3\n"_s.arg(signIn.publishableKey(), signIn.baseUrl().toString(),
                                                                  cloud.baseUrl().toString());
    environment.write(text.toUtf8());
    if (!environment.commit())
        return 1;
    return QCoreApplication::exec();
}
