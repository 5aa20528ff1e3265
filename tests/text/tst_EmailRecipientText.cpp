/*
 * Tests how a recipient field is split into single recipients and how a name and address are
 * formatted into one. Qt Test runs each test slot once per row of the table that the slot with the
 * same name plus "_data" fills. The second test joins both functions: what formatted() returns
 * must come back whole from split().
 */
#include "core/text/EmailRecipientText.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

class TstEmailRecipientText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void split_data();
    void split();
    void formattedNamesSurviveSplitting_data();
    void formattedNamesSurviveSplitting();
};

void TstEmailRecipientText::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("three separators, spaces and trailing commas")
        << u"  ann@x.com ; bob@x.com,\n cy@x.com ,,"_s << QStringList{u"ann@x.com"_s, u"bob@x.com"_s, u"cy@x.com"_s};
    QTest::newRow("order kept, duplicates kept, case kept")
        << u"B@x.com, a@x.com, B@x.com"_s << QStringList{u"B@x.com"_s, u"a@x.com"_s, u"B@x.com"_s};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("only separators and blanks") << u" , ;\n "_s << QStringList{};
    QTest::newRow("comma inside a quoted name stays")
        << u"\"Doe, John\" <j@x.com>, ann@x.com"_s << QStringList{u"\"Doe, John\" <j@x.com>"_s, u"ann@x.com"_s};
    // The backslash keeps the quoted run open at the inner quotes, so the semicolon after B does
    // not split and the one after the address does.
    QTest::newRow("escaped quote does not end the name")
        << u"\"A \\\"B; C\\\"\" <a@x.com>; d@x.com"_s << QStringList{u"\"A \\\"B; C\\\"\" <a@x.com>"_s, u"d@x.com"_s};
    // Without a closing quote the mark is an ordinary character: the comma splits after Doe, and
    // the first piece keeps its quote.
    QTest::newRow("unclosed quote quotes nothing")
        << u"\"Doe, ann@x.com; bob@x.com"_s << QStringList{u"\"Doe"_s, u"ann@x.com"_s, u"bob@x.com"_s};
}

void TstEmailRecipientText::split()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(EmailRecipientText::split(text), expected);
}

void TstEmailRecipientText::formattedNamesSurviveSplitting_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain name") << u"Ann Lee"_s << u"Ann Lee <a@x.com>"_s;
    QTest::newRow("comma") << u"Doe, John"_s << u"\"Doe, John\" <a@x.com>"_s;
    QTest::newRow("semicolon") << u"Team; Ops"_s << u"\"Team; Ops\" <a@x.com>"_s;
    QTest::newRow("quote and backslash escaped")
        << u"The \"Boss\" \\ X"_s << u"\"The \\\"Boss\\\" \\\\ X\" <a@x.com>"_s;
    // The name is still quoted after the line feed has become a space, while "Ann Lee" typed with
    // a space stays bare.
    QTest::newRow("line feed becomes a space") << u"Ann\nLee"_s << u"\"Ann Lee\" <a@x.com>"_s;
    // A name of blanks alone counts as empty, so no angle brackets are written either.
    QTest::newRow("empty name gives the address") << u"  "_s << u"a@x.com"_s;
}

void TstEmailRecipientText::formattedNamesSurviveSplitting()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QString recipient = EmailRecipientText::formatted(name, u"a@x.com"_s);
    QCOMPARE(recipient, expected);
    // Whatever the name holds, the field keeps it as one recipient beside another.
    QCOMPARE(EmailRecipientText::split(recipient + u", b@x.com"_s), (QStringList{recipient, u"b@x.com"_s}));
}

QTEST_GUILESS_MAIN(TstEmailRecipientText)
#include "tst_EmailRecipientText.moc"
