/*
 * Reads the same JSON bytes two ways, once by parsing them into a tree and building the record
 * from it and once by the streaming decoder, and demands the same record or the same refusal from
 * both. A second group of tests looks at memory: it compares addresses and sizes to see which
 * decoded texts share one buffer through an EmailStringPool and which must not. These depend on
 * the order of calls: messages are decoded with the pool, shareAmong then runs over the list, and
 * forgetTexts follows before threads are decoded with the same pool. Each test builds its own
 * pool, so nothing carries over from one to the next.
 */
#include "core/store/EmailRecordStreamDecoder.h"
#include "core/store/EmailStringPool.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

/// What a decoder made of some bytes: the record's stored form, or the refusal's text.
struct Outcome
{
    // Starts out as a refusal; outcomeOf fills both fields together, so the flag says how the text
    // is to be read.
    bool decoded = false;
    QByteArray text;

    // Compares the text along with the flag, so two decoders that both refuse a row but word the
    // reason differently count as a disagreement.
    bool operator==(const Outcome &) const = default;
};

// Takes any callable whose result has toJson(). Encoding the result again lets messages and
// threads be compared as one type and puts every field that toJson() writes into the comparison.
// Only JsonDecodingError becomes an outcome; an exception of another type leaves the helper and
// fails the test.
template<typename F>
Outcome outcomeOf(F &&decode)
{
    try {
        return {true, json::encode(decode().toJson())};
    } catch (const JsonDecodingError &error) {
        return {false, error.message().toUtf8()};
    }
}

// The reference reading: the whole document is parsed first, so a grammar error anywhere in the
// bytes is raised before fromJson looks at a single field.
Outcome treeMessage(const QByteArray &bytes)
{
    return outcomeOf([&] { return EmailMessageProjection::fromJson(json::parse(bytes)); });
}

// The reading under test. With the default null pool the texts are decoded without sharing; with a
// pool the value must come out the same, and only the buffers may differ.
Outcome streamMessage(const QByteArray &bytes, EmailStringPool *pool = nullptr)
{
    return outcomeOf([&] { return EmailRecordStreamDecoder::message(bytes, pool); });
}

Outcome treeThread(const QByteArray &bytes)
{
    return outcomeOf([&] { return EmailThreadProjection::fromJson(json::parse(bytes)); });
}

Outcome streamThread(const QByteArray &bytes, EmailStringPool *pool = nullptr)
{
    return outcomeOf([&] { return EmailRecordStreamDecoder::thread(bytes, pool); });
}

// Compares where the characters start, not their length or content. A null or empty QString points
// at storage that unrelated strings may use too, so callers leave empty texts out before they draw
// conclusions from a match.
bool sameBuffer(const QString &a, const QString &b)
{
    return a.constData() == b.constData();
}

// The same test for texts held as bytes: equal addresses mean one copy in memory, while equal
// values alone prove nothing about sharing.
bool sameBuffer(const EmailUtf8Text &a, const EmailUtf8Text &b)
{
    return a.rawData() == b.rawData();
}

EmailMessageProjection sampleMessage(int index)
{
    EmailMessageProjection m;
    m.id = u"msg-%1"_s.arg(index);
    m.provider = index % 2 ? MailProvider::outlook : MailProvider::gmail;
    m.accountId = u"acct-1"_s;
    m.providerMessageId = u"<%1@mail.example.com>"_s.arg(index);
    // Multiples of 3 leave the field unset, which gives rows without an answered identifier.
    if (index % 3)
        m.inReplyToProviderMessageId = u"<%1@mail.example.com>"_s.arg(index - 1);
    // Integer division puts four neighbouring messages into one conversation: 0 to 3 get pt-0 and
    // 4 to 7 get pt-1.
    m.providerThreadId = u"pt-%1"_s.arg(index / 4);
    // Holds a two-byte character and quotes, so the written form needs both UTF-8 beyond ASCII and
    // escapes.
    m.sender = u"Zo\u00eb \"Z\" O'Neil <zoe@example.com>"_s;
    m.recipients = {u"me@example.com"_s, u"\u65e5\u672c <jp@example.jp>"_s};
    m.ccRecipients = index % 2 ? QStringList{u"cc@example.org"_s} : QStringList{};
    // The emoji lies outside the basic plane: it takes a surrogate pair in UTF-16 and four bytes
    // in UTF-8. The tab and the backslash have to be escaped in JSON.
    m.subject = u"Re: Caf\u00e9 \U0001F600 plans / notes\ttabbed\\ back"_s;
    m.snippet = u"Line one\nline two \u2028 \u007f"_s;
    if (index % 2)
        m.bodyPreview = u"<p>Body &amp; <b>bold</b></p>"_s;
    // A fraction that a double holds only approximately, so the date must survive being written as
    // decimal text and read back. The step of a thousandth gives each index a date of its own.
    m.receivedAt = Date(749746299.232 + index * 0.001);
    m.isUnread = index % 2 == 0;
    m.isFlagged = index % 3 == 0;
    m.labels = {u"INBOX"_s, u"Label_%1"_s.arg(index)};
    m.hasAttachments = index % 4 == 0;
    m.attachmentHints = index % 4 == 0 ? QStringList{u"report.pdf"_s} : QStringList{};
    return m;
}

// Odd indexes carry a user action and multiples of 3 have no wiki path. Index 1 therefore has
// both, which the edge cases need because they edit the "forwarded" action and "wiki/page 1". The
// dates run backwards from the reference date, and index 0 gives negative zero.
EmailThreadProjection sampleThread(int index)
{
    EmailThreadProjection t = EmailThreadProjection::make(
        u"gmail:acct-1:pt-%1"_s.arg(index), MailProvider::gmail, u"acct-1"_s, u"pt-%1"_s.arg(index),
        u"Subject \U0001F4E7 %1"_s.arg(index), u"ann@example.com"_s, {u"ann@example.com"_s, u"bo@example.com"_s},
        u"snippet </p>"_s, {u"msg-1"_s, u"msg-2"_s}, Date(-86400.5 * index), index % 2 == 0, false, {u"INBOX"_s},
        std::nullopt,
        index % 2 ? std::optional(EmailThreadUserAction{EmailThreadUserActionKind::forwarded, Date(12.5)})
                  : std::nullopt,
        index * 3, index % 3 ? std::optional(u"wiki/page %1"_s.arg(index)) : std::nullopt);
    return t;
}

/// Handwritten rows around the edges of the JSON grammar and the record rules.
QList<std::pair<const char *, QByteArray>> edgeCases(const QByteArray &valid)
{
    // Works on a copy and replaces every occurrence, so a pattern such as "{" also reaches nested
    // objects. A pattern that the row does not contain leaves the bytes as they were, and the case
    // then simply repeats the valid row. The lambda returns by value, so the result outlives the
    // local copy.
    const auto replaced = [&](QByteArrayView from, QByteArrayView to) {
        QByteArray bytes = valid;
        return bytes.replace(from, to);
    };
    // To change a value and keep the JSON well formed, most rows insert the new value and hand the
    // old one to an unknown key: "isUnread":false becomes "isUnread":"true","was":false. The
    // numbers sit at limits: 9223372036854775808 is one more than a signed 64-bit integer can
    // hold, -9223372036854775808 is the lowest it can, and 1e999 exceeds every finite double. No
    // row states whether it should be accepted; the tree reading decides that.
    return {
        {"valid", valid},
        {"spaces around", " \n\t\r" + valid + " \r\n"},
        {"trailing garbage", valid + "x"},
        {"two documents", valid + valid},
        {"byte order mark", "\xEF\xBB\xBF" + valid},
        {"top-level array", "[" + valid + "]"},
        {"empty", ""},
        {"truncated", valid.left(valid.size() - 1)},
        {"trailing comma", replaced("}", ",}")},
        {"unknown keys of every kind",
         replaced("{", "{\"x\":{\"a\":[1,-2.5e3,true,null,\"s\",{}],\"b\":{}},\"y\":[],")},
        {"unknown key with bad UTF-8", replaced("{", "{\"x\":\"\xC0\xAF\",")},
        {"duplicate id, later wins", replaced("{", "{\"id\":\"first\",")},
        {"duplicate id, later is null", valid.left(valid.size() - 1) + ",\"id\":null}"},
        {"escaped key", replaced("\"subject\"", "\"s\\u0075bject\"")},
        {"null required", replaced("\"id\":\"", "\"id\":null,\"old\":\"")},
        {"true as string", replaced("\"isUnread\":", "\"isUnread\":\"true\",\"was\":")},
        {"TRUE",
         replaced("\"isFlagged\":false", "\"isFlagged\":FALSE").replace("\"isFlagged\":true", "\"isFlagged\":TRUE")},
        {"number as bool", replaced("\"hasAttachments\":", "\"hasAttachments\":1,\"was\":")},
        {"unknown provider", replaced("\"gmail\"", "\"aol\"").replace("\"outlook\"", "\"aol\"")},
        {"date as string", replaced("Date\":", "Date\":\"soon\",\"was\":").replace("At\":", "At\":\"soon\",\"was\":")},
        {"integer date", replaced("At\":", "At\":7,\"was\":")},
        {"negative zero date", replaced("At\":", "At\":-0,\"was\":")},
        {"exponent date", replaced("At\":", "At\":1E5,\"was\":")},
        {"huge integer date", replaced("At\":", "At\":123456789012345678901234567890,\"was\":")},
        {"infinite date", replaced("At\":", "At\":1e999,\"was\":")},
        {"date beyond the supported range", replaced("At\":", "At\":1e60,\"was\":")},
        {"date before the supported range", replaced("At\":", "At\":-1e60,\"was\":")},
        {"leading zero", replaced("At\":", "At\":01,\"was\":")},
        {"bare fraction", replaced("At\":", "At\":.5,\"was\":")},
        {"plus sign", replaced("At\":", "At\":+1,\"was\":")},
        {"dot without digits", replaced("At\":", "At\":1.,\"was\":")},
        {"fractional count", replaced("\"attachmentCount\":", "\"attachmentCount\":1.5,\"was\":")},
        {"whole fractional count", replaced("\"attachmentCount\":", "\"attachmentCount\":2.0,\"was\":")},
        {"exponent count", replaced("\"attachmentCount\":", "\"attachmentCount\":1e2,\"was\":")},
        {"count beyond 64 bits", replaced("\"attachmentCount\":", "\"attachmentCount\":9223372036854775808,\"was\":")},
        {"negative count", replaced("\"attachmentCount\":", "\"attachmentCount\":-9223372036854775808,\"was\":")},
        {"string in list", replaced("\"labels\":[", "\"labels\":[1,")},
        {"object as list", replaced("\"labels\":[", "\"labels\":{},\"was\":[")},
        {"action without kind", replaced("\"kind\":\"forwarded\",", "")},
        {"unknown action kind", replaced("\"forwarded\"", "\"deleted\"")},
        {"null optional", replaced("\"bodyPreview\":", "\"bodyPreview\":null,\"was\":")},
        {"null wiki path", replaced("\"wiki\\/page 1\"", "null")},
        {"empty wiki path", replaced("\"wiki\\/page 1\"", "\"\"")},
        {"deep unknown nesting",
         replaced("{", QByteArray("{\"deep\":" + QByteArray(200, '[') + QByteArray(200, ']') + ","))},
    };
}

/// Handwritten texts around the edges of JSON strings and UTF-8, each put in place of `word`,
/// which starts a text of the valid row.
QList<std::pair<const char *, QByteArray>> textCases(const QByteArray &valid, const QByteArray &word)
{
    // Every occurrence is replaced here too, so `word` should stand in the row once; the callers
    // check that for the words that are not labels.
    const auto replaced = [&](QByteArrayView from, const QByteArray &to) {
        QByteArray bytes = valid;
        return bytes.replace(from, to);
    };
    // The opening quote is part of the pattern, so a byte order mark can be put at the very start
    // of the text instead of somewhere inside it.
    const QByteArray quoted = "\"" + word;
    return {
        {"escapes", replaced(word, "L\\u0061bel\\/\\b\\f\\n\\r\\t\\\"\\\\")},
        {"surrogate pair escape", replaced(word, "\\ud83d\\ude00")},
        {"lone high surrogate", replaced(word, "\\ud83d")},
        {"lone low surrogate", replaced(word, "\\ude00")},
        {"escaped NUL", replaced(word, "\\u0000")},
        {"bad escape", replaced(word, "\\x41")},
        {"short unicode escape", replaced(word, "\\u12")},
        {"raw tab", replaced(word, "\t")},
        {"raw DEL", replaced(word, "\x7F")},
        {"raw noncharacter", replaced(word, "\xEF\xBF\xBE")},
        {"overlong slash", replaced(word, "\xC0\xAF")},
        {"encoded surrogate", replaced(word, "\xED\xA0\x80")},
        {"above U+10FFFF", replaced(word, "\xF4\x90\x80\x80")},
        {"truncated sequence", replaced(word, "\xE2\x82")},
        {"lone continuation", replaced(word, "\x80")},
        {"four-byte character", replaced(word, "\xF0\x9F\x98\x80")},
        {"byte order mark starting a text", replaced(quoted, "\"\xEF\xBB\xBF" + word)},
        {"two byte order marks starting a text", replaced(quoted, "\"\xEF\xBB\xBF\xEF\xBB\xBF" + word)},
        {"byte order mark within a text", replaced(word, word.left(2) + "\xEF\xBB\xBF" + word.mid(2))},
        {"byte order mark starting an escaped text", replaced(quoted, "\"\xEF\xBB\xBF\\t" + word)},
        {"byte order mark after an escape", replaced(word, "\\t\xEF\xBB\xBF" + word)},
    };
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table for the slot of
// the same name without that ending, which then runs once per row with fresh locals, its pool
// included.
class TstEmailRecordStreamDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedRowsAreStreamed();
    void bothDecodersAgreeOnEdgeCases_data();
    void bothDecodersAgreeOnEdgeCases();
    void bothDecodersAgreeOnDamagedRows();
    void bothDecodersAgreeOnEveryPlaceInALongText();
    // From here on the tests mostly look at how decoded texts are held, by address, size and
    // capacity, and no longer only at their values.
    void decodedTextsHoldNoSpareRoom_data();
    void decodedTextsHoldNoSpareRoom();
    void pooledTextsAreSharedOnlyWhenEqual_data();
    void pooledTextsAreSharedOnlyWhenEqual();
    void previewsAreHeldCompactlyInEitherKeyOrder_data();
    void previewsAreHeldCompactlyInEitherKeyOrder();
    void subjectsKeepTheirValueAndTheirMembersBytes_data();
    void subjectsKeepTheirValueAndTheirMembersBytes();
    void threadsShareTheirMembersTextsWhenThePoolHoldsNone_data();
    void threadsShareTheirMembersTextsWhenThePoolHoldsNone();
    void threadIdentifiersEndInTheirConversationsBuffer_data();
    void threadIdentifiersEndInTheirConversationsBuffer();
    void repliesAndNeighboursShareWhatTheyRepeat_data();
    void repliesAndNeighboursShareWhatTheyRepeat();
    void thePoolGivesTheOrderOfIdentifiersOnlyWhenEachIsThereOnce_data();
    void thePoolGivesTheOrderOfIdentifiersOnlyWhenEachIsThereOnce();
    void repliesHoldTheBytesOfTheIdentifierTheyAnswer_data();
    void repliesHoldTheBytesOfTheIdentifierTheyAnswer();
};

// Calls the streamed functions directly. Their result is optional, so a row that was not streamed
// shows up as an empty value. Twelve is the least common multiple of 2, 3 and 4, so the loop meets
// every combination of the sample records' optional parts.
void TstEmailRecordStreamDecoder::storedRowsAreStreamed()
{
    // What the store writes must take the streamed path, or it would gain nothing.
    for (int index = 0; index < 12; ++index) {
        const EmailMessageProjection m = sampleMessage(index);
        const std::optional<EmailMessageProjection> streamed =
            EmailRecordStreamDecoder::streamedMessage(json::encode(m.toJson()));
        QVERIFY(streamed);
        // Compared with the record that was written, not with the tree reading, so a mistake that
        // both decoders shared would show here.
        QCOMPARE(*streamed, m);
        const EmailThreadProjection t = sampleThread(index);
        const std::optional<EmailThreadProjection> streamedThread =
            EmailRecordStreamDecoder::streamedThread(json::encode(t.toJson()));
        QVERIFY(streamedThread);
        QCOMPARE(*streamedThread, t);
    }
}

// Builds the table from one valid message and one valid thread: first damage to the structure,
// then damage inside single texts. The text cases are repeated for several fields because these
// are not all read into the same encoding.
void TstEmailRecordStreamDecoder::bothDecodersAgreeOnEdgeCases_data()
{
    QTest::addColumn<bool>("isThread");
    QTest::addColumn<QByteArray>("bytes");
    for (const bool isThread : {false, true}) {
        // Index 1 matters: it gives the message a preview and an answered identifier, and the
        // thread an action and a wiki path, so the patterns for those fields find something to
        // replace. The test itself builds the same two rows again to fill its pool.
        const QByteArray valid =
            isThread ? json::encode(sampleThread(1).toJson()) : json::encode(sampleMessage(1).toJson());
        const char *kind = isThread ? "thread" : "message";
        for (const auto &[name, bytes] : edgeCases(valid))
            QTest::addRow("%s: %s", kind, name) << isThread << bytes;
        // In a label, read as UTF-16, and in the snippet and the subject, read as UTF-8.
        for (const auto &[name, bytes] : textCases(valid, "Label"))
            QTest::addRow("%s: label: %s", kind, name) << isThread << bytes;
        // Both words stop before the first character beyond ASCII, so the search does not depend
        // on whether the writer puts that character out raw or escaped.
        const QByteArray subjectWord = isThread ? "Subject " : "Re: Caf";
        // If the word were absent, every case would be the valid row and check nothing; if it came
        // up twice, two texts would be damaged at once.
        QCOMPARE(valid.count(subjectWord), 1);
        for (const auto &[name, bytes] : textCases(valid, subjectWord))
            QTest::addRow("%s: subject: %s", kind, name) << isThread << bytes;
        // The thread's word ends before the slash and the message's before the line break, because
        // the writer may escape either one and the plain word would then not be found.
        const QByteArray snippetWord = isThread ? "snippet <" : "Line one";
        QCOMPARE(valid.count(snippetWord), 1);
        for (const auto &[name, bytes] : textCases(valid, snippetWord))
            QTest::addRow("%s: snippet: %s", kind, name) << isThread << bytes;
        // The fields edited below belong to messages, so the thread's rows are complete at this
        // point.
        if (isThread)
            continue;
        // A message's provider identifier and the one it answers, also read as UTF-8.
        for (const auto &[field, word] :
             {std::pair{"provider identifier", "<1@mail"}, {"answered identifier", "<0@mail"}}) {
            QCOMPARE(valid.count(word), 1);
            for (const auto &[name, bytes] : textCases(valid, word))
                QTest::addRow("%s: %s: %s", kind, field, name) << isThread << bytes;
        }
    }
}

// For each row the streaming reading is compared with the tree reading twice, once without a pool
// and once with a filled one. A row passes when the outcomes match, whether both accept it or both
// refuse it.
void TstEmailRecordStreamDecoder::bothDecodersAgreeOnEdgeCases()
{
    QFETCH(bool, isThread);
    QFETCH(QByteArray, bytes);
    // The pooled reading as well, with a pool that already holds every text of the valid row, so
    // a damaged text next to a pooled one must not be taken for it.
    EmailStringPool pool;
    // Must stay the same record as in the data function. With another index the pool would hold
    // other texts, and the damaged ones would no longer sit next to a near match.
    const QByteArray valid =
        isThread ? json::encode(sampleThread(1).toJson()) : json::encode(sampleMessage(1).toJson());
    if (isThread) {
        // Fills the pool and at the same time proves that the undamaged row is accepted, without
        // which the pooled comparison below would start from a pool of uncertain content.
        QVERIFY(streamThread(valid, &pool).decoded);
        QCOMPARE(streamThread(bytes), treeThread(bytes));
        QCOMPARE(streamThread(bytes, &pool), treeThread(bytes));
    } else {
        QVERIFY(streamMessage(valid, &pool).decoded);
        QCOMPARE(streamMessage(bytes), treeMessage(bytes));
        QCOMPARE(streamMessage(bytes, &pool), treeMessage(bytes));
    }
}

// Complements the handwritten cases with 24 rows of 400 damages each, 9600 in all. Each damaged
// row goes through the tree reading, the plain streaming and the pooled streaming.
void TstEmailRecordStreamDecoder::bothDecodersAgreeOnDamagedRows()
{
    // Every stored row damaged in one place, many times over: a byte dropped, changed or added.
    static const char alphabet[] = "{}[]\":,\\ -0123456789.eEtrufalsnx\x80\xC3\xA9\xFF";
    // The fixed seed repeats the same damages on each run, so a failure can be reproduced and the
    // two counts at the end do not vary.
    QRandomGenerator random(2024);
    int accepted = 0;
    int refused = 0;
    // Kept for the whole run, so texts from earlier damaged rows pile up in it and later rows are
    // read against many near matches.
    EmailStringPool pool;
    for (int row = 0; row < 24; ++row) {
        // The row number is also the sample's index: messages get the even indexes and threads the
        // odd ones, so the threads here carry a user action and the messages have no preview.
        const bool isThread = row % 2 == 1;
        const QByteArray valid =
            isThread ? json::encode(sampleThread(row).toJson()) : json::encode(sampleMessage(row).toJson());
        for (int damage = 0; damage < 400; ++damage) {
            QByteArray bytes = valid;
            // bounded() leaves out its upper limit, so `at` is the index of an existing byte.
            // Removing and overwriting stay within the array, and an insertion lands before some
            // byte, never after the last.
            const qsizetype at = random.bounded(int(bytes.size()));
            // The size of the array counts its terminating NUL; subtracting one keeps that byte
            // from being drawn.
            const char replacement = alphabet[random.bounded(int(sizeof(alphabet) - 1))];
            // Overwriting can pick the byte that is already there, which leaves the row intact.
            // Such rows are harmless, since the three readings still have to agree.
            switch (random.bounded(3)) {
            case 0: bytes.remove(at, 1); break;
            case 1: bytes[at] = replacement; break;
            default: bytes.insert(at, replacement); break;
            }
            const Outcome tree = isThread ? treeThread(bytes) : treeMessage(bytes);
            const Outcome stream = isThread ? streamThread(bytes) : streamMessage(bytes);
            // Prints the damaged bytes when the outcomes differ, so the failing row can be taken
            // over as a handwritten case.
            QVERIFY2(stream == tree, bytes.constData());
            const Outcome pooled = isThread ? streamThread(bytes, &pool) : streamMessage(bytes, &pool);
            QVERIFY2(pooled == tree, bytes.constData());
            // Counts by the tree reading's verdict, which the two checks above have already shown
            // to be that of the other readings.
            ++(tree.decoded ? accepted : refused);
        }
    }
    // The corpus holds both kinds of row in numbers.
    QVERIFY(accepted > 1000);
    // With 9600 rows in total, neither limit is close to the whole. They guard against a change to
    // the samples or the alphabet after which nearly every row would end the same way.
    QVERIFY(refused > 1000);
}

// Tries 3 fields, 10 odd pieces and 18 places, 540 rows in all, each read with and without the
// pool.
void TstEmailRecordStreamDecoder::bothDecodersAgreeOnEveryPlaceInALongText()
{
    // Plain text is checked several bytes at a time: one byte of another kind must be found
    // wherever it stands in such a group, and at the text's end.
    const QByteArray valid = json::encode(sampleMessage(2).toJson());
    EmailStringPool pool;
    // The sender is read as UTF-16, the subject and the snippet as UTF-8.
    for (const QByteArray key : {"\"sender\":\"", "\"subject\":\"", "\"snippet\":\""}) {
        // Without the key the replacement below would do nothing and every comparison would pass
        // on the unchanged row.
        QVERIFY(valid.contains(key));
        // Mixes pieces that are valid inside a JSON text, such as \n as an escape or a whole
        // two-byte character, with control bytes, broken UTF-8 and a bare quote that ends the text
        // early.
        for (const QByteArray &odd : {QByteArray("\t"), QByteArray("\x1F"), QByteArray("\x7F"), QByteArray("\\n"),
                                      QByteArray("\\u00e9"), QByteArray("\xC3\xA9"), QByteArray("\xC3"),
                                      QByteArray("\x80"), QByteArray("\""), QByteArray("\xEF\xBB\xBF")}) {
            // The upper limit is included: with 17 letters, place 17 is the end of the text. Since
            // 17 is one more than 16, groups of 4, 8 or 16 bytes counted from the start are hit at
            // each position, and one letter is left over after the last full group.
            for (int at = 0; at <= 17; ++at) {
                QByteArray text(17, 'a');
                text.insert(at, odd);
                QByteArray bytes = valid;
                // The test text closes with its own quote and the old value moves to an unknown
                // key: "sender":"Zo... becomes "sender":"aaa...","was":"Zo.... The rest of the row
                // stays as it was.
                bytes.replace(key, QByteArray(key + text + "\",\"was\":\""));
                const Outcome tree = treeMessage(bytes);
                QVERIFY2(streamMessage(bytes) == tree, bytes.constData());
                QVERIFY2(streamMessage(bytes, &pool) == tree, bytes.constData());
            }
        }
    }
}

// The texts step through one, two, three and four bytes per character in UTF-8, because a buffer
// sized by a guess from the number of characters would be wrong for at least some of them.
void TstEmailRecordStreamDecoder::decodedTextsHoldNoSpareRoom_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << u"Quarterly notes"_s;
    QTest::newRow("accented") << u"R\u00E9sum\u00E9 f\u00FCr M\u00FCller"_s;
    QTest::newRow("CJK") << u"\u4F1A\u8BAE\u8BB0\u5F55\u4F1A\u8BAE\u8BB0\u5F55"_s;
    QTest::newRow("emoji") << u"Launch \U0001F680\U0001F680\U0001F680"_s;
    QTest::newRow("escaped and accented") << u"\"Caf\u00E9\"\n\u00E0 \u4F1A"_s;
    // A snippet of twice this is too long to be placed among the pool's texts.
    QTest::newRow("long") << QString(EmailTextArena::longestPlaced / 2 + 1, u'L');
    // At two bytes a letter the subject alone passes the limit as well. Were longestPlaced 100, 51
    // letters would make 102 bytes, while the ASCII row's subject would stay at 51 and only its
    // snippet would go over.
    QTest::newRow("long and accented") << QString(EmailTextArena::longestPlaced / 2 + 1, u'\u00E9');
}

// Decodes one message without a pool and then with one. Without a pool, a text's capacity or byte
// size is checked; with it, the addresses of neighbouring texts are, since a gap between them
// would be unused memory.
void TstEmailRecordStreamDecoder::decodedTextsHoldNoSpareRoom()
{
    // A large mailbox keeps hundreds of thousands of decoded texts for as long as it is open.
    QFETCH(QString, text);
    // Index 3 has a preview but answers no message. No answered identifier is thus placed between
    // the provider identifier and the snippet, which the address checks below rely on.
    EmailMessageProjection m = sampleMessage(3);
    m.subject = text;
    m.snippet = text + text;
    m.labels = {text};
    EmailStringPool pool;
    // The cast gives both list elements the same type; a bare nullptr beside a pointer would keep
    // the compiler from deducing the list.
    for (EmailStringPool *usedPool : {static_cast<EmailStringPool *>(nullptr), &pool}) {
        const std::optional<EmailMessageProjection> decoded =
            EmailRecordStreamDecoder::streamedMessage(json::encode(m.toJson()), usedPool);
        QVERIFY(decoded);
        QCOMPARE(*decoded, m);
        QCOMPARE(decoded->labels.capacity(), decoded->labels.size());
        // The snippet is held as UTF-8.
        QVERIFY(decoded->snippet.utf8());
        // Measured in bytes against the text's own conversion to UTF-8, so accented letters count
        // as two and emoji as four.
        QCOMPARE(decoded->snippet.rawSize(), m.snippet.toString().toUtf8().size());
        // So is the subject.
        QVERIFY(decoded->subject.utf8());
        QCOMPARE(decoded->subject.rawSize(), text.toUtf8().size());
        // Without a pool there are no blocks to examine, so the strings are checked one by one and
        // the address checks are skipped.
        if (!usedPool) {
            QCOMPARE(decoded->labels.first().capacity(), decoded->labels.first().size());
            QVERIFY(decoded->providerMessageId.utf8());
            QCOMPARE(decoded->providerMessageId.rawSize(), m.providerMessageId.toString().toUtf8().size());
            continue;
        }
        // With a pool, texts are made one after the other in its blocks, each at its size.
        const auto followsDirectly = [](const QString &a, const QString &b) {
            // Counts in UTF-16 units, with one more for the terminating NUL: a text of 5 units at
            // offset 10 is followed by one at offset 16.
            return b.constData() == a.constData() + a.size() + 1;
        };
        // Asking the pool for a new text shows where its next free place is. In stored key order
        // the sender is the last text of the message read as UTF-16, so the new one must land
        // right behind it.
        QVERIFY(followsDirectly(decoded->sender, pool.made(u"next"_s)));
        // The snippet, the preview (read before it, made after it) and the subject (made after
        // a reply prefix) are placed among the texts made in UTF-8, each after a word of four
        // bytes, which starts aligned; the subject after two, its own and that of the text
        // with its prefix.
        const auto bytesFollowDirectly = [](const char *a, qsizetype size, const char *b, int words = 1) {
            const auto end = quintptr(a + size);
            // Rounds the end up to a multiple of four and then skips the given number of four-byte
            // words. A text ending at address 1001 is rounded to 1004, so with one word the next
            // starts at 1008; one ending at 1000 needs no rounding and gives 1004.
            return quintptr(b) == ((end + 3) & ~quintptr(3)) + 4 * quintptr(words);
        };
        // Made after the whole message has been decoded, so it marks the end of what the message
        // itself used among the UTF-8 texts.
        const EmailUtf8Text next = pool.made(QByteArrayView("next"));
        // The provider identifier, read before the snippet, is made among them too.
        QVERIFY(decoded->providerMessageId.utf8());
        // A snippet over the limit is not placed among these texts, so its address says nothing
        // about its neighbours and the check does not apply.
        if (decoded->snippet.rawSize() <= EmailTextArena::longestPlaced) {
            QVERIFY(bytesFollowDirectly(decoded->providerMessageId.rawData(), decoded->providerMessageId.rawSize(),
                                        decoded->snippet.rawData()));
        }
        QVERIFY(decoded->bodyPreview.utf8());
        const QByteArrayView prefix("Re: ");
        // Asks for the subject with "Re: " in front, taken from the bytes that stand directly
        // before it. The branches below show both results: an empty text, or one that ends in the
        // subject's own bytes.
        const EmailUtf8Text reply = EmailTextArena::extendedBack(decoded->subject, prefix);
        // The limit applies to prefix and subject together, so a subject up to four bytes below
        // the limit still gets its prefix and one a byte longer does not.
        if (prefix.size() + decoded->subject.rawSize() > EmailTextArena::longestPlaced) {
            QVERIFY(reply.isEmpty());
            // With the subject held elsewhere, the next text has to follow the preview directly,
            // without a gap left for the subject.
            QVERIFY(
                bytesFollowDirectly(decoded->bodyPreview.rawData(), decoded->bodyPreview.rawSize(), next.rawData()));
        } else {
            // Steps back over the four bytes of the prefix, because the place reserved for the
            // subject starts there and not at its first letter.
            QVERIFY(bytesFollowDirectly(decoded->bodyPreview.rawData(), decoded->bodyPreview.rawSize(),
                                        decoded->subject.rawData() - prefix.size(), 2));
            QVERIFY(reply.equals(QString(u"Re: "_s + text)));
            // The extended text has to end in the same bytes, not in a copy of them; this is what
            // lets a later reply reuse the subject.
            QVERIFY(reply.rawData() + prefix.size() == decoded->subject.rawData());
            QVERIFY(bytesFollowDirectly(decoded->subject.rawData(), decoded->subject.rawSize(), next.rawData()));
        }
        // Confirms the order in which the two are made: the preview comes after the snippet in
        // memory although its key is read first.
        if (decoded->snippet.rawSize() <= EmailTextArena::longestPlaced) {
            QVERIFY(bytesFollowDirectly(decoded->snippet.rawData(), decoded->snippet.rawSize(),
                                        decoded->bodyPreview.rawData()));
        }
    }
}

// Mostly pairs that a careless comparison would take for equal, because they share a beginning, a
// length or nearly all of their bytes, next to equal pairs that have to be shared.
void TstEmailRecordStreamDecoder::pooledTextsAreSharedOnlyWhenEqual_data()
{
    // Two messages read one after the other with one pool; the second one's subject, first
    // label and snippet are `second`.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("equal") << u"Quarterly planning"_s << u"Quarterly planning"_s;
    QTest::newRow("different") << u"Quarterly planning"_s << u"Weekly planning"_s;
    // One text is the beginning of the other, so a comparison that stops at the shorter length
    // would wrongly call them the same.
    QTest::newRow("shorter after longer") << u"Quarterly planning"_s << u"Quarterly"_s;
    QTest::newRow("longer after shorter") << u"Quarterly"_s << u"Quarterly planning"_s;
    QTest::newRow("case differs") << u"quarterly"_s << u"Quarterly"_s;
    QTest::newRow("equal, escaped") << u"\"Notes\"/\n\u00e9"_s << u"\"Notes\"/\n\u00e9"_s;
    QTest::newRow("escaped after plain") << u"Notes"_s << u"Notes\t"_s;
    QTest::newRow("equal, accented") << u"R\u00E9sum\u00E9"_s << u"R\u00E9sum\u00E9"_s;
    // The last letters differ only in the second of their two UTF-8 bytes.
    QTest::newRow("accented, one letter differs") << u"R\u00E9sum\u00E9"_s << u"R\u00E9sum\u00E8"_s;
    QTest::newRow("equal, CJK and emoji") << u"\u4F1A\u8BAE \U0001F680"_s << u"\u4F1A\u8BAE \U0001F680"_s;
    // Both emoji start with the same high surrogate, D83D, and differ in the low one, DE80 against
    // DE81.
    QTest::newRow("emoji differ in the low half") << u"\U0001F680"_s << u"\U0001F681"_s;
    // Dropping the mark inside the text would make the two equal, so it has to count as a
    // character.
    QTest::newRow("byte order mark within") << u"No\uFEFFtes"_s << u"Notes"_s;
    QTest::newRow("empty after text") << u"Notes"_s << QString();
    QTest::newRow("text after empty") << QString() << u"Notes"_s;
}

// Decodes two messages with one pool and checks first that each has its own value and then that
// buffers are shared exactly where the texts are equal.
void TstEmailRecordStreamDecoder::pooledTextsAreSharedOnlyWhenEqual()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Puts the same text into four fields. Equal texts thus also make the whole label lists equal,
    // since both lists end in INBOX.
    const auto messageWith = [](int index, const QString &text) {
        EmailMessageProjection m = sampleMessage(index);
        m.subject = text;
        m.labels = {text, u"INBOX"_s};
        m.snippet = text;
        // An empty preview is present all the same; only the second message has none.
        m.bodyPreview = index == 2 ? std::nullopt : std::optional(text);
        return m;
    };
    const EmailMessageProjection one = messageWith(1, first);
    const EmailMessageProjection two = messageWith(2, second);
    EmailStringPool pool;
    const std::optional<EmailMessageProjection> a =
        EmailRecordStreamDecoder::streamedMessage(json::encode(one.toJson()), &pool);
    const std::optional<EmailMessageProjection> b =
        EmailRecordStreamDecoder::streamedMessage(json::encode(two.toJson()), &pool);
    QVERIFY(a && b);
    QCOMPARE(*a, one);
    QCOMPARE(*b, two);
    // Presence is checked apart from content: when `first` is empty the preview is an empty text,
    // which must not turn into an absent one.
    QCOMPARE(a->bodyPreview.has_value(), true);
    QCOMPARE(b->bodyPreview.has_value(), false);

    // Empty texts are left out because their address tells nothing about the pool.
    const bool equal = !first.isEmpty() && first == second;
    QCOMPARE(sameBuffer(a->subject, b->subject), equal);
    QCOMPARE(sameBuffer(a->labels.first(), b->labels.first()), equal);
    // Looks at the lists themselves, not their elements: two equal lists share a single array of
    // labels.
    QCOMPARE(a->labels.constData() == b->labels.constData(), equal);
    // What every message repeats is shared whatever the texts.
    QVERIFY(sameBuffer(a->accountId, b->accountId));
    QVERIFY(sameBuffer(a->recipients.first(), b->recipients.first()));
    QVERIFY(sameBuffer(a->labels.last(), b->labels.last()));
    // A snippet equal to the one just read shares it, and a preview equal to its snippet
    // shares it.
    if (!first.isEmpty()) {
        // Inside the guard, as the addresses of empty snippets would not prove sharing. The
        // preview is compared with the snippet of its own message, which in stored order is read
        // after it.
        QCOMPARE(a->snippet.rawData() == b->snippet.rawData(), equal);
        QVERIFY(a->bodyPreview.utf8());
        QVERIFY(a->bodyPreview.rawData() == a->snippet.rawData());
    }
}

// The column is optional to keep an absent preview apart from an empty one. `sharesSnippet` says
// whether preview and snippet should end up as the same bytes.
void TstEmailRecordStreamDecoder::previewsAreHeldCompactlyInEitherKeyOrder_data()
{
    QTest::addColumn<std::optional<QString>>("preview");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<bool>("sharesSnippet");

    const QString snippet = u"Notes from today\u2019s meeting"_s;
    QTest::newRow("absent") << std::optional<QString>() << snippet << false;
    QTest::newRow("empty") << std::optional<QString>(u""_s) << snippet << false;
    QTest::newRow("its snippet") << std::optional<QString>(snippet) << snippet << true;
    // The C++ literal leaves a real backslash before the slash, so the JSON text has to escape it
    // and the preview is not read as plain text.
    QTest::newRow("markup") << std::optional<QString>(u"<p>Notes &amp; figures<\\/p>"_s) << snippet << false;
    QTest::newRow("accented and emoji") << std::optional<QString>(u"R\u00E9sum\u00E9 \U0001F680"_s) << snippet << false;
    QTest::newRow("escaped") << std::optional<QString>(u"\"Notes\"\n\ttabbed"_s) << snippet << false;
    QTest::newRow("snippet empty") << std::optional<QString>(u"Notes"_s) << u""_s << false;
    // Escaped texts are read through UTF-16 and written back as UTF-8: two, three and four bytes.
    const QString escaped = u"\"Caf\u00E9\"\n\u4F1A \U0001F680\\"_s;
    QTest::newRow("escaped, its snippet") << std::optional<QString>(escaped) << escaped << true;
    QTest::newRow("escaped snippet") << std::optional<QString>(snippet) << escaped << false;
    // Expected as not shared although the texts are equal: the test makes no claim about the
    // addresses of empty texts.
    QTest::newRow("both empty") << std::optional<QString>(u""_s) << u""_s << false;
}

// Writes one message in two key orders and reads each without and with a pool. Sharing must not
// depend on which of the two texts comes first, nor on there being a pool.
void TstEmailRecordStreamDecoder::previewsAreHeldCompactlyInEitherKeyOrder()
{
    QFETCH(std::optional<QString>, preview);
    QFETCH(QString, snippet);
    QFETCH(bool, sharesSnippet);

    EmailMessageProjection original = sampleMessage(1);
    original.snippet = snippet;
    original.bodyPreview = preview;
    // Stored rows have their keys sorted (the preview before its snippet); the record's own
    // order has the snippet first.
    const QByteArray sorted = json::encode(original.toJson());
    const QByteArray recordOrder = json::StreamOut::of(original);
    // Checks the premise, that the two writers really put the keys in opposite orders. An absent
    // preview leaves no position worth comparing.
    if (preview) {
        QVERIFY(sorted.indexOf("\"bodyPreview\"") < sorted.indexOf("\"snippet\""));
        QVERIFY(recordOrder.indexOf("\"bodyPreview\"") > recordOrder.indexOf("\"snippet\""));
    }
    for (const QByteArray &bytes : {sorted, recordOrder}) {
        // A new pool for each key order, so the second reading cannot find texts that the first
        // one left behind.
        EmailStringPool pool;
        for (EmailStringPool *used : {static_cast<EmailStringPool *>(nullptr), &pool}) {
            const std::optional<EmailMessageProjection> decoded =
                EmailRecordStreamDecoder::streamedMessage(bytes, used);
            QVERIFY(decoded);
            QCOMPARE(*decoded, original);
            // The record comparison above is followed by one of the optional itself, which tells
            // an absent preview from an empty one.
            QCOMPARE(decoded->bodyPreview.toOptional(), preview);
            QCOMPARE(decoded->snippet.rawSize(), snippet.toUtf8().size());
            if (sharesSnippet)
                QVERIFY(decoded->bodyPreview.rawData() == decoded->snippet.rawData());
            // Whatever it does not share is held as UTF-8 of its own.
            if (!sharesSnippet && preview && !preview->isEmpty()) {
                // Three separate conditions: held as UTF-8, not in the snippet's bytes, and
                // exactly as many bytes as the text needs.
                QVERIFY(decoded->bodyPreview.utf8());
                QVERIFY(decoded->bodyPreview.rawData() != decoded->snippet.rawData());
                QCOMPARE(decoded->bodyPreview.rawSize(), preview->toUtf8().size());
            }
        }
    }
}

// Subjects that are awkward to carry through JSON or UTF-8. Each row present expects the subject
// to survive.
void TstEmailRecordStreamDecoder::subjectsKeepTheirValueAndTheirMembersBytes_data()
{
    // `survives`: whether writing the subject as JSON and reading it back gives it again.
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("survives");
    QTest::newRow("ASCII") << u"Quarterly notes"_s << true;
    QTest::newRow("non-ASCII") << u"R\u00E9sum\u00E9 f\u00FCr M\u00FCller \u4F1A\u8BAE \U0001F680"_s << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("reply") << u"Re: Caf\u00E9 plans"_s << true;
    QTest::newRow("escaped") << u"\"Plans\"\n\ttabbed\\ back"_s << true;
    // UTF-8 cannot carry it, and a reader drops a byte order mark that starts a text: both are
    // written as escapes.
    QTest::newRow("lone surrogate") << u"Plans "_s + QChar(0xD800) + u" later"_s << true;
    QTest::newRow("leading byte order mark") << u"\uFEFFNotes"_s << true;
    QTest::newRow("byte order mark within") << u"No\uFEFFtes"_s << true;
}

// Follows one subject along its whole way: assigned from a QString, written in two key orders,
// read back by both decoders, shared between two messages and finally taken up by a thread.
void TstEmailRecordStreamDecoder::subjectsKeepTheirValueAndTheirMembersBytes()
{
    QFETCH(QString, subject);
    QFETCH(bool, survives);
    EmailMessageProjection original = sampleMessage(2);
    original.subject = subject;
    // Holds before any JSON is involved, so a loss in the text type itself is not blamed on a
    // decoder.
    QCOMPARE(original.subject.toString(), subject);
    // Written exactly as a QString subject is.
    QCOMPARE(original.toJson().value(u"subject"_s).toString(), subject);

    EmailStringPool pool;
    QList<EmailMessageProjection> messages;
    for (const QByteArray &bytes : {json::encode(original.toJson()), json::StreamOut::of(original)}) {
        const EmailMessageProjection tree = EmailMessageProjection::fromJson(json::parse(bytes));
        // Compares with the original record, so this is where the expectation in `survives` is
        // tested; the loop below then measures the streaming reading against the tree.
        QCOMPARE(tree == original, survives);
        for (EmailStringPool *used : {static_cast<EmailStringPool *>(nullptr), &pool}) {
            const EmailMessageProjection decoded = EmailRecordStreamDecoder::message(bytes, used);
            QCOMPARE(decoded, tree);
            QCOMPARE(decoded.subject.toString(), tree.subject.toString());
            QCOMPARE(json::encode(decoded.toJson()), json::encode(tree.toJson()));
        }
    }
    // Two messages of one conversation, the newest one answering the other.
    EmailMessageProjection answered = original;
    // The two messages differ in nothing but their identifiers, so their equal subjects are
    // expected to end up in one buffer.
    answered.id = u"msg-1"_s;
    original.id = u"msg-2"_s;
    for (const EmailMessageProjection &m : {answered, original})
        messages.append(EmailRecordStreamDecoder::message(json::encode(m.toJson()), &pool));
    // The order is needed: shareAmong works on the decoded messages, and forgetTexts then empties
    // the pool of texts, so that what the thread shares has to come from the messages themselves.
    pool.shareAmong(messages);
    pool.forgetTexts();
    const EmailMessageProjection &newest = messages.at(1);
    const EmailThreadProjection thread =
        EmailThreadProjection::make(u"t1"_s, MailProvider::gmail, newest.accountId, newest.providerThreadId,
                                    newest.subject, newest.sender, {u"ann@example.com"_s}, newest.snippet,
                                    {messages.at(0).id, newest.id}, newest.receivedAt, true, false, newest.labels);
    for (const QByteArray &bytes : {json::encode(thread.toJson()), json::StreamOut::of(thread)}) {
        const EmailThreadProjection tree = EmailThreadProjection::fromJson(json::parse(bytes));
        const EmailThreadProjection decoded = EmailRecordStreamDecoder::thread(bytes, &pool);
        QCOMPARE(decoded, tree);
        QCOMPARE(json::encode(decoded.toJson()), json::encode(tree.toJson()));
        // The thread holds its newest member's subject, in that member's bytes.
        QCOMPARE(decoded.subject, newest.subject);
        // An empty subject has no bytes to share, so only its value is checked.
        if (!subject.isEmpty())
            QVERIFY(sameBuffer(decoded.subject, newest.subject));
    }
    // Equal subjects are held once.
    if (!subject.isEmpty())
        QVERIFY(sameBuffer(messages.at(0).subject, messages.at(1).subject));
}

void TstEmailRecordStreamDecoder::threadsShareTheirMembersTextsWhenThePoolHoldsNone_data()
{
    // Stored rows have their keys sorted: the account and labels come before the members, the
    // subject, sender and provider thread after them. A row in the record's own order has the
    // members after all of these.
    QTest::addColumn<bool>("sortedKeys");
    QTest::newRow("stored order") << true;
    QTest::newRow("record order") << false;
}

// Decodes three messages, lets the pool forget their texts and then reads a thread made from two
// of them. The addresses show that the thread takes its texts from its members, for either key
// order.
void TstEmailRecordStreamDecoder::threadsShareTheirMembersTextsWhenThePoolHoldsNone()
{
    QFETCH(bool, sortedKeys);
    EmailStringPool pool;
    QList<EmailMessageProjection> messages;
    // Each message gets its own account, subject, sender, label and snippet. A buffer shared with
    // the thread can then come only from the message that holds that text, not from a neighbour
    // with the same one.
    for (int index = 1; index <= 3; ++index) {
        EmailMessageProjection m = sampleMessage(index);
        m.accountId = u"acct-%1"_s.arg(index);
        m.subject = u"Subject %1"_s.arg(index);
        m.sender = u"sender%1@example.com"_s.arg(index);
        m.labels = {u"INBOX"_s, u"Label_%1"_s.arg(index)};
        m.snippet = u"Snippet %1"_s.arg(index);
        messages.append(*EmailRecordStreamDecoder::streamedMessage(json::encode(m.toJson()), &pool));
    }
    pool.shareAmong(messages);
    // As the whole load does before reading threads: the messages' texts are no longer pooled.
    pool.forgetTexts();

    // Takes the second message as the newest and lists the first as the other member; the third is
    // loaded but does not belong to the thread. Identifier and subject are parameters so that a
    // later thread can differ in just these.
    const auto threadOf = [&](const QString &id, const EmailUtf8Text &subject) {
        const EmailMessageProjection &newest = messages.at(1);
        EmailThreadProjection t =
            EmailThreadProjection::make(id, MailProvider::gmail, newest.accountId, newest.providerThreadId, subject,
                                        newest.sender, {u"ann@example.com"_s}, newest.snippet,
                                        {messages.at(0).id, newest.id}, newest.receivedAt, true, false, newest.labels);
        return t;
    };
    const auto decode = [&](const EmailThreadProjection &t) {
        const QByteArray bytes = sortedKeys ? json::encode(t.toJson()) : json::StreamOut::of(t);
        return EmailRecordStreamDecoder::streamedThread(bytes, &pool);
    };
    const EmailThreadProjection original = threadOf(u"t1"_s, messages.at(1).subject);
    const std::optional<EmailThreadProjection> thread = decode(original);
    QVERIFY(thread);
    QCOMPARE(*thread, original);
    const EmailMessageProjection &member = messages.at(1);
    QVERIFY(sameBuffer(thread->accountId, member.accountId));
    QVERIFY(sameBuffer(thread->providerThreadId, member.providerThreadId));
    QVERIFY(sameBuffer(thread->subject, member.subject));
    QVERIFY(sameBuffer(thread->sender, member.sender));
    // The snippet, label list and member identifiers are held in different types, so each has its
    // own way of comparing addresses.
    QVERIFY(thread->snippet.rawData() == member.snippet.rawData());
    QVERIFY(thread->labels.constData() == member.labels.constData());
    QVERIFY(sameBuffer(thread->messageIDs.at(0), messages.at(0).id));

    // A text no member holds is pooled again, once for every thread that repeats it.
    const EmailThreadProjection renamed = threadOf(u"t2"_s, u"Subject of no message"_s);
    // Decoded twice from equal bytes: the first reading has to put the unknown subject into the
    // pool, and the second has to find it there.
    const std::optional<EmailThreadProjection> first = decode(renamed);
    const std::optional<EmailThreadProjection> second = decode(renamed);
    QVERIFY(first && second);
    QCOMPARE(*first, renamed);
    QVERIFY(sameBuffer(first->subject, second->subject));
    // One text unknown to the members must not cost the others their sharing; the sender still
    // comes from the newest member.
    QVERIFY(sameBuffer(first->sender, member.sender));
}

// An identifier may share when it is the account and the conversation joined by colons, optionally
// with the right provider in front. The remaining rows break one part of that each, or have no
// such form at all.
void TstEmailRecordStreamDecoder::threadIdentifiersEndInTheirConversationsBuffer_data()
{
    // A thread of two gmail messages of "acct-1" in conversation "pt-7"; the thread's
    // identifier is `threadID`.
    QTest::addColumn<QString>("threadID");
    QTest::addColumn<bool>("sortedKeys");
    QTest::addColumn<bool>("shares");
    for (const bool sorted : {true, false}) {
        const char *order = sorted ? "stored order" : "record order";
        QTest::addRow("provider, account and conversation, %s", order) << u"gmail:acct-1:pt-7"_s << sorted << true;
        QTest::addRow("account and conversation, %s", order) << u"acct-1:pt-7"_s << sorted << true;
        QTest::addRow("another provider, %s", order) << u"outlook:acct-1:pt-7"_s << sorted << false;
        QTest::addRow("another account, %s", order) << u"gmail:acct-2:pt-7"_s << sorted << false;
        // The same text as the conversation identifier, yet not expected to share: the account in
        // front is part of the rule.
        QTest::addRow("the conversation alone, %s", order) << u"pt-7"_s << sorted << false;
        QTest::addRow("unrelated, %s", order) << u"t1"_s << sorted << false;
        QTest::addRow("conversation with more after it, %s", order) << u"gmail:acct-1:pt-7x"_s << sorted << false;
        QTest::addRow("empty, %s", order) << QString() << sorted << false;
    }
}

// Checks that a thread's identifier can be stored so that its tail is the conversation identifier
// held by the messages, with the conversation identifier pointing into the identifier's last
// characters.
void TstEmailRecordStreamDecoder::threadIdentifiersEndInTheirConversationsBuffer()
{
    QFETCH(QString, threadID);
    QFETCH(bool, sortedKeys);
    QFETCH(bool, shares);
    // Generic, so messages and threads are written in the same key order within one row of the
    // table.
    const auto encoded = [&](const auto &record) {
        return sortedKeys ? json::encode(record.toJson()) : json::StreamOut::of(record);
    };
    EmailStringPool pool;
    QList<EmailMessageProjection> messages;
    for (int index = 1; index <= 2; ++index) {
        EmailMessageProjection m = sampleMessage(index);
        // Set for both messages, because the sample with index 1 would otherwise belong to outlook
        // and not fit the identifiers in the table.
        m.provider = MailProvider::gmail;
        m.providerThreadId = u"pt-7"_s;
        const std::optional<EmailMessageProjection> decoded =
            EmailRecordStreamDecoder::streamedMessage(encoded(m), &pool);
        QVERIFY(decoded);
        QCOMPARE(*decoded, m);
        messages.append(*decoded);
    }
    // Pooled: one conversation identifier for both.
    QVERIFY(sameBuffer(messages.at(0).providerThreadId, messages.at(1).providerThreadId));
    pool.shareAmong(messages);
    pool.forgetTexts();

    const EmailMessageProjection &newest = messages.at(1);
    const EmailThreadProjection original =
        EmailThreadProjection::make(threadID, MailProvider::gmail, newest.accountId, newest.providerThreadId,
                                    newest.subject, newest.sender, {u"ann@example.com"_s}, newest.snippet,
                                    {messages.at(0).id, newest.id}, newest.receivedAt, true, false, newest.labels);
    const std::optional<EmailThreadProjection> thread =
        EmailRecordStreamDecoder::streamedThread(encoded(original), &pool);
    QVERIFY(thread);
    QCOMPARE(*thread, original);
    QCOMPARE(thread->id, threadID);
    // An empty identifier has to stay an empty text and not become a null one, a difference that
    // QCOMPARE on the values would not show.
    QVERIFY(!thread->id.isNull());
    // An identifier that lies in a buffer used by others must still end in a NUL right after its
    // last character.
    QCOMPARE(thread->id.utf16()[thread->id.size()], u'\0');
    QVERIFY(sameBuffer(thread->providerThreadId, newest.providerThreadId));
    // Steps back from the identifier's end by the length of the conversation. In
    // gmail:acct-1:pt-7, 17 characters less 4 give offset 13, where pt-7 begins, and that has to
    // be the very address the messages use.
    const bool endsInConversation = thread->id.constData() + thread->id.size() - newest.providerThreadId.size()
        == newest.providerThreadId.constData();
    QCOMPARE(endsInConversation, shares);
    // Stored and written back the same, whichever way it is held.
    QCOMPARE(json::encode(thread->toJson()), json::encode(original.toJson()));
}

// Covers two questions per row: whether the second subject ends in the bytes of the first, and
// whether the snippets share. The snippet pairs include equal, different and empty ones and one
// longer by a single character.
void TstEmailRecordStreamDecoder::repliesAndNeighboursShareWhatTheyRepeat_data()
{
    // Two messages read one after the other; the second one's subject and snippet are given.
    QTest::addColumn<QString>("firstSubject");
    QTest::addColumn<QString>("secondSubject");
    QTest::addColumn<bool>("subjectIsTheEnd");
    QTest::addColumn<QString>("firstSnippet");
    QTest::addColumn<QString>("secondSnippet");
    const QString plans = u"Caf\u00E9 \U0001F680 plans"_s;
    const QString snippet = u"Notes from today\u2019s meeting"_s;
    QTest::newRow("reply after its subject") << plans << u"Re: "_s + plans << true << snippet << snippet;
    // The direction matters: a subject read after its own reply is not expected to be found inside
    // it.
    QTest::newRow("reply before its subject") << u"Re: "_s + plans << plans << false << snippet << snippet;
    // The first subject already starts with the prefix, and a second one in front of it is not
    // expected to be shared.
    QTest::newRow("reply of a reply") << u"Re: "_s + plans << u"Re: Re: "_s + plans << false << snippet << u"Other"_s;
    QTest::newRow("other prefix") << plans << u"Fwd: "_s + plans << false << snippet << u"Other"_s;
    QTest::newRow("prefix in other case") << plans << u"RE: "_s + plans << false << snippet << u""_s;
    QTest::newRow("prefix without space") << plans << u"Re:"_s + plans << false << u""_s << u""_s;
    QTest::newRow("reply to another subject") << plans << u"Re: Plans"_s << false << snippet << snippet + u"."_s;
    QTest::newRow("reply to an empty subject") << QString() << u"Re: "_s << false << snippet << snippet;
    QTest::newRow("escaped") << u"\"Plans\"\n"_s << u"Re: \"Plans\"\n"_s << true << u"\"a\"\tb"_s << u"\"a\"\tb"_s;
}

// Reads two messages with one pool, in both key orders, and compares addresses across them. The
// values are checked first, so sharing that changed a text would fail before any address is looked
// at.
void TstEmailRecordStreamDecoder::repliesAndNeighboursShareWhatTheyRepeat()
{
    QFETCH(QString, firstSubject);
    QFETCH(QString, secondSubject);
    QFETCH(bool, subjectIsTheEnd);
    QFETCH(QString, firstSnippet);
    QFETCH(QString, secondSnippet);
    EmailMessageProjection one = sampleMessage(1);
    one.subject = firstSubject;
    one.snippet = firstSnippet;
    // Without a preview in the first message, the second message's preview can match the earlier
    // text only through the first snippet.
    one.bodyPreview = std::nullopt;
    EmailMessageProjection two = sampleMessage(2);
    two.subject = secondSubject;
    two.snippet = secondSnippet;
    // A preview of the other message's snippet shares it as well.
    two.bodyPreview = firstSnippet;
    for (const bool sortedKeys : {true, false}) {
        // New for each key order, so that the first message is really the first one this pool has
        // seen.
        EmailStringPool pool;
        const auto decode = [&](const EmailMessageProjection &m) {
            return EmailRecordStreamDecoder::streamedMessage(
                sortedKeys ? json::encode(m.toJson()) : json::StreamOut::of(m), &pool);
        };
        const std::optional<EmailMessageProjection> a = decode(one);
        const std::optional<EmailMessageProjection> b = decode(two);
        QVERIFY(a && b);
        QCOMPARE(*a, one);
        QCOMPARE(*b, two);
        QVERIFY(b->subject.utf8());
        // Moves forward by the difference in size and expects to meet the first subject. In the
        // first row the texts take 20 and 16 bytes, so the reply starts 4 bytes before the subject
        // and both end at the same byte.
        const bool subjectShared =
            b->subject.rawData() + (b->subject.rawSize() - a->subject.rawSize()) == a->subject.rawData();
        QCOMPARE(subjectShared, subjectIsTheEnd);
        // Includes the row in which both snippets are empty, where one address is expected as
        // well.
        const bool equalSnippets = firstSnippet == secondSnippet;
        QCOMPARE(a->snippet.rawData() == b->snippet.rawData(), equalSnippets);
        if (!firstSnippet.isEmpty())
            QVERIFY(b->bodyPreview.rawData() == a->snippet.rawData());
        QCOMPARE(json::encode(b->toJson()), json::encode(two.toJson()));
    }
}

// `given` says whether the pool should be able to hand out an order by identifier, which it does
// only for messages that arrived in strictly rising order.
void TstEmailRecordStreamDecoder::thePoolGivesTheOrderOfIdentifiersOnlyWhenEachIsThereOnce_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("given");
    QTest::newRow("read in identifier order") << QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s} << true;
    QTest::newRow("an identifier read twice") << QStringList{u"m1"_s, u"m2"_s, u"m2"_s, u"m4"_s} << false;
    // Not what a load reads: whether each is there once would cost a check of its own.
    QTest::newRow("read out of order") << QStringList{u"m2"_s, u"m1"_s, u"m3"_s, u"m4"_s} << false;
}

// Shows the pool two states of one list: as read, in shareAmong, and as rearranged, through
// messagesMoved. The order it then hands out has to fit the rearranged list.
void TstEmailRecordStreamDecoder::thePoolGivesTheOrderOfIdentifiersOnlyWhenEachIsThereOnce()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, given);
    EmailStringPool pool;
    QList<EmailMessageProjection> messages;
    for (const QString &id : std::as_const(ids)) {
        EmailMessageProjection m;
        m.id = id;
        messages.append(m);
    }
    pool.shareAmong(messages);
    // The messages then move, as a load puts them in date order.
    const std::vector<qint32> moved{2, 0, 3, 1};
    QList<EmailMessageProjection> reordered;
    for (const qint32 from : moved)
        reordered.append(messages.at(from));
    messages = reordered;
    // Has to be told about the move, because positions noted in shareAmong refer to the old places
    // and would point at other messages afterwards.
    pool.messagesMoved(moved);

    const std::vector<qint32> order = pool.takeUniqueIdentifierOrder();
    // An empty result is how the pool says that it has no such order, so there is nothing further
    // to check in those rows.
    QCOMPARE(order.empty(), !given);
    if (!given)
        return;
    QCOMPARE(qsizetype(order.size()), messages.size());
    // The strict comparison rules out equal neighbours, so the order also proves that each
    // identifier is there once.
    for (size_t k = 1; k < order.size(); ++k)
        QVERIFY(messages.at(order[k - 1]).id < messages.at(order[k]).id);
    // Taken once.
    QVERIFY(pool.takeUniqueIdentifierOrder().empty());
}

// Each identifier is tried with the answered message read first and with the reply read first,
// since in the second case there is nothing to share with yet when the reply is decoded.
void TstEmailRecordStreamDecoder::repliesHoldTheBytesOfTheIdentifierTheyAnswer_data()
{
    // The identifier as it stands between the quotes of the stored rows, of the answered message
    // and of its reply; whether the decoded text is held as UTF-8.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("answeredFirst");
    QTest::addColumn<bool>("utf8");
    const std::pair<const char *, QByteArray> identifiers[] = {
        {"ASCII", "<a1.CAF3x9k@mail.example.com>"},
        {"accented and emoji", "<r\xC3\xA9sum\xC3\xA9-\xF0\x9F\x98\x80@example.jp>"},
        {"escaped", "<a\\/b\\u00e9\\t@example.com>"},
        {"byte order mark first", "\xEF\xBB\xBF<bom@example.com>"},
        {"lone surrogate", "<ab\\ud800@example.com>"},
        {"empty", ""},
    };
    for (const auto &[name, stored] : identifiers) {
        for (const bool answeredFirst : {true, false}) {
            // A lone surrogate cannot be expressed in UTF-8, so that text is the one expected in
            // another form. The view makes the comparison look at the characters of the name and
            // not at its address.
            QTest::addRow("%s, %s", name, answeredFirst ? "answered read first" : "reply read first")
                << stored << answeredFirst << (QByteArrayView(name) != "lone surrogate");
        }
    }
}

// Loads three rows in the way the comment below describes and checks that a reply holds the
// answered message's identifier as the same bytes, whichever was read first.
void TstEmailRecordStreamDecoder::repliesHoldTheBytesOfTheIdentifierTheyAnswer()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, answeredFirst);
    QFETCH(bool, utf8);
    // The identifier is put into the finished JSON, so the row holds exactly the stored bytes.
    // Setting it on the record would leave the choice of escapes to the writer.
    const auto rowOf = [&](EmailMessageProjection m) {
        return json::encode(m.toJson()).replace("PLACEHOLDER", stored);
    };
    EmailMessageProjection answered = sampleMessage(4);
    answered.providerMessageId = u"PLACEHOLDER"_s;
    EmailMessageProjection reply = sampleMessage(5);
    reply.inReplyToProviderMessageId = u"PLACEHOLDER"_s;
    // Answers a message that is not loaded.
    EmailMessageProjection stranger = sampleMessage(7);
    stranger.inReplyToProviderMessageId = u"<not-loaded@mail.example.com>"_s;
    QList<QByteArray> rows{rowOf(answered), rowOf(reply), json::encode(stranger.toJson())};
    // Only the first two rows change places; the message that answers an unknown one stays last,
    // so index 2 is valid for it in both orders.
    if (!answeredFirst)
        rows.swapItemsAt(0, 1);

    // As the whole load reads them: each message indexed once read, then the replies that came
    // first shared.
    QList<EmailMessageProjection> messages;
    // Room for all rows up front keeps the appends below from moving the messages to another
    // buffer while the pool works with the list.
    messages.reserve(rows.size());
    EmailStringPool pool;
    // Comes before the first message is decoded, as it tells the pool which list the positions
    // passed to messageRead refer to.
    pool.readMessagesInto(messages);
    for (const QByteArray &row : std::as_const(rows)) {
        messages.append(EmailRecordStreamDecoder::message(row, &pool));
        // Called after the append, with the position of the message just added, so that position
        // already exists in the list.
        pool.messageRead(messages.size() - 1);
        // Checked here as well as after shareAmong, so a wrong value can be traced either to
        // reading or to sharing.
        QCOMPARE(messages.last(), EmailMessageProjection::fromJson(json::parse(row)));
        QCOMPARE(json::encode(messages.last().toJson()), json::encode(json::parse(row)));
    }
    // Needed for the rows in which the reply came first: its answered message was not yet known
    // when it was decoded.
    pool.shareAmong(messages);
    // Undoes the swap above, so `a` is the answered message and `r` its reply in either order.
    const EmailMessageProjection &a = messages.at(answeredFirst ? 0 : 1);
    const EmailMessageProjection &r = messages.at(answeredFirst ? 1 : 0);
    const EmailMessageProjection &s = messages.at(2);
    // Sharing may change where a text lies but not what it says, so every message is compared with
    // its row once more.
    for (qsizetype index = 0; index < rows.size(); ++index)
        QCOMPARE(messages.at(index), EmailMessageProjection::fromJson(json::parse(rows.at(index))));
    QVERIFY(r.inReplyToProviderMessageId.has_value());
    QVERIFY(r.inReplyToProviderMessageId.equals(a.providerMessageId));
    QCOMPARE(a.providerMessageId.utf8().has_value(), utf8);
    // The empty identifier is checked by value only, for want of bytes to share.
    if (!stored.isEmpty())
        QVERIFY(r.inReplyToProviderMessageId.rawData() == a.providerMessageId.rawData());
    QCOMPARE(s.inReplyToProviderMessageId.toString(), u"<not-loaded@mail.example.com>"_s);
    // An identifier that no loaded message has must keep its own text; sharing here would mean
    // that two different identifiers were taken for one.
    for (const EmailMessageProjection &m : std::as_const(messages))
        QVERIFY(s.inReplyToProviderMessageId.rawData() != m.providerMessageId.rawData());
}

// Makes a main() without a graphical application, so the test needs no display. The include after
// it brings in the meta-object code for the class, which is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TstEmailRecordStreamDecoder)
#include "tst_EmailRecordStreamDecoder.moc"
