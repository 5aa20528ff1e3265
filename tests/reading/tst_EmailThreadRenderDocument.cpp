#include "core/reading/EmailThreadRenderDocument.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

// Golden pages live beside this file in golden/; HALVIC_UPDATE_GOLDEN=1 rewrites them from the
// current output (read every diff before committing one).

namespace {

EmailThreadProjection thread(const QString &subject = u"Q3 plan's review"_s)
{
    return EmailThreadProjection::make(u"t1"_s, MailProvider::gmail, u"acct"_s, u"pt1"_s, subject,
                                       u"Ann <ann@example.com>"_s, {}, u"snippet"_s, {}, Date(700000000), false, false,
                                       {});
}

EmailMessageProjection message(const QString &id, bool unread = false)
{
    EmailMessageProjection m;
    m.id = id;
    m.accountId = u"acct"_s;
    m.sender = u"Ann O'Neil <ann@example.com>"_s;
    m.recipients = {u"Bob <bob@example.com>"_s, u"c@example.com"_s};
    m.snippet = u"Snippet of "_s + id;
    m.receivedAt = Date(700000000); // 2023-03-07 20:26:40 UTC
    m.isUnread = unread;
    return m;
}

EmailAttachmentProjection attachment(const QString &id, const QString &name, qint64 size, bool isInline = false)
{
    EmailAttachmentProjection a;
    a.id = id;
    a.messageID = u"m1"_s;
    a.fileName = name;
    a.contentType = u"application/octet-stream"_s;
    a.size = size;
    a.isInline = isInline;
    return a;
}

EmailMessageContent content(const QString &messageID, const QString &plain, std::optional<QString> html = std::nullopt,
                            QList<EmailAttachmentProjection> attachments = {})
{
    return EmailMessageContent::make(messageID, plain, std::move(html), std::move(attachments), Date(700000100));
}

struct Inputs
{
    EmailThreadProjection thread;
    QList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;
    QSet<QString> loading;

    EmailThreadRenderDocument build() const { return EmailThreadRenderDocument(thread, messages, contents, loading); }
};

QList<EmailAttachmentProjection> attachments(int count)
{
    static const char *names[] = {"report.pdf",  "sheet.xlsx", "deck.pptx", "photo.jpg", "notes.md",
                                  "archive.zip", "invite.ics", "song.mp3",  "clip.mp4",  "data.custom"};
    QList<EmailAttachmentProjection> list;
    for (int i = 0; i < count; ++i)
        list.append(attachment(u"a"_s + QString::number(i), QString::fromLatin1(names[i % 10]), 1000 * (i + 1)));
    return list;
}

Inputs fixture(const QString &name)
{
    Inputs in{thread(), {}, {}, {}};
    if (name == u"no-messages")
        return in;
    if (name == u"missing-and-loading") {
        auto m1 = message(u"m1"_s, true);
        m1.bodyPreview = u"  \n "_s; // blank preview: the snippet stands in
        auto m2 = message(u"m2"_s);
        m2.bodyPreview = u"  Trimmed preview <b>\n"_s;
        m2.ccRecipients = {u"Dee <dee@example.com>"_s};
        auto m3 = message(u"m3"_s);
        in.messages = {m1, m2, m3};
        in.contents.insert(u"m3"_s, content(u"m3"_s, u"Body present & being refetched"_s));
        in.loading = {u"m1"_s, u"m3"_s};
        return in;
    }
    if (name == u"plain-only") {
        auto m1 = message(u"m1"_s);
        m1.recipients.clear();
        in.messages = {m1};
        in.contents.insert(u"m1"_s, content(u"m1"_s, u"Line one\nLine <two> & \"three\""_s, u"   \n"_s));
        return in;
    }
    if (name == u"tagless-html") {
        in.messages = {message(u"m1"_s)};
        in.contents.insert(u"m1"_s, content(u"m1"_s, u"ignored"_s, u"  Tom & Jerry\n2 < 3  "_s));
        return in;
    }
    if (name == u"html-body") {
        in.messages = {message(u"m1"_s)};
        in.contents.insert(
            u"m1"_s,
            content(u"m1"_s, u"ignored"_s,
                    u"<p onclick=\"steal()\">Hi <a href=\"javascript:x()\">there</a></p><script>alert(1)</script>"_s));
        return in;
    }
    if (name.startsWith(u"attachments-")) {
        const int count = name.mid(12).toInt();
        in.messages = {message(u"m1"_s)};
        auto list = attachments(count);
        list.append(attachment(u"inline"_s, u"logo.png"_s, 10, true));
        in.contents.insert(u"m1"_s, content(u"m1"_s, u"See attached."_s, std::nullopt, list));
        return in;
    }
    if (name == u"unknown-sizes") {
        in.messages = {message(u"m1"_s)};
        in.contents.insert(u"m1"_s,
                           content(u"m1"_s, u"x"_s, std::nullopt,
                                   {attachment(u"a"_s, u"a.pdf"_s, 10), attachment(u"b"_s, u"b \"q\".pdf"_s, 0),
                                    attachment(u"c"_s, u"c.pdf"_s, 20)}));
        return in;
    }
    if (name == u"duplicate-attachment-id") {
        in.messages = {message(u"m1"_s)};
        in.contents.insert(
            u"m1"_s,
            content(u"m1"_s, u"x"_s, std::nullopt,
                    {attachment(u"dup"_s, u"first.pdf"_s, 10), attachment(u"dup"_s, u"second.pdf"_s, 20)}));
        return in;
    }
    qFatal("unknown fixture");
}

QString goldenPath(const QString &name)
{
    // The compiler cache makes __FILE__ relative to the build folder, so the folder comes from the build.
    return QStringLiteral(HALVIC_GOLDEN_DIR) + u"/"_s + name + u".html"_s;
}

} // namespace

class TstEmailThreadRenderDocument : public QObject
{
    Q_OBJECT
public:
    // Dates on the page follow the local zone; the golden pages are written in UTC.
    static void initMain() { qputenv("TZ", "UTC"); }
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void goldenPages_data();
    void goldenPages();
    void fieldsOfTheDocument();
    void idFollowsTheInputs();
    void attachmentLinksAreKeyedByMessageAndAttachment();
    void escaping();
};

void TstEmailThreadRenderDocument::goldenPages_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"no-messages", "missing-and-loading", "plain-only", "tagless-html", "html-body", "attachments-0",
          "attachments-10", "attachments-20", "unknown-sizes", "duplicate-attachment-id"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TstEmailThreadRenderDocument::goldenPages()
{
    QFETCH(QString, name);
    const auto document = fixture(name).build();
    QFile file(goldenPath(name));
    if (qEnvironmentVariableIntValue("HALVIC_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(document.html.toUtf8());
        return;
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString golden = QString::fromUtf8(file.readAll());
    QCOMPARE(document.html, golden);
}

void TstEmailThreadRenderDocument::fieldsOfTheDocument()
{
    const auto empty = fixture(u"no-messages"_s).build();
    QCOMPARE(empty.renderedMessageCount, 0);
    QVERIFY(empty.missingMessageIDs.isEmpty());
    QVERIFY(empty.loadingMessageIDs.isEmpty());
    QVERIFY(empty.id.startsWith(u"t1:"_s));
    QVERIFY(empty.id.endsWith(u':'));
    QVERIFY(empty.html.endsWith(u"<main aria-label=\"Q3 plan&#39;s review\">\n    \n  </main>\n</body>\n</html>"_s));
    QVERIFY(!empty.isComplete());

    const auto partial = fixture(u"missing-and-loading"_s).build();
    QCOMPARE(partial.threadID, u"t1"_s);
    QCOMPARE(partial.renderedMessageCount, 3);
    QCOMPARE(partial.missingMessageIDs, (QStringList{u"m1"_s, u"m2"_s}));
    QCOMPARE(partial.loadingMessageIDs, (QStringList{u"m1"_s, u"m3"_s}));
    QVERIFY(partial.id.endsWith(u":m1,m2"_s));
    QVERIFY(!partial.isComplete());
    QVERIFY(fixture(u"plain-only"_s).build().isComplete());
}

void TstEmailThreadRenderDocument::idFollowsTheInputs()
{
    Inputs in = fixture(u"missing-and-loading"_s);
    const auto first = in.build();
    QCOMPARE(in.build(), first);

    // A body arriving for a missing message drops it from the end of the id.
    in.contents.insert(u"m2"_s, content(u"m2"_s, u"arrived"_s));
    const auto arrived = in.build();
    QVERIFY(arrived.id != first.id);
    QVERIFY(arrived.id.endsWith(u":m1"_s));

    // One changed character of a body changes the page and so the id.
    in.contents.insert(u"m2"_s, content(u"m2"_s, u"arrivee"_s));
    QVERIFY(in.build().id != arrived.id);
    QCOMPARE(in.build().id.section(u':', 2), u"m1"_s);

    // Loading state is part of the page, so a fetch that ends reloads it too.
    in.loading.remove(u"m1"_s);
    QVERIFY(in.build().id != arrived.id);
}

void TstEmailThreadRenderDocument::attachmentLinksAreKeyedByMessageAndAttachment()
{
    const auto ten = fixture(u"attachments-10"_s).build();
    QCOMPARE(ten.attachmentLinksByKey.size(), 10); // the inline one has no card
    const QString key = u"m1"_s + QChar(0x1F) + u"a3"_s;
    QVERIFY(ten.attachmentLinksByKey.contains(key));
    QCOMPARE(ten.attachmentLinksByKey.value(key).attachment.fileName, u"photo.jpg"_s);
    QCOMPARE(ten.attachmentLinksByKey.value(key).message.id, u"m1"_s);
    QCOMPARE(ten.html.count(u"class=\"attachment-card\""_s), 10);

    const auto dup = fixture(u"duplicate-attachment-id"_s).build();
    QCOMPARE(dup.html.count(u"class=\"attachment-card\""_s), 2);
    QCOMPARE(dup.attachmentLinksByKey.size(), 1);
    QCOMPARE(dup.attachmentLinksByKey.cbegin()->attachment.fileName, u"second.pdf"_s);

    const auto none = fixture(u"attachments-0"_s).build();
    QVERIFY(none.attachmentLinksByKey.isEmpty());
    QVERIFY(!none.html.contains(u"<section class=\"attachments-section\">"_s));
}

void TstEmailThreadRenderDocument::escaping()
{
    QCOMPARE(EmailThreadRenderDocument::escapeHTMLText(u"&lt; <a href=\"x\">'"_s),
             u"&amp;lt; &lt;a href=&quot;x&quot;&gt;'"_s);
    QCOMPARE(EmailThreadRenderDocument::escapeHTMLAttribute(u"it's \"&\""_s), u"it&#39;s &quot;&amp;&quot;"_s);
}

QTEST_GUILESS_MAIN(TstEmailThreadRenderDocument)
#include "tst_EmailThreadRenderDocument.moc"
