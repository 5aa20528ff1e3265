// The texts the inbox settings derive from records: capability lists as typed, the activity's
// one-line summaries, captions and the router's state table.
#include "core/inbox-settings/InboxSettingsText.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(halvic::InboxJSONValue)
Q_DECLARE_METATYPE(halvic::InboxAuditEventRecord)
Q_DECLARE_METATYPE(std::optional<halvic::HalvicRouterConnectionRecord>)

namespace {

using Json = InboxJSONValue;

Json object(std::initializer_list<std::pair<QString, Json>> members)
{
    Json::Object map;
    for (const auto &[key, value] : members)
        map.insert(key, value);
    return Json::fromObject(map);
}

Json numbers(int count)
{
    Json::Array array;
    for (int i = 1; i <= count; ++i)
        array.append(Json::fromNumber(i));
    return Json::fromArray(array);
}

} // namespace

class TstInboxSettingsText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void capabilityLists_data();
    void capabilityLists();
    void summaries_data();
    void summaries();
    void activityLines_data();
    void activityLines();
    void ownerCaptionsAndCounts();
    void routerStates_data();
    void routerStates();
    void tabsComeOnlyFromTheirExactRawValue();
    void routerWebhooks_data();
    void routerWebhooks();
};

void TstInboxSettingsText::capabilityLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("commas, line feeds, CR LF and a repeat")
        << u",billing,\n\nBilling , billing\r\nreceipts,"_s << QStringList{u"billing"_s, u"Billing"_s, u"receipts"_s};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("only separators and blanks") << u" ,\n\t, \u2028"_s << QStringList{};
    QTest::newRow("every line break separates") << u"a\u000Bb\u000Cc\rd\u0085e\u2028f\u2029g"_s
                                                << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s};
    QTest::newRow("a comma with a combining mark is text") << u"a,\u0301b"_s << QStringList{u"a,\u0301b"_s};
    QTest::newRow("canonically equal forms are one, the first kept")
        << u"caf\u00E9\ncafe\u0301\nCAF\u00C9"_s << QStringList{u"caf\u00E9"_s, u"CAF\u00C9"_s};
    QTest::newRow("inner spaces stay") << u"  read mail , send  mail"_s << QStringList{u"read mail"_s, u"send  mail"_s};
}

void TstInboxSettingsText::capabilityLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(capabilityList(text), expected);
}

void TstInboxSettingsText::summaries_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("string without quotes") << Json::fromString(u"weekly \"digest\""_s) << u"weekly \"digest\""_s;
    QTest::newRow("0.1") << Json::fromNumber(0.1) << u"0.1"_s;
    QTest::newRow("100000") << Json::fromNumber(100000) << u"100000"_s;
    QTest::newRow("1234567") << Json::fromNumber(1234567) << u"1.23457e+06"_s;
    QTest::newRow("0.00001") << Json::fromNumber(0.00001) << u"1e-05"_s;
    QTest::newRow("negative integer") << Json::fromNumber(-3) << u"-3"_s;
    QTest::newRow("true") << Json::fromBool(true) << u"on"_s;
    QTest::newRow("false") << Json::fromBool(false) << u"off"_s;
    QTest::newRow("null") << Json() << u"none"_s;
    QTest::newRow("object keys sorted") << object({{u"b"_s, Json::fromBool(true)}, {u"a"_s, Json::fromNumber(2)}})
                                        << u"a: 2, b: on"_s;
    QTest::newRow("object keys case-sensitive order")
        << object({{u"b"_s, Json()}, {u"B"_s, Json()}, {u"a"_s, Json()}}) << u"B: none, a: none, b: none"_s;
    QTest::newRow("five keys show four, no mark")
        << object({{u"e"_s, Json()}, {u"d"_s, Json()}, {u"c"_s, Json()}, {u"b"_s, Json()}, {u"a"_s, Json()}})
        << u"a: none, b: none, c: none, d: none"_s;
    QTest::newRow("empty object") << Json::fromObject({}) << QString();
    QTest::newRow("four elements") << numbers(4) << u"1, 2, 3, 4"_s;
    QTest::newRow("five elements") << numbers(5) << u"1, 2, 3, 4, \u2026"_s;
    QTest::newRow("empty array") << Json::fromArray({}) << QString();
    QTest::newRow("nested without brackets")
        << object({{u"state"_s, object({{u"on"_s, Json::fromBool(false)}})}, {u"ids"_s, numbers(2)}})
        << u"ids: 1, 2, state: on: off"_s;
}

void TstInboxSettingsText::summaries()
{
    QFETCH(Json, value);
    QFETCH(QString, expected);
    QCOMPARE(jsonSummary(value), expected);
}

void TstInboxSettingsText::activityLines_data()
{
    QTest::addColumn<InboxAuditEventRecord>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QString>("change");

    InboxAuditEventRecord policy;
    policy.resourceType = u"inbox_policy"_s;
    policy.resourceId = u"p1"_s;
    policy.actor = u"zovo"_s;
    policy.revision = 7;
    QTest::newRow("no external key, no change")
        << policy << u"Inbox Policy: p1"_s << u"Zovo \u00B7 revision 7"_s << QString();

    InboxAuditEventRecord keyed = policy;
    keyed.externalKey = u"weekly-digest"_s;
    keyed.actor = u"USER"_s;
    keyed.before = Json::fromString(u"old"_s);
    QTest::newRow("external key, only a before")
        << keyed << u"Inbox Policy: weekly-digest"_s << u"User \u00B7 revision 7"_s << QString();

    InboxAuditEventRecord changed = keyed;
    changed.resourceType = u"FOCUS_lifecycle"_s;
    changed.after = Json::fromNumber(2);
    QTest::newRow("both sides") << changed << u"Focus Lifecycle: weekly-digest"_s << u"User \u00B7 revision 7"_s
                                << u"old \u2192 2"_s;
}

void TstInboxSettingsText::activityLines()
{
    QFETCH(InboxAuditEventRecord, entry);
    QFETCH(QString, title);
    QFETCH(QString, actor);
    QFETCH(QString, change);
    QCOMPARE(activityTitle(entry), title);
    QCOMPARE(activityActorLine(entry), actor);
    QCOMPARE(activityChangeLine(entry), change);
}

void TstInboxSettingsText::ownerCaptionsAndCounts()
{
    QCOMPARE(ownerCaption(InboxManagedBy::user, 3), u"You \u00B7 r3"_s);
    QCOMPARE(ownerCaption(InboxManagedBy::zovo, 0), u"Zovo \u00B7 r0"_s);
    QCOMPARE(ownerCaption(InboxManagedBy::unknown, 12), u"Zovo \u00B7 r12"_s);

    QCOMPARE(botCountsLine(1, 1), u"1 target Bot \u00B7 1 declared capability"_s);
    QCOMPARE(botCountsLine(0, 0), u"0 target Bots \u00B7 0 declared capabilities"_s);
    QCOMPARE(botCountsLine(2, 3), u"2 target Bots \u00B7 3 declared capabilities"_s);

    QCOMPARE(maskedSenderKey(u"9f"_s), u"\u2022\u2022\u2022\u2022 9f"_s);

    QCOMPARE(lifecycleChipText(InboxLifecycleState::unknown), u"unknown"_s);
    QCOMPARE(lifecycleColor(InboxLifecycleState::unknown), InboxStateColor::warning);
    QCOMPARE(lifecycleColor(InboxLifecycleState::active), InboxStateColor::success);
    QCOMPARE(lifecycleColor(InboxLifecycleState::expired), InboxStateColor::secondary);
}

void TstInboxSettingsText::routerStates_data()
{
    QTest::addColumn<std::optional<HalvicRouterConnectionRecord>>("connection");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("color");
    const auto with = [](HalvicRouterPairingState state, bool configured) {
        HalvicRouterConnectionRecord record;
        record.pairingState = state;
        record.configured = configured;
        return std::optional(record);
    };
    using State = HalvicRouterPairingState;
    QTest::newRow("absent") << std::optional<HalvicRouterConnectionRecord>() << u"Not set up"_s
                            << InboxStateColor::warning;
    QTest::newRow("unconfigured") << with(State::unconfigured, false) << u"Not set up"_s << InboxStateColor::warning;
    QTest::newRow("ready, not configured")
        << with(State::ready, false) << u"Ready to pair"_s << InboxStateColor::accent;
    QTest::newRow("pending") << with(State::pending, true) << u"Pairing"_s << InboxStateColor::accent;
    QTest::newRow("awaiting ack") << with(State::awaitingAcknowledgement, true) << u"Awaiting ack"_s
                                  << InboxStateColor::accent;
    QTest::newRow("active") << with(State::active, true) << u"Connected"_s << InboxStateColor::success;
    QTest::newRow("failed") << with(State::failed, true) << u"Needs attention"_s << InboxStateColor::danger;
    QTest::newRow("unknown") << with(State::unknown, true) << u"Unknown"_s << InboxStateColor::warning;
}

void TstInboxSettingsText::routerStates()
{
    QFETCH(std::optional<HalvicRouterConnectionRecord>, connection);
    QFETCH(QString, chip);
    QFETCH(QString, color);
    const InboxRouterStatePresentation shown = routerStatePresentation(connection);
    QCOMPARE(shown.chipText, chip);
    QCOMPARE(shown.color, color);
    QVERIFY(!shown.detailLine.isEmpty());
}

void TstInboxSettingsText::tabsComeOnlyFromTheirExactRawValue()
{
    QCOMPARE(fromRaw<EmailInboxSettingsTab>(u"appearance"_s), EmailInboxSettingsTab::appearance);
    QCOMPARE(fromRaw<EmailInboxSettingsTab>(u"Appearance"_s), std::nullopt);
    QCOMPARE(fromRaw<EmailInboxSettingsTab>(u"Zovo"_s), std::nullopt);
    QCOMPARE(fromRaw<EmailInboxSettingsTab>(QString()), std::nullopt);
    for (const auto tab : {EmailInboxSettingsTab::zovo, EmailInboxSettingsTab::rules, EmailInboxSettingsTab::activity,
                           EmailInboxSettingsTab::sync, EmailInboxSettingsTab::mail, EmailInboxSettingsTab::appearance})
        QCOMPARE(fromRaw<EmailInboxSettingsTab>(toRaw(tab)), tab);
}

void TstInboxSettingsText::routerWebhooks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https with host and path") << u"https://hooks.zovo.example/routine/abc"_s << true;
    QTest::newRow("surrounding blanks") << u"  https://hooks.zovo.example/r \n"_s << true;
    QTest::newRow("http") << u"http://hooks.zovo.example/r"_s << false;
    QTest::newRow("upper-case scheme") << u"HTTPS://hooks.zovo.example/r"_s << false;
    QTest::newRow("no host") << u"https:///r"_s << false;
    QTest::newRow("user info") << u"https://me:secret@hooks.zovo.example/r"_s << false;
    QTest::newRow("user name alone") << u"https://me@hooks.zovo.example/r"_s << false;
    QTest::newRow("not a URL") << u"hooks.zovo.example"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TstInboxSettingsText::routerWebhooks()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QCOMPARE(isAcceptableRouterWebhook(url), accepted);
}

QTEST_GUILESS_MAIN(TstInboxSettingsText)
#include "tst_InboxSettingsText.moc"
