/*
 * Checks how an attachment's file name and content type become a badge label, a CSS class and a
 * colour, and how counts and sizes are worded. The resolve rows fix the order of the rules: a
 * known extension decides first, then the content type, and an unknown extension only supplies the
 * badge text if it is short. The label rows pair a count and a total with the expected summary.
 */
#include "core/reading/EmailAttachmentFileType.h"

#include <QtCore/QLocale>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

class TstEmailAttachmentFileType : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected "1.5 kB" has a decimal point, so the locale can't be left to the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void resolve_data();
    void resolve();
    void labels_data();
    void labels();
};

void TstEmailAttachmentFileType::resolve_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("cssClass");
    QTest::addColumn<QString>("color");

    QTest::newRow("name lowercased first") << u"report.PDF"_s << QString() << u"PDF"_s << u"att-pdf"_s << u"#C53030"_s;
    QTest::newRow("no extension, markdown type")
        << u"README"_s << u"text/markdown"_s << u"MD"_s << u"att-md"_s << u"#525252"_s;
    // The dot that starts a hidden file's name doesn't begin an extension, so "bashrc" is not
    // looked up and the content type decides.
    QTest::newRow("leading dot is no extension")
        << u".bashrc"_s << u"text/plain"_s << u"TXT"_s << u"att-txt"_s << u"#525252"_s;
    QTest::newRow("leading dot, no type") << u".bashrc"_s << QString() << u"FILE"_s << u"att-file"_s << u"#525252"_s;
    QTest::newRow("trailing dot") << u"name."_s << QString() << u"FILE"_s << u"att-file"_s << u"#525252"_s;
    QTest::newRow("unknown long extension")
        << u"data.custom"_s << QString() << u"FILE"_s << u"att-file"_s << u"#525252"_s;
    // An unknown extension of four letters becomes the badge in capitals, while the six letters of
    // "custom" above give FILE; the class stays att-file in both.
    QTest::newRow("unknown four letters") << u"data.abcd"_s << QString() << u"ABCD"_s << u"att-file"_s << u"#525252"_s;
    QTest::newRow("extension beats type")
        << u"sheet.csv"_s << u"application/pdf"_s << u"CSV"_s << u"att-csv"_s << u"#0F7F5F"_s;
    // The calendar type has to be tested before the general text rule, which would also match it
    // and give TXT.
    QTest::newRow("calendar before text")
        << u"invite"_s << u"text/calendar"_s << u"ICS"_s << u"att-ics"_s << u"#1854CD"_s;
    QTest::newRow("calendar type in capitals, trailing space")
        << u"invite"_s << u"Text/Calendar "_s << u"ICS"_s << u"att-ics"_s << u"#1854CD"_s;
    // The calendar match takes the whole type, so parameters after it leave only the general text
    // rule to apply.
    QTest::newRow("calendar type with parameters is text")
        << u"invite"_s << u"text/calendar; method=REQUEST"_s << u"TXT"_s << u"att-txt"_s << u"#525252"_s;
    QTest::newRow("gzip is an archive") << u"blob"_s << u"application/gzip"_s << u"ZIP"_s << u"att-zip"_s
                                        << u"#9A5B00"_s;
    // A type that says nothing about the content leaves the short extension as the badge.
    QTest::newRow("unknown extension, octet stream")
        << u"notes.xyz"_s << u"application/octet-stream"_s << u"XYZ"_s << u"att-file"_s << u"#525252"_s;
    QTest::newRow("word processing") << u"x"_s
                                     << u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s
                                     << u"DOC"_s << u"att-doc"_s << u"#1854CD"_s;
    QTest::newRow("excel") << u"x"_s << u"application/vnd.ms-excel"_s << u"XLS"_s << u"att-xls"_s << u"#0F7F5F"_s;
    QTest::newRow("powerpoint") << u"x"_s << u"application/vnd.ms-powerpoint"_s << u"PPT"_s << u"att-ppt"_s
                                << u"#9A5B00"_s;
    QTest::newRow("image") << u"x"_s << u"image/png"_s << u"IMG"_s << u"att-img"_s << u"#525252"_s;
    QTest::newRow("audio") << u"x"_s << u"audio/ogg"_s << u"AUD"_s << u"att-aud"_s << u"#1854CD"_s;
    // Known media extensions share one badge, so this shows VID and not MOV.
    QTest::newRow("video") << u"clip.mov"_s << QString() << u"VID"_s << u"att-vid"_s << u"#1854CD"_s;
    // A trailing space is forgiven above, but a line break in front keeps the type from matching.
    QTest::newRow("type split by a line break")
        << u"x"_s << u"\ntext/calendar"_s << u"FILE"_s << u"att-file"_s << u"#525252"_s;
}

void TstEmailAttachmentFileType::resolve()
{
    QFETCH(QString, fileName);
    QFETCH(QString, contentType);
    QFETCH(QString, badge);
    QFETCH(QString, cssClass);
    QFETCH(QString, color);
    const auto kind = EmailAttachmentFileType::resolve(fileName, contentType);
    QCOMPARE(kind.badgeLabel(), badge);
    QCOMPARE(kind.cssClass(), cssClass);
    QCOMPARE(kind.badgeColor(), color);
}

void TstEmailAttachmentFileType::labels_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("summary");

    QTest::newRow("one file, no size") << qint64(1) << qint64(0) << u"1 file"_s;
    QTest::newRow("no files") << qint64(0) << qint64(0) << u"0 files"_s;
    // A total of zero or less leaves the size out of the summary.
    QTest::newRow("three files, negative total") << qint64(3) << qint64(-5) << u"3 files"_s;
    // Sizes count in thousands: 1500 bytes are 1.5 kB.
    QTest::newRow("two files with a total") << qint64(2) << qint64(1500) << u"2 files \u00B7 1.5 kB"_s;
}

void TstEmailAttachmentFileType::labels()
{
    QFETCH(qint64, count);
    QFETCH(qint64, total);
    QFETCH(QString, summary);
    QCOMPARE(EmailAttachmentFormatting::summaryLabel(count, total), summary);
    // These three checks don't depend on the row and are repeated with each one.
    QVERIFY(EmailAttachmentFormatting::fileSizeLabel(0).isEmpty());
    QVERIFY(EmailAttachmentFormatting::fileSizeLabel(-5).isEmpty());
    // The largest size still given in bytes under units of 1000.
    QCOMPARE(EmailAttachmentFormatting::fileSizeLabel(999), u"999 bytes"_s);
}

QTEST_GUILESS_MAIN(TstEmailAttachmentFileType)
#include "tst_EmailAttachmentFileType.moc"
