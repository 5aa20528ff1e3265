/*
 * Checks that the JSON layer decodes strictly, encodes to fixed bytes and loses nothing between
 * the two. Decoding tests parse bytes with json::parse, pull fields out through json::ObjectReader
 * and, for bad input, look at the path carried by the JsonDecodingError. Encoding tests compare
 * json::encode output byte for byte in the default and canonical styles, and tie the canonical
 * bytes to json::canonicalHash. The later tests send data through both directions, with fixed,
 * exhaustive and generated input. The tests share no mutable state, so they can run singly or in
 * any order.
 */
#include "TestSupport.h"
#include "crypto/Crypto.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

#include <cmath>
#include <limits>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// A record shaped like the system's own: required, optional, defaulted and nested fields.
struct Sample
{
    QString name;
    qint64 count = 0;
    bool flag = false;
    std::optional<QString> note;
    QStringList tags;
    Date at;
    QList<Sample> children;

    // Fields are read from top to bottom and the first that fails throws, so a document with two
    // faults reports the earlier field. name and count have no fallback. The withDefault fields
    // take theirs when the key is absent, but a value of the wrong type still throws, as the row
    // with flag set to 1 shows.
    static Sample fromJson(const QJsonValue &value)
    {
        const json::ObjectReader reader(value);
        Sample sample;
        sample.name = reader.string(u"name"_s);
        sample.count = reader.int64(u"count"_s);
        sample.flag = reader.withDefault(u"flag"_s, json::toBool, false);
        sample.note = reader.optionalString(u"note"_s);
        sample.tags = reader.withDefault(u"tags"_s, json::toStringList, QStringList());
        sample.at = reader.withDefault(u"at"_s, json::toDate, Date(0));
        // Decoding recurses here through listOf. A failure inside an element carries its
        // zero-based index and then the inner path, so a bad count in the second child is reported
        // as children[1].count.
        sample.children = reader.withDefault(u"children"_s, json::listOf(&Sample::fromJson), QList<Sample>());
        return sample;
    }
};

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot ending in _data first to
// fill the rows for the slot of the same name, so the two names must stay in step.
class TstJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesValidRecords();
    void refusesBadDocuments_data();
    void refusesBadDocuments();
    void readsIntegersStrictly_data();
    void readsIntegersStrictly();
    void decodesEnumerationsByRawValue();
    void encodesDefaultForm_data();
    void encodesDefaultForm();
    void encodesCanonicalForm();
    void refusesNonFiniteNumbers();
    void decodesDatesOnlyInsideTheSupportedRange_data();
    void decodesDatesOnlyInsideTheSupportedRange();
    void roundTripsThroughBothForms();
    void everyStringReadsBackAsWritten();
    void storedFormsWriteBackByteForByte();
};

void TstJson::decodesValidRecords()
{
    // The root leaves out flag and tags to exercise the defaults, gives note as null, which must
    // read as no value, and carries an unknown key, which must not cause an error.
    const Sample sample = Sample::fromJson(test::jsonValue(R"({
        "name": "root", "count": 3, "note": null, "unknown": {"ignored": true}, "at": 86400.5,
        "children": [{"name": "a", "count": 1, "flag": true, "tags": ["x", "y"], "note": "n"}]
    })"));
    QCOMPARE(sample.name, u"root"_s);
    QCOMPARE(sample.count, 3);
    QCOMPARE(sample.flag, false);
    QVERIFY(!sample.note.has_value());
    QCOMPARE(sample.at, Date(86400.5));
    QCOMPARE(sample.children.size(), 1);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    QCOMPARE(sample.children[0].tags, (QStringList{u"x"_s, u"y"_s}));
    QCOMPARE(sample.children[0].note, std::optional<QString>(u"n"_s));
    QVERIFY(sample.children[0].flag);
}

void TstJson::refusesBadDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");
    QTest::newRow("required absent") << QByteArray(R"({"count": 1})") << u"name"_s;
    QTest::newRow("required null") << QByteArray(R"({"name": null, "count": 1})") << u"name"_s;
    QTest::newRow("string for integer") << QByteArray(R"({"name": "a", "count": "1"})") << u"count"_s;
    QTest::newRow("Boolean for integer") << QByteArray(R"({"name": "a", "count": true})") << u"count"_s;
    QTest::newRow("number for Boolean") << QByteArray(R"({"name": "a", "count": 1, "flag": 1})") << u"flag"_s;
    QTest::newRow("optional of wrong type") << QByteArray(R"({"name": "a", "count": 1, "note": 5})") << u"note"_s;
    QTest::newRow("bad array element") << QByteArray(R"({"name": "a", "count": 1, "tags": ["x", 2]})") << u"tags[1]"_s;
    QTest::newRow("bad nested element") << QByteArray(
        R"({"name": "a", "count": 1, "children": [{"name": "b", "count": 1}, {"name": "c", "count": "x"}]})")
                                        << u"children[1].count"_s;
    // The root itself has the wrong type here, so there is no field to name and the path is empty.
    QTest::newRow("array for object") << QByteArray(R"([1, 2])") << QString();
    QTest::newRow("string for date") << QByteArray(R"({"name": "a", "count": 1, "at": "2001-01-01"})") << u"at"_s;
}

void TstJson::refusesBadDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);
    try {
        // A document that decodes despite its fault reaches QFAIL. Any other exception type is not
        // caught below and fails the test as well.
        Sample::fromJson(json::parse(json));
        QFAIL("decoding should have failed");
    } catch (const JsonDecodingError &error) {
        QCOMPARE(error.path(), path);
        QVERIFY(!error.reason().isEmpty());
    }
}

void TstJson::readsIntegersStrictly_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    // Whether a number is an integer depends on its value, not its spelling: 1.0 and 1e3 pass, 1.5
    // does not.
    QTest::newRow("whole double") << QByteArray("1.0") << true << qint64(1);
    QTest::newRow("exponent") << QByteArray("1e3") << true << qint64(1000);
    QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
    QTest::newRow("largest") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
    // This is 2^63, one more than the largest qint64, and must be refused rather than wrapped or
    // clamped.
    QTest::newRow("above range") << QByteArray("9223372036854775808") << false << qint64(0);
    QTest::newRow("far above range") << QByteArray("1e30") << false << qint64(0);
    // Doubles just below 2^63 lie 1024 apart, so a reader that went through double would return
    // 9223372036854774784 here. The row passes only if the digits are kept as an integer.
    QTest::newRow("near 2^63 exactly") << QByteArray("9223372036854775001") << true << qint64(9223372036854775001);
}

void TstJson::readsIntegersStrictly()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, valid);
    QFETCH(qint64, expected);
    // Parsing happens before the assertions, so an error from the parser cannot pass for the
    // refusal expected of int64.
    const QJsonValue document = json::parse("{\"v\": " + number + "}");
    const json::ObjectReader reader(document);
    if (valid) {
        QCOMPARE(reader.int64(u"v"_s), expected);
    } else {
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, reader.int64(u"v"_s));
    }
}

void TstJson::decodesEnumerationsByRawValue()
{
    enum class Kind { Replied, Forwarded };
    // Returning nullopt is how the converter rejects a word; json::enumeration turns that into a
    // JsonDecodingError holding the field's path and a reason that quotes the word.
    auto fromRaw = [](const QString &raw) -> std::optional<Kind> {
        if (raw == u"replied")
            return Kind::Replied;
        if (raw == u"forwarded")
            return Kind::Forwarded;
        return std::nullopt;
    };
    const json::ObjectReader reader(test::jsonValue(R"({"a": "forwarded", "b": "Replied"})"));
    QCOMPARE(reader.required(u"a"_s, json::enumeration(fromRaw)), Kind::Forwarded);
    try {
        reader.required(u"b"_s, json::enumeration(fromRaw));
        QFAIL("a word that differs in case is not the raw value");
    } catch (const JsonDecodingError &error) {
        QCOMPARE(error.path(), u"b"_s);
        QVERIFY(error.reason().contains(u"Replied"_s));
    }
}

void TstJson::encodesDefaultForm_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("slash escaped") << QJsonValue(u"a/b"_s) << QByteArray(R"("a\/b")");
    QTest::newRow("quote and backslash") << QJsonValue(u"\"\\"_s) << QByteArray(R"("\"\\")");
    QTest::newRow("short escapes") << QJsonValue(u"\b\f\n\r\t"_s) << QByteArray(R"("\b\f\n\r\t")");
    QTest::newRow("other control") << QJsonValue(QString(QChar(0x1f)) + QChar(0x01)) << QByteArray(R"("\u001f\u0001")");
    QTest::newRow("non-ASCII as UTF-8") << QJsonValue(u"é😀"_s) << QByteArray("\"\xc3\xa9\xf0\x9f\x98\x80\"");
    QTest::newRow("byte order mark escaped") << QJsonValue(u"a\uFEFFb"_s) << QByteArray(R"("a\ufeffb")");
    // The x keeps the high and low surrogates from forming a pair. UTF-8 has no encoding for a
    // lone surrogate, so each is written as an escape, while the é after them still goes out as
    // plain UTF-8.
    QTest::newRow("lone surrogates escaped") << QJsonValue(QString(QChar(0xD83D)) + u'x' + QChar(0xDE00) + u"é"_s)
                                             << QByteArray("\"\\ud83dx\\ude00\xc3\xa9\"");
    QTest::newRow("line separators as UTF-8")
        << QJsonValue(u"\u2028\u2029"_s) << QByteArray("\"\xe2\x80\xa8\xe2\x80\xa9\"");
    QTest::newRow("whole double") << QJsonValue(3.0) << QByteArray("3");
    QTest::newRow("fraction") << QJsonValue(86400.5) << QByteArray("86400.5");
    QTest::newRow("shortest double") << QJsonValue(0.1) << QByteArray("0.1");
    // The value has to stay an integer all the way to the output, since a double cannot hold it
    // exactly.
    QTest::newRow("large integer exact") << QJsonValue(qint64(9223372036854775001))
                                         << QByteArray("9223372036854775001");
    QTest::newRow("negative") << QJsonValue(-12.25) << QByteArray("-12.25");
    QTest::newRow("Booleans and null") << QJsonValue(QJsonArray{true, false, QJsonValue()})
                                       << QByteArray("[true,false,null]");
    QTest::newRow("nested") << QJsonValue(QJsonObject{{u"a"_s, QJsonArray{1, u"x"_s}}})
                            << QByteArray(R"({"a":[1,"x"]})");
}

void TstJson::encodesDefaultForm()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(json::encode(value), expected);
}

// The canonical style differs from the default in leaving slashes unescaped and in ordering keys
// by Unicode scalar value at each level. By UTF-16 units U+1F600 would come first, because its
// leading unit D83D is below FF5E; by scalar value it comes last.
void TstJson::encodesCanonicalForm()
{
    const QJsonObject object{
        {u"b"_s, 1},
        {u"a"_s, QJsonObject{{u"z"_s, u"http://x/y"_s}, {u"y"_s, true}}},
        {u"\U0001F600"_s, 2}, // above U+FFFF: sorts after U+FF5E by scalar value
        {u"\uFF5E"_s, 3},
    };
    const QByteArray expected =
        "{\"a\":{\"y\":true,\"z\":\"http://x/y\"},\"b\":1,\"\xef\xbd\x9e\":3,\"\xf0\x9f\x98\x80\":2}";
    QCOMPARE(json::encode(object, json::JsonStyle::Canonical), expected);
    // The hash is the SHA-256 hex of exactly the canonical bytes, so any change to the canonical
    // form changes the hashes too.
    QCOMPARE(json::canonicalHash(object), crypto::sha256Hex(expected));
}

void TstJson::refusesNonFiniteNumbers()
{
    // JSON has no spelling for NaN or infinity. Both sit inside a container, so the check has to
    // reach nested values.
    QVERIFY_THROWS_EXCEPTION(JsonEncodingError, json::encode(QJsonArray{std::nan("")}));
    QVERIFY_THROWS_EXCEPTION(JsonEncodingError,
                             json::encode(QJsonObject{{u"x"_s, std::numeric_limits<double>::infinity()}}));
}

// The range is half open: -63114076800 is the first second accepted and 252423993600 the first
// refused, so 252423993599.5 still decodes. The huge values would not fit a 64-bit integer and
// must be refused, not overflow.
void TstJson::decodesDatesOnlyInsideTheSupportedRange_data()
{
    QTest::addColumn<QByteArray>("seconds"); // since 2001-01-01T00:00:00Z, as written in a document
    QTest::addColumn<bool>("decodes");
    QTest::newRow("reference date") << "0"_ba << true;
    QTest::newRow("unix epoch") << "-978307200"_ba << true;
    QTest::newRow("distant past") << "-63114076800"_ba << true;
    QTest::newRow("distant future") << "63113904000"_ba << true;
    QTest::newRow("last second of 9999") << "252423993599.5"_ba << true;
    QTest::newRow("first instant of 10000") << "252423993600"_ba << false;
    QTest::newRow("a second before the distant past") << "-63114076801"_ba << false;
    QTest::newRow("1e60") << "1e60"_ba << false;
    QTest::newRow("-1e60") << "-1e60"_ba << false;
    QTest::newRow("largest double") << "1.7976931348623157e308"_ba << false;
}

void TstJson::decodesDatesOnlyInsideTheSupportedRange()
{
    QFETCH(QByteArray, seconds);
    QFETCH(bool, decodes);
    // name and count are valid, so at is the one field that can fail.
    const QByteArray document = R"({"name": "a", "count": 1, "at": )" + seconds + "}";
    try {
        const Sample sample = Sample::fromJson(json::parse(document));
        // Both outcomes are checked against the row: a decode that should have failed stops here,
        // and a refusal that should have decoded stops in the handler.
        QVERIFY(decodes);
        QCOMPARE(sample.at, Date(seconds.toDouble()));
        QVERIFY(sample.at.isSupported());
        // Every decoded date has a calendar form.
        QVERIFY(sample.at.toDateTime().isValid());
    } catch (const JsonDecodingError &error) {
        QVERIFY2(!decodes, qPrintable(error.reason()));
        QCOMPARE(error.path(), u"at"_s);
    }
    // Runs after either outcome. A Date built directly may lie outside the range, and isSupported
    // must draw the same line as the decoder.
    QCOMPARE(Date(seconds.toDouble()).isSupported(), decodes);
}

void TstJson::roundTripsThroughBothForms()
{
    const QJsonObject object{{u"url"_s, u"https://a/b?c=d"_s},
                             {u"n"_s, qint64(1) << 60},
                             {u"d"_s, 1.0 / 3.0},
                             {u"s"_s, u"line\nbreak \u2028 \"quoted\""_s}};
    for (auto style : {json::JsonStyle::Default, json::JsonStyle::Canonical})
        QCOMPARE(json::parse(json::encode(object, style)), QJsonValue(object));
}

namespace {

// Units a generated string is drawn from: the edges of every range a writer or reader treats
// apart, beside random ones.
QString generatedString(QRandomGenerator &random)
{
    // Among these are both sides of the points where UTF-8 grows by a byte (7F and 80, 7FF and
    // 800), the neighbours of the surrogate block (D7FF and E000), the byte order mark and some
    // noncharacters.
    static const QList<char16_t> edges{
        0x00, 0x01, 0x08, 0x09,  0x0A,  0x0C,   0x0D,   0x1F,   0x20,   u'"',   u'\\',  u'/',   0x7E,   0x7F,   0x80,
        0x9F, 0xA0, 0xAD, 0x7FF, 0x800, 0x2028, 0x2029, 0x200B, 0xD7FF, 0xE000, 0xFDD0, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF,
    };
    QString text;
    // Draws 0 to 23 pieces, so the empty string can occur. A piece may add two units.
    for (int n = random.bounded(24); n > 0; --n) {
        switch (random.bounded(6)) {
        case 0: text += QChar(edges[random.bounded(edges.size())]); break;
        case 1: text += QChar(char16_t(random.bounded(0x80))); break;
        case 2: text += QChar(char16_t(random.bounded(0x10000))); break; // lone surrogates among them
        case 3: {
            // Covers 0x10000 to 0x10FFFF, the scalars that need a surrogate pair.
            const char32_t scalar = 0x10000 + random.bounded(0x100000);
            text += QString::fromUcs4(&scalar, 1);
            break;
        }
        // Picks from the whole surrogate block, D800 to DFFF. Neighbouring pieces may happen to
        // form a valid pair.
        case 4: text += QChar(char16_t(0xD800 + random.bounded(0x800))); break;
        default: text += u"ab"_s;
        }
    }
    return text;
}

struct Named
{
    QString name;
    template<typename Out>
    void writeFields(Out &out) const
    {
        out.field(u"name"_s, name);
    }
};

// Where `text`, written as a value, as a key and as a record field, does not read back as
// itself; empty when it does everywhere.
QString readBack(const QString &text, json::JsonStyle style)
{
    // The three checks run in order and the first loss is the one reported.
    const QJsonValue asValue = json::parse(json::encode(QJsonArray{text}, style)).toArray().at(0);
    if (asValue.toString() != text)
        return u"as a value"_s;
    const QJsonObject asKey = json::parse(json::encode(QJsonObject{{text, 1}}, style)).toObject();
    // Comparing the whole key list also catches a key that was split or duplicated, not just one
    // that was altered.
    if (asKey.keys() != QStringList{text})
        return u"as a key"_s;
    // StreamOut takes no style here, so this check is the same whichever style the caller passes.
    const QJsonValue field = json::parse(json::StreamOut::of(Named{text})).toObject().value(u"name"_s);
    if (field.toString() != text)
        return u"as a field"_s;
    return {};
}

// Hex units make control characters and lone surrogates visible in a failure message: an a
// followed by a byte order mark prints as 61 feff.
QString unitsOf(const QString &text)
{
    QStringList units;
    for (const QChar c : text)
        units.append(QString::number(c.unicode(), 16));
    return units.join(u' ');
}

} // namespace

void TstJson::everyStringReadsBackAsWritten()
{
    // Every UTF-16 unit, alone (the start of a text is where a byte order mark is dropped) and
    // between others.
    for (uint unit = 0; unit <= 0xFFFF; ++unit) {
        const QString alone = QString(QChar(char16_t(unit)));
        for (const QString &text : {alone, QString(u"a"_s + alone + u"b"_s)}) {
            for (auto style : {json::JsonStyle::Default, json::JsonStyle::Canonical}) {
                const QString lost = readBack(text, style);
                QVERIFY2(lost.isEmpty(), qPrintable(unitsOf(text) + u' ' + lost));
            }
        }
    }
    // The fixed seed yields the same strings on every run, so a failure can be reproduced. Adding
    // or reordering draws in generatedString changes them all.
    QRandomGenerator random(20261219);
    for (int n = 0; n < 20000; ++n) {
        const QString text = generatedString(random);
        for (auto style : {json::JsonStyle::Default, json::JsonStyle::Canonical}) {
            const QString lost = readBack(text, style);
            QVERIFY2(lost.isEmpty(), qPrintable(unitsOf(text) + u' ' + lost));
            // What is written is UTF-8 that any reader takes.
            const QByteArray bytes = json::encode(text, style);
            // fromUtf8 replaces malformed bytes with U+FFFD, so bytes that were not valid UTF-8
            // would come back different.
            QVERIFY2(QString::fromUtf8(bytes).toUtf8() == bytes, qPrintable(unitsOf(text)));
        }
    }
}

void TstJson::storedFormsWriteBackByteForByte()
{
    // Documents as stored files already hold them: read and written again, the same bytes.
    const QList<QByteArray> stored{
        R"({"subject":"Re: a\/b \"q\" \\ \u001f\t"})",
        "{\"name\":\"Zo\xc3\xab \xf0\x9f\x98\x80 \xe2\x80\xa8\"}",
        R"({"b":[true,false,null],"d":0.1,"n":9223372036854775001,"w":3})",
    };
    // This holds because the samples already use the writer's own form: no spaces, keys in sorted
    // order, escaped slashes, lower-case hex and shortest numbers. A sample with 3.0 would come
    // back as 3 and fail.
    for (const QByteArray &document : stored)
        QCOMPARE(json::encode(json::parse(document)), document);
}

// The tests need no window system, so a core application is enough. The moc output is included
// after it because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TstJson)
#include "tst_Json.moc"
