/*
 * Checks how obligation records are read from JSON, written back, compared and turned into answer
 * forms. Most record tests start from one complete JSON document and change a single key, so a
 * different result can be traced to that key. Form and answer tests build small forms from helpers
 * whose parts are valid by default, then push one limit or one id at a time. Data functions fill
 * the rows and the test function of the same name fetches them by column name, so both must agree
 * on the column names and types.
 */
#include "InboxTestSupport.h"

#include "cloud/inbox-records/MailObligationRecord.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;
using halvic::test::withKey;

namespace {

// Baseline for the record tests: it must decode without failure, because rows built from it blame
// their one changed key for the outcome. The seven optional keys are filled in so they can be
// removed one by one. The value of updatedAt does not fit into 32 bits, so an integer that narrow
// could not hold it.
const QByteArray obligationJson = R"({
    "schemaVersion": 1, "id": "ob-1", "externalKey": "ext-1", "tenantId": "tenant-1", "accountId": "acct-1",
    "emailId": "em-1", "providerMessageId": "pm-1", "providerThreadId": "pt-1", "analysisId": "an-1",
    "kind": "decision", "title": "Pick a venue", "detail": "Ann asks where to meet", "explanation": "Direct question",
    "matchedFocusExternalKeys": ["offsite"], "focusRevisions": {"offsite": 3, "travel": 1},
    "configurationRevision": 7, "policyRevision": 2, "providerMetadataRevision": "pmr-1",
    "sourceMessageIds": ["em-1", "em-0"], "sourceRevision": "sr-1", "threadRevision": "tr-1", "revision": 4,
    "status": "open", "sourceState": "stale", "sourceStateReason": "archived", "createdAt": 1700000000,
    "updatedAt": 1700000100000, "receivedAt": 1699999000, "resolvedAt": 1700000200, "resolvedByUserId": "user-1",
    "responseRequest": {"schemaVersion": 1, "kind": "choice", "prompt": "Where?",
                        "options": [{"id": "berlin", "label": "Berlin", "detail": "Tuesday"}, {"id": "paris", "label": "Paris"}]},
    "latestResponse": {"eventId": "evt-1", "obligationId": "ob-1", "obligationRevision": 3, "title": "Pick a venue",
                       "request": {"schemaVersion": 1, "kind": "choice", "prompt": "Where?",
                                   "options": [{"id": "berlin", "label": "Berlin"}, {"id": "paris", "label": "Paris"}]},
                       "response": {"kind": "choice", "choiceId": "paris"},
                       "respondedAt": 1700000050, "respondedByUserId": "user-1"}
})";

// Parses afresh and returns a separate object, so a test can change its copy without affecting the
// baseline.
QJsonObject obligationObject()
{
    return test::jsonValue(obligationJson).toObject();
}

// Undefined and Null take different paths: Undefined drops the key from the document, while Null
// keeps it with an explicit null. For title these give a document without title and one with
// "title": null. A key that is already there is overwritten.
QByteArray obligationWith(const QString &key, const QJsonValue &value)
{
    QJsonObject object = obligationObject();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return json::encode(object);
}

// Ids run o0, o1 and so on. They are distinct and well formed, so a form built from this list
// stands or falls by the count alone.
QJsonArray options(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{u"id"_s, u"o%1"_s.arg(i)}, {u"label"_s, u"Option %1"_s.arg(i)}});
    return list;
}

// The required flag is written out even though it is false, because decoding a field without it
// fails. A count of 0 gives an empty list, not an absent one.
QJsonArray fields(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(
            QJsonObject{{u"id"_s, u"f%1"_s.arg(i)}, {u"label"_s, u"Field %1"_s.arg(i)}, {u"required"_s, false}});
    return list;
}

// Leaves the fields key out on purpose: a choice form that carries even an empty fields list
// counts as unsupported. Tests that need the key add it with withKey.
QJsonObject choiceForm(const QJsonArray &optionList)
{
    return QJsonObject{
        {u"schemaVersion"_s, 1}, {u"kind"_s, u"choice"_s}, {u"prompt"_s, u"Which?"_s}, {u"options"_s, optionList}};
}

// Counterpart of choiceForm, with the options key left out for the same reason.
QJsonObject informationForm(const QJsonArray &fieldList)
{
    return QJsonObject{
        {u"schemaVersion"_s, 1}, {u"kind"_s, u"information"_s}, {u"prompt"_s, u"Tell us"_s}, {u"fields"_s, fieldList}};
}

// Gives the options one shared label, so the ids alone decide the outcome. Duplicates in the input
// are kept, which the duplicate id row relies on.
QJsonArray optionsWithIds(const QStringList &ids)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{u"id"_s, id}, {u"label"_s, u"x"_s}});
    return list;
}

// The form of the answer examples: a required name and an optional note.
ObligationResponseRequest nameAndNoteForm()
{
    return ObligationResponseRequest::fromJson(informationForm(QJsonArray{
        QJsonObject{{u"id"_s, u"name"_s}, {u"label"_s, u"Name"_s}, {u"required"_s, true}},
        QJsonObject{{u"id"_s, u"note"_s}, {u"label"_s, u"Note"_s}, {u"required"_s, false}},
    }));
}

ObligationResponseRequest yesNoForm()
{
    return ObligationResponseRequest::fromJson(choiceForm(optionsWithIds({u"yes"_s, u"no"_s})));
}

using Values = QList<ObligationResponse::Value>;

} // namespace

// addColumn and QFETCH carry the answer through Qt's meta-type system, which has to know the type.
// The macro must stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(ObligationResponse)

class TstMailObligationRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the private slots as tests by itself. A slot ending in _data is not a test: it
    // is called before its namesake to supply the rows, so renaming one of the pair means renaming
    // the other.
    void decodesObligationsStrictly_data();
    void decodesObligationsStrictly();
    void fallsBackToUnknownCases();
    void allowsCompletionChange_data();
    void allowsCompletionChange();
    void roundTripsAndCompares();
    void decidesWhetherFormIsSupported_data();
    void decidesWhetherFormIsSupported();
    void acceptsOnlyFittingAnswers_data();
    void acceptsOnlyFittingAnswers();
    void showsRecordedAnswers();
    void encodesAnswersByShape();
};

void TstMailObligationRecords::decodesObligationsStrictly_data()
{
    // Failure paths join object keys with dots and give list positions in brackets, as in
    // responseRequest.fields[0].required. A row expects the path of the offending value, not just
    // some failure.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // empty: decodes
    QTest::newRow("complete") << obligationJson << QString();
    // Optional keys must decode both when absent and when null, which gives two rows for each of
    // the seven keys.
    for (const QString &key : {u"providerThreadId"_s, u"responseRequest"_s, u"latestResponse"_s, u"sourceStateReason"_s,
                               u"receivedAt"_s, u"resolvedAt"_s, u"resolvedByUserId"_s}) {
        QTest::addRow("%s missing", qPrintable(key)) << obligationWith(key, QJsonValue::Undefined) << QString();
        QTest::addRow("%s null", qPrintable(key)) << obligationWith(key, QJsonValue::Null) << QString();
    }
    // A required key fails the same way whether it is absent or null, and the path names the key
    // in both cases.
    QTest::newRow("title missing") << obligationWith(u"title"_s, QJsonValue::Undefined) << u"title"_s;
    QTest::newRow("title null") << obligationWith(u"title"_s, QJsonValue::Null) << u"title"_s;
    // Types are not converted: the text "4" is no revision and the number 3 is no kind.
    QTest::newRow("revision as text") << obligationWith(u"revision"_s, u"4"_s) << u"revision"_s;
    QTest::newRow("kind as a number") << obligationWith(u"kind"_s, 3) << u"kind"_s;
    QTest::newRow("focus revisions as a list")
        << obligationWith(u"focusRevisions"_s, QJsonArray{1}) << u"focusRevisions"_s;
    // Entries of the map are checked too: 1.5 is a number but not a whole one, and the path
    // includes the entry's own key, a.
    QTest::newRow("fractional focus revision")
        << obligationWith(u"focusRevisions"_s, QJsonObject{{u"a"_s, 1.5}}) << u"focusRevisions.a"_s;
    QTest::newRow("optional of wrong type") << obligationWith(u"receivedAt"_s, u"yesterday"_s) << u"receivedAt"_s;
    QTest::newRow("form field without required") << obligationWith(
        u"responseRequest"_s, informationForm(QJsonArray{QJsonObject{{u"id"_s, u"a"_s}, {u"label"_s, u"A"_s}}}))
                                                 << u"responseRequest.fields[0].required"_s;
    // The answer has no request and also no eventId, yet the expected failure names request.
    QTest::newRow("recorded answer without its form")
        << obligationWith(u"latestResponse"_s,
                          QJsonObject{{u"obligationId"_s, u"ob-1"_s},
                                      {u"obligationRevision"_s, 1},
                                      {u"title"_s, u"t"_s},
                                      {u"respondedAt"_s, 1},
                                      {u"respondedByUserId"_s, u"u"_s},
                                      {u"response"_s, QJsonObject{{u"kind"_s, u"choice"_s}}}})
        << u"latestResponse.request"_s;
    // Replaces just the response inside the recorded answer and keeps its other keys valid, so the
    // number 1 where text belongs is what fails, three levels down.
    QTest::newRow("answer value of wrong type") << obligationWith(
        u"latestResponse"_s,
        withKey(obligationObject().value(u"latestResponse"_s).toObject(), u"response"_s,
                QJsonObject{{u"kind"_s, u"information"_s},
                            {u"values"_s, QJsonArray{QJsonObject{{u"id"_s, u"a"_s}, {u"value"_s, 1}}}}}))
                                                << u"latestResponse.response.values[0].value"_s;
}

void TstMailObligationRecords::decodesObligationsStrictly()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    // The helper gives no value when decoding succeeds and the failure path otherwise. The success
    // branch prints that path if a failure turns up unexpectedly.
    const std::optional<QString> failure = test::decodingFailure<MailObligationRecord>(json);
    if (failurePath.isEmpty())
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    else
        QCOMPARE(failure, std::optional<QString>(failurePath));
}

// Unrecognised words for kind, status and source state must not make the whole record fail; they
// decode to the unknown case. Matching is exact, so "Reply" with a capital falls back as well.
void TstMailObligationRecords::fallsBackToUnknownCases()
{
    const auto record = test::decoded<MailObligationRecord>(
        json::encode(withKey(withKey(withKey(obligationObject(), u"kind"_s, u"Reply"_s), u"status"_s, u"closed"_s),
                             u"sourceState"_s, u"gone"_s)));
    QCOMPARE(record.kind, MailObligationKind::unknown);
    QCOMPARE(record.status, MailObligationStatus::unknown);
    QCOMPARE(record.sourceState, MailObligationSourceState::unknown);
    // The fallback loses the original word: a status read as "closed" is written back as
    // "unknown".
    QCOMPARE(record.toJson().value(u"status"_s).toString(), u"unknown"_s);
    // fromRaw itself does not fall back. It gives no value for "closed", while "unknown" is a
    // proper raw value of its own, so the fallback belongs to record decoding.
    QCOMPARE(fromRaw<MailObligationStatus>(u"closed"_s), std::nullopt);
    QCOMPARE(fromRaw<MailObligationKind>(u"unknown"_s), std::optional(MailObligationKind::unknown));

    // The result object is assembled by splicing the baseline text in as the obligation. The
    // replayed flag has no default, so leaving it out fails, whereas eventId may be absent.
    QCOMPARE(test::decodingFailure<MailObligationMutationResult>(R"({"obligation": )" + obligationJson + "}"),
             std::optional(u"replayed"_s));
    const auto result =
        test::decoded<MailObligationMutationResult>(R"({"replayed": true, "obligation": )" + obligationJson + "}");
    QVERIFY(result.replayed);
    QCOMPARE(result.eventId, std::nullopt);
    QCOMPARE(test::reencoded(result), result);
}

void TstMailObligationRecords::allowsCompletionChange_data()
{
    // A row names one key to overwrite in the baseline. An empty key, as in the first row, leaves
    // the baseline as it is.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("open, schema 1, revision 4") << QString() << QJsonValue() << true;
    QTest::newRow("resolved") << u"status"_s << QJsonValue(u"resolved"_s) << true;
    // The state of the source does not block the change: the baseline is already "stale", and
    // "unavailable" is allowed too.
    QTest::newRow("source unavailable") << u"sourceState"_s << QJsonValue(u"unavailable"_s) << true;
    // The id is tested for emptiness without trimming: a single space passes, while the empty text
    // further down is refused.
    QTest::newRow("blank id counts") << u"id"_s << QJsonValue(u" "_s) << true;
    // The refused rows still decode. A newer schema, revision 0, an empty id or an unrecognised
    // status yields a readable record whose completion must not be changed.
    QTest::newRow("schema 2") << u"schemaVersion"_s << QJsonValue(2) << false;
    QTest::newRow("revision 0") << u"revision"_s << QJsonValue(0) << false;
    QTest::newRow("empty id") << u"id"_s << QJsonValue(u""_s) << false;
    // "closed" decodes to the unknown status, and it is that case which is refused.
    QTest::newRow("unknown status") << u"status"_s << QJsonValue(u"closed"_s) << false;
}

void TstMailObligationRecords::allowsCompletionChange()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, allowed);
    QJsonObject object = obligationObject();
    if (!key.isEmpty())
        object.insert(key, value);
    QCOMPARE(MailObligationRecord::fromJson(object).allowsCompletionChange(), allowed);
}

void TstMailObligationRecords::roundTripsAndCompares()
{
    // Encoding and decoding again must give an equal record, with the nested form and recorded
    // answer included.
    const auto full = test::decoded<MailObligationRecord>(obligationJson);
    QCOMPARE(full.latestResponse->response.choiceId, std::optional(u"paris"_s));
    QCOMPARE(test::reencoded(full), full);

    // A null answer is read as no answer, and writing leaves the key out instead of writing null.
    // The record therefore survives the round trip although its text differs from the input.
    const auto bare = test::decoded<MailObligationRecord>(obligationWith(u"latestResponse"_s, QJsonValue::Null));
    QJsonObject written = bare.toJson();
    QVERIFY(!written.contains(u"latestResponse"_s));
    QCOMPARE(test::reencoded(bare), bare);
    QVERIFY(bare != full);

    // Order counts in the list of source messages, so swapping two ids makes the records unequal.
    // The swap acts on a copy, and full keeps its order for the last comparison.
    auto reordered = full;
    std::swap(reordered.sourceMessageIds[0], reordered.sourceMessageIds[1]);
    QVERIFY(reordered != full);
    // Focus revisions are matched by key, so here, unlike in the message list, the order in which
    // they are written has no effect.
    const auto otherKeyOrder = test::decoded<MailObligationRecord>(
        obligationWith(u"focusRevisions"_s, test::jsonValue(R"({"travel": 1, "offsite": 3})")));
    QCOMPARE(otherKeyOrder, full);
}

void TstMailObligationRecords::decidesWhetherFormIsSupported_data()
{
    QTest::addColumn<QJsonObject>("form");
    QTest::addColumn<bool>("supported");

    // The limits are inclusive and differ at the lower end: a choice needs 2 to 10 options, while
    // an information form needs 1 to 10 fields.
    QTest::newRow("1 option") << choiceForm(options(1)) << false;
    QTest::newRow("2 options") << choiceForm(options(2)) << true;
    QTest::newRow("10 options") << choiceForm(options(10)) << true;
    QTest::newRow("11 options") << choiceForm(options(11)) << false;
    QTest::newRow("0 fields") << informationForm(fields(0)) << false;
    QTest::newRow("1 field") << informationForm(fields(1)) << true;
    QTest::newRow("10 fields") << informationForm(fields(10)) << true;
    QTest::newRow("11 fields") << informationForm(fields(11)) << false;
    // The list belonging to the other kind must be absent. Null counts as absent, but an empty
    // list counts as present and makes the form unsupported.
    QTest::newRow("choice with empty fields") << withKey(choiceForm(options(2)), u"fields"_s, QJsonArray()) << false;
    QTest::newRow("choice with null fields") << withKey(choiceForm(options(2)), u"fields"_s, QJsonValue::Null) << true;
    QTest::newRow("information with empty options")
        << withKey(informationForm(fields(1)), u"options"_s, QJsonArray()) << false;
    // Starts from an information form and changes just its kind, leaving a choice with fields and
    // no options.
    QTest::newRow("choice without options") << withKey(informationForm(fields(1)), u"kind"_s, u"choice"_s) << false;
    QTest::newRow("kind capitalised") << withKey(choiceForm(options(2)), u"kind"_s, u"Choice"_s) << false;
    QTest::newRow("schema 2") << withKey(choiceForm(options(2)), u"schemaVersion"_s, 2) << false;
    // Prompt length is limited to 1000 UTF-16 code units, which is what QString counts.
    QTest::newRow("prompt of 1000 units") << withKey(choiceForm(options(2)), u"prompt"_s, QString(1000, u'p')) << true;
    QTest::newRow("prompt of 1001 units") << withKey(choiceForm(options(2)), u"prompt"_s, QString(1001, u'p')) << false;
    // The emoji takes two code units, so 999 + 2 = 1001 exceeds the limit although a reader sees
    // 1000 characters.
    QTest::newRow("emoji counts two units")
        << withKey(choiceForm(options(2)), u"prompt"_s, QString(QString(999, u'p') + u"😀"_s)) << false;
    QTest::newRow("empty prompt") << withKey(choiceForm(options(2)), u"prompt"_s, u""_s) << false;

    // The second option is the well-formed o1, so the form has its two options and the verdict
    // depends on the one passed in.
    const auto optionPair = [](const QJsonObject &first) { return choiceForm(QJsonArray{first, options(2).at(1)}); };
    // Labels are not trimmed before the check: one space is enough, but an empty label is refused.
    QTest::newRow("label of one space") << optionPair({{u"id"_s, u"a"_s}, {u"label"_s, u" "_s}}) << true;
    QTest::newRow("empty label") << optionPair({{u"id"_s, u"a"_s}, {u"label"_s, u""_s}}) << false;
    QTest::newRow("label of 201 units") << optionPair({{u"id"_s, u"a"_s}, {u"label"_s, QString(201, u'l')}}) << false;
    // Unlike a label, a detail may be present and empty. Its upper limit is 400 units, as the next
    // two rows show.
    QTest::newRow("empty detail") << optionPair({{u"id"_s, u"a"_s}, {u"label"_s, u"A"_s}, {u"detail"_s, u""_s}})
                                  << true;
    QTest::newRow("detail of 400 units") << optionPair(
        {{u"id"_s, u"a"_s}, {u"label"_s, u"A"_s}, {u"detail"_s, QString(400, u'd')}})
                                         << true;
    QTest::newRow("detail of 401 units") << optionPair(
        {{u"id"_s, u"a"_s}, {u"label"_s, u"A"_s}, {u"detail"_s, QString(401, u'd')}})
                                         << false;
    QTest::newRow("empty field label") << informationForm(
        QJsonArray{QJsonObject{{u"id"_s, u"a"_s}, {u"label"_s, u""_s}, {u"required"_s, true}}})
                                       << false;

    // The partner id zz differs from the ids tested below, so no row fails as a duplicate by
    // accident.
    const auto idPair = [](const QString &id) { return choiceForm(optionsWithIds({id, u"zz"_s})); };
    QTest::newRow("single letter id") << idPair(u"a"_s) << true;
    QTest::newRow("letters, digits, _ and -") << idPair(u"a-b_C9"_s) << true;
    // One letter plus 63 digits makes 64 characters, the longest id allowed; the next row has 1 +
    // 64 = 65.
    QTest::newRow("64-character id") << idPair(u"a"_s + QString(63, u'9')) << true;
    QTest::newRow("65-character id") << idPair(u"a"_s + QString(64, u'9')) << false;
    // Digits, _ and - are allowed inside an id but not at its start, which must be an ASCII
    // letter.
    QTest::newRow("id starts with a digit") << idPair(u"1a"_s) << false;
    QTest::newRow("id starts with _") << idPair(u"_a"_s) << false;
    QTest::newRow("id starts with -") << idPair(u"-a"_s) << false;
    QTest::newRow("id with a dot") << idPair(u"a.b"_s) << false;
    QTest::newRow("id with a space") << idPair(u"a b"_s) << false;
    QTest::newRow("non-ASCII letter") << idPair(u"é"_s) << false;
    QTest::newRow("empty id") << idPair(u""_s) << false;
    // Guards the end of the id check: in a regular expression, $ also matches before a final
    // newline and would let this id through.
    QTest::newRow("trailing newline") << idPair(u"a\n"_s) << false;
    // Ids must be unique within a form, compared with case, so a and A may stand side by side.
    QTest::newRow("duplicate ids") << choiceForm(optionsWithIds({u"a"_s, u"a"_s})) << false;
    QTest::newRow("ids differing in case") << choiceForm(optionsWithIds({u"a"_s, u"A"_s})) << true;
}

void TstMailObligationRecords::decidesWhetherFormIsSupported()
{
    QFETCH(QJsonObject, form);
    QFETCH(bool, supported);
    // Limits are judged by isSupported, not by decoding: even an unsupported form must be read
    // without failure and survive a round trip unchanged.
    const auto request = ObligationResponseRequest::fromJson(form);
    QCOMPARE(request.isSupported(), supported);
    QCOMPARE(test::reencoded(request), request);
}

void TstMailObligationRecords::acceptsOnlyFittingAnswers_data()
{
    // The flag picks the form to answer: true for the name and note form, false for the yes or no
    // form.
    QTest::addColumn<bool>("informationForm");
    QTest::addColumn<ObligationResponse>("response");
    QTest::addColumn<bool>("accepted");

    const auto v = [](const QString &id, const QString &text) { return ObligationResponse::Value{id, text}; };
    QTest::newRow("choice yes") << false << ObligationResponse::choice(u"yes"_s) << true;
    QTest::newRow("choice maybe") << false << ObligationResponse::choice(u"maybe"_s) << false;
    // A choice answer must not carry a values list at all; an empty one is enough to have it
    // refused, even with a valid choice id.
    QTest::newRow("choice with empty values") << false << ObligationResponse{u"choice"_s, u"yes"_s, Values()} << false;
    QTest::newRow("choice without id") << false << ObligationResponse{u"choice"_s, std::nullopt, std::nullopt} << false;
    // The kind must match the form's, whatever else the answer holds.
    QTest::newRow("wrong kind") << false << ObligationResponse{u"information"_s, u"yes"_s, std::nullopt} << false;
    QTest::newRow("name and empty note") << true
                                         << ObligationResponse::information(
                                                {v(u"name"_s, u"Ann"_s), v(u"note"_s, u""_s)})
                                         << true;
    // Values are matched to fields by id, so their order is free.
    QTest::newRow("values in another order")
        << true << ObligationResponse::information({v(u"note"_s, u"x"_s), v(u"name"_s, u"Ann"_s)}) << true;
    // An optional field may have an empty value but still needs its entry, so leaving note out is
    // refused.
    QTest::newRow("optional field without value")
        << true << ObligationResponse::information({v(u"name"_s, u"Ann"_s)}) << false;
    // Whitespace alone does not satisfy a required field, though it is accepted for an optional
    // one, as the next row shows.
    QTest::newRow("blank required value")
        << true << ObligationResponse::information({v(u"name"_s, u" \t\n"_s), v(u"note"_s, u"x"_s)}) << false;
    QTest::newRow("blank optional value")
        << true << ObligationResponse::information({v(u"name"_s, u"Ann"_s), v(u"note"_s, u"  "_s)}) << true;
    QTest::newRow("extra value") << true
                                 << ObligationResponse::information(
                                        {v(u"name"_s, u"Ann"_s), v(u"note"_s, u""_s), v(u"age"_s, u"3"_s)})
                                 << false;
    // Here and in the next row the number of values equals the number of fields, so a count alone
    // would not catch the error: the ids have to cover name and note exactly once.
    QTest::newRow("value for an unknown field")
        << true << ObligationResponse::information({v(u"name"_s, u"Ann"_s), v(u"age"_s, u""_s)}) << false;
    QTest::newRow("two values for one field")
        << true << ObligationResponse::information({v(u"name"_s, u"Ann"_s), v(u"name"_s, u"Bo"_s)}) << false;
    QTest::newRow("2000 units") << true
                                << ObligationResponse::information(
                                       {v(u"name"_s, u"Ann"_s), v(u"note"_s, QString(2000, u'n'))})
                                << true;
    // The limit of 2000 units applies to optional fields as well.
    QTest::newRow("2001 units, optional field")
        << true << ObligationResponse::information({v(u"name"_s, u"Ann"_s), v(u"note"_s, QString(2001, u'n'))})
        << false;
    // The mirror case of a choice with empty values: a choice id that is present, even as empty
    // text, spoils an information answer.
    QTest::newRow("empty choice id present")
        << true << ObligationResponse{u"information"_s, u""_s, Values{v(u"name"_s, u"A"_s), v(u"note"_s, u""_s)}}
        << false;
    QTest::newRow("no values") << true << ObligationResponse{u"information"_s, std::nullopt, std::nullopt} << false;
}

void TstMailObligationRecords::acceptsOnlyFittingAnswers()
{
    QFETCH(bool, informationForm);
    QFETCH(ObligationResponse, response);
    QFETCH(bool, accepted);
    // Inside this function informationForm is the fetched flag and hides the helper of that name,
    // so the helper cannot be called here.
    const ObligationResponseRequest form = informationForm ? nameAndNoteForm() : yesNoForm();
    QCOMPARE(form.accepts(response), accepted);

    // A form this client cannot present accepts nothing.
    ObligationResponseRequest unsupported = form;
    // Changes the schema version alone, so answers accepted a moment ago must now be refused along
    // with the others.
    unsupported.schemaVersion = 2;
    QVERIFY(!unsupported.accepts(response));
}

void TstMailObligationRecords::showsRecordedAnswers()
{
    // Members are set by position, so a change to their order in the type must be followed here.
    // The note is given before the name, yet the lines come out in the order of the form's fields.
    MailObligationResponse recorded{
        std::nullopt, u"ob-1"_s,         1,
        u"Who?"_s,    nameAndNoteForm(), ObligationResponse::information({{u"note"_s, u""_s}, {u"name"_s, u"Ann"_s}}),
        1700000000,   u"user-1"_s};
    QCOMPARE(recorded.displayLines(), (QStringList{u"Name: Ann"_s, u"Note: (empty)"_s}));

    // "(empty)" stands for a value of no length only. Two spaces are shown as they are, so the
    // line ends in three spaces: one after the colon and two from the value.
    recorded.response.values = Values{{u"name"_s, u"Ann"_s}, {u"note"_s, u"  "_s}};
    QCOMPARE(recorded.displayLines(), (QStringList{u"Name: Ann"_s, u"Note:   "_s}));

    // Form and answer are swapped together, because the display looks the answer up in the form
    // stored beside it. A choice appears as its option's label, so "yes" is shown as "Yes,
    // please".
    recorded.request = yesNoForm();
    recorded.request.options->first().label = u"Yes, please"_s;
    recorded.response = ObligationResponse::choice(u"yes"_s);
    QCOMPARE(recorded.displayLines(), QStringList{u"Yes, please"_s});

    // With an unsupported form there are no lines to show, but the record must still be written
    // and read back without loss.
    recorded.request.schemaVersion = 2;
    QVERIFY(recorded.displayLines().isEmpty());
    QCOMPARE(test::reencoded(recorded), recorded);
}

void TstMailObligationRecords::encodesAnswersByShape()
{
    // An answer writes just the keys of its own shape: a choice has no values key, and an
    // information answer has no choiceId. An empty values list is written as an empty array and
    // not dropped.
    QCOMPARE(ObligationResponse::choice(u"yes"_s).toJson(),
             (QJsonObject{{u"kind"_s, u"choice"_s}, {u"choiceId"_s, u"yes"_s}}));
    QCOMPARE(ObligationResponse::information({}).toJson(),
             (QJsonObject{{u"kind"_s, u"information"_s}, {u"values"_s, QJsonArray()}}));
    // An option may leave out its detail, which then stays unset, but a field without its required
    // flag fails to decode instead of getting a default.
    const auto option = test::decoded<ObligationResponseRequest::Option>(R"({"id": "a", "label": "A"})");
    QCOMPARE(option.detail, std::nullopt);
    QCOMPARE(test::decodingFailure<ObligationResponseRequest::Field>(R"({"id": "a", "label": "A"})"),
             std::optional(u"required"_s));

    // Displayed texts compare as canonically equivalent text, identifiers by code units.
    QCOMPARE((ObligationResponse::Value{u"a"_s, u"Jo\u0308rg"_s}), (ObligationResponse::Value{u"a"_s, u"J\u00f6rg"_s}));
    // As an id, o followed by U+0308 is two code units and U+00F6 is one, so they differ even
    // though they look alike. The values compared above hold 5 and 4 units and are still equal,
    // because they are displayed text.
    QVERIFY((ObligationResponse::Value{u"o\u0308"_s, u"x"_s}) != (ObligationResponse::Value{u"\u00f6"_s, u"x"_s}));
}

// Runs the tests with a core application and no GUI. The class is declared in a source file, so
// its generated moc code has to be included below, after the class definition.
QTEST_GUILESS_MAIN(TstMailObligationRecords)
#include "tst_MailObligationRecords.moc"
