// The routing details of each kind of Overview item: the label chains of analyses and work, the
// rows in their order, the revision rows and the closing notes.
#include "core/inbox-settings/InboxRoutingDetails.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The prompt has outer spaces so that tests can tell a trimmed value from a stored one. No
// revision is set here: the analysis tests take it from the record's own list.
FocusRecord launchFocus()
{
    FocusRecord focus;
    focus.externalKey = u"project-launch"_s;
    focus.name = u"Launch"_s;
    focus.matchingPrompt = u"  Launch mail  "_s;
    return focus;
}

// Comparing the whole list of labels checks order, missing rows and surplus rows at once.
QStringList labels(const QList<InboxDetailRow> &rows)
{
    QStringList result;
    for (const auto &row : rows)
        result.append(row.label);
    return result;
}

// Returns the first row with that label. The marker for an absent row keeps it distinct from a row
// whose value is empty, which some tests expect.
QString valueOf(const QList<InboxDetailRow> &rows, const QString &label)
{
    for (const auto &row : rows) {
        if (row.label == label)
            return row.value;
    }
    return u"<missing>"_s;
}

} // namespace

Q_DECLARE_METATYPE(halvic::MailAnalysisRecord)
Q_DECLARE_METATYPE(halvic::InboxWorkEventRecord)
Q_DECLARE_METATYPE(std::optional<halvic::FocusRecord>)

class TstInboxRoutingDetails : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void analysisChains_data();
    void analysisChains();
    void workDetails_data();
    void workDetails();
    void requestRowsInOrder();
    void summaryRowsAndSources();
    void analysisNotes();
};

// Each record is a copy of an earlier one with more filled in, so the rows climb the fallback
// chains step by step. Changing an early record changes the later rows too.
void TstInboxRoutingDetails::analysisChains_data()
{
    QTest::addColumn<MailAnalysisRecord>("analysis");
    QTest::addColumn<std::optional<FocusRecord>>("focus");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<qint64>("promptRevision");

    // With nothing but a policy revision set, all three chains reach their last fallback, and the
    // prompt revision is the policy's 6.
    MailAnalysisRecord bare;
    bare.policyRevision = 6;
    const std::optional<FocusRecord> none;
    QTest::newRow("nothing known") << bare << none << u"Inbox policy"_s << u"Halvic Router"_s << qint64(6);

    // The view's key serves as the rule label and its revision 4 replaces the policy's 6. A view
    // does not affect the owner.
    MailAnalysisRecord viewed = bare;
    viewed.viewExternalKey = u"billing"_s;
    viewed.viewRevision = 4;
    QTest::newRow("view key and revision") << viewed << none << u"billing"_s << u"Halvic Router"_s << qint64(4);

    FocusRecord labelled = launchFocus();
    labelled.targetBotLabel = u"  Scout "_s;
    // The revision is looked up under the focus's external key, so 11 wins over the view's 4. The
    // focus also supplies the rule name and, trimmed, the owner.
    MailAnalysisRecord focused = viewed;
    focused.focusRevisions = {{u"project-launch"_s, 11}};
    QTest::newRow("matching focus") << focused << std::optional(labelled) << u"Launch"_s << u"Scout"_s << qint64(11);

    MailAnalysisRecord conflict = focused;
    // The labels in conflict are joined with a comma and win over the focus's "Scout". The owning
    // label of only spaces is passed over, while the record's own prompt revision 2 wins over 11.
    conflict.routingConflict = InboxRoutingConflictRecord{{}, {u"Mailer"_s, u"Filer"_s}};
    conflict.owningBotLabel = u"   "_s;
    conflict.promptRevision = 2;
    // A rule label that is set but empty still counts as given, so the chain stops here and does
    // not go on to "Launch". Testing for blank text instead of presence would break this.
    conflict.matchedRuleLabel = QString();
    QTest::newRow("record wins, empty rule label shown empty")
        << conflict << std::optional(labelled) << QString() << u"Mailer, Filer"_s << qint64(2);

    // A real owning label wins over the conflict and is trimmed. The rule label keeps its spaces,
    // so the two chains treat stored text differently.
    MailAnalysisRecord owned = conflict;
    owned.owningBotLabel = u" Router Prime "_s;
    owned.matchedRuleLabel = u" Cited "_s;
    QTest::newRow("owning bot trimmed, rule label as stored")
        << owned << none << u" Cited "_s << u"Router Prime"_s << qint64(2);
}

void TstInboxRoutingDetails::analysisChains()
{
    QFETCH(MailAnalysisRecord, analysis);
    QFETCH(std::optional<FocusRecord>, focus);
    QFETCH(QString, rule);
    QFETCH(QString, owner);
    QFETCH(qint64, promptRevision);
    QCOMPARE(analysisRuleLabel(analysis, focus), rule);
    QCOMPARE(analysisOwnerLabel(analysis, focus), owner);
    QCOMPARE(analysisPromptRevision(analysis, focus), promptRevision);
    const auto rows = analysisDetailRows(analysis, focus);
    // The four rows appear in this order for every record in the table, whichever fallback was
    // used.
    QCOMPARE(labels(rows), (QStringList{u"RULE"_s, u"OWNED BY"_s, u"PROMPT REVISION"_s, u"EXPLANATION"_s}));
    // The explanation is a fixed sentence, not taken from the analysis, so one check holds for all
    // rows of the table.
    QCOMPARE(rows.at(3).value,
             u"Zovo matched this message to the cited rule and returned it with source identifiers."_s);
}

void TstInboxRoutingDetails::workDetails_data()
{
    QTest::addColumn<InboxWorkEventRecord>("event");
    QTest::addColumn<std::optional<FocusRecord>>("focus");
    QTest::addColumn<QStringList>("expected"); // focus, owner, three revisions, explanation, prompt

    // The key and explanation hold only spaces and must be treated as missing. The key then gives
    // "Focus unavailable", and the explanation gives way to the trimmed note.
    InboxWorkEventRecord event;
    event.configurationRevision = 12;
    event.focusRevision = 3;
    event.focusExternalKey = u"  "_s;
    event.explanation = u" "_s;
    event.note = u"  Noted  "_s;
    QTest::newRow("no focus, blank key, note as explanation")
        << event << std::optional<FocusRecord>()
        << QStringList{u"Focus unavailable"_s,
                       u"Halvic Router"_s,
                       u"r12"_s,
                       u"Unavailable"_s,
                       u"r3"_s,
                       u"Noted"_s,
                       u"The current Focus prompt is unavailable."_s};

    // With the note gone and the explanation still blank, the fixed sentence is the last resort.
    // The event's key, trimmed, stands in for the focus name, and its own bot label replaces the
    // router.
    InboxWorkEventRecord keyed = event;
    keyed.focusExternalKey = u" project-x "_s;
    keyed.note.reset();
    keyed.targetBotLabel = u" Mailer "_s;
    QTest::newRow("key trimmed, event's bot, fixed sentence")
        << keyed << std::optional<FocusRecord>()
        << QStringList{u"project-x"_s,
                       u"Mailer"_s,
                       u"r12"_s,
                       u"Unavailable"_s,
                       u"r3"_s,
                       u"The Router matched this email to the Focus and returned provider source identifiers."_s,
                       u"The current Focus prompt is unavailable."_s};

    // The focus has a label of its own and another in its action, and the action's wins. Name and
    // key are shown together as "Launch (project-launch)", although the event's key is blank.
    FocusRecord focus = launchFocus();
    focus.targetBotLabel = u"Own"_s;
    focus.action = InboxFocusActionRecord{u"Do"_s, u"always"_s, u" Acting "_s};
    InboxWorkEventRecord matched = event;
    matched.explanation = u" Because "_s;
    QTest::newRow("matching focus with an action label")
        << matched << std::optional(focus) << QStringList{u"Launch (project-launch)"_s,
                                                          u"Acting"_s,
                                                          u"r12"_s,
                                                          u"Unavailable"_s,
                                                          u"r3"_s,
                                                          u"Because"_s,
                                                          u"Launch mail"_s};

    // This copy differs from the previous focus only in the action's label, so the change from
    // "Acting" to "Own" comes from that blank label alone.
    FocusRecord unlabelledAction = focus;
    unlabelledAction.action->targetBotLabel = u" "_s;
    QTest::newRow("blank action label falls to the focus's own")
        << matched << std::optional(unlabelledAction) << QStringList{u"Launch (project-launch)"_s,
                                                                     u"Own"_s,
                                                                     u"r12"_s,
                                                                     u"Unavailable"_s,
                                                                     u"r3"_s,
                                                                     u"Because"_s,
                                                                     u"Launch mail"_s};
}

void TstInboxRoutingDetails::workDetails()
{
    QFETCH(InboxWorkEventRecord, event);
    QFETCH(std::optional<FocusRecord>, focus);
    QFETCH(QStringList, expected);
    const InboxWorkWhyDetails details(event, focus);
    // The seven members are gathered in the order of the expected column, so one comparison covers
    // them all. That order must match the lists in the data function.
    QCOMPARE((QStringList{details.focusLabel, details.owningBotLabel, details.configurationRevision,
                          details.policyRevision, details.focusRevision, details.explanation, details.matchingPrompt}),
             expected);
    // The events in the table carry no instruction. The member must then be absent rather than
    // empty, and the INSTRUCTION row is left out.
    QCOMPARE(details.instruction, std::nullopt);
    QVERIFY(!labels(workDetailRows(details)).contains(u"INSTRUCTION"_s));

    // The fetched event is a local copy, so it can be changed for a second pass. The instruction
    // is trimmed and adds one row at the end. The matching prompt is held in the details but gets
    // no row.
    event.instruction = u"  Reply kindly "_s;
    const InboxWorkWhyDetails instructed(event, focus);
    QCOMPARE(instructed.instruction, u"Reply kindly"_s);
    QCOMPARE(labels(workDetailRows(instructed)),
             (QStringList{u"FOCUS"_s, u"OWNED BY"_s, u"CONFIGURATION REVISION"_s, u"POLICY PROMPT REVISION"_s,
                          u"FOCUS PROMPT REVISION"_s, u"EXPLANATION"_s, u"INSTRUCTION"_s}));
}

// The request lists two matched focuses but a revision for only one, so both forms of the context
// row appear.
void TstInboxRoutingDetails::requestRowsInOrder()
{
    MailObligationRecord request;
    request.title = u"Sign the lease"_s;
    request.explanation = u"  as stored "_s;
    request.sourceMessageIds = {u"m1"_s, u"m2"_s};
    request.revision = 3;
    request.configurationRevision = 1234;
    request.providerMetadataRevision = u"pm-7"_s;
    request.matchedFocusExternalKeys = {u"home"_s, u"lease"_s};
    request.focusRevisions = {{u"lease"_s, 8}};

    const auto rows = obligationDetailRows(request, u"Source is current."_s);
    // The context rows come last, one per matched key in the stored order, with the key in
    // capitals in the label.
    QCOMPARE(labels(rows),
             (QStringList{u"REQUEST"_s, u"EXPLANATION"_s, u"SOURCE STATUS"_s, u"SOURCE MESSAGES"_s, u"ACCOUNT"_s,
                          u"ANALYSIS"_s, u"REQUEST REVISION"_s, u"CONFIGURATION REVISION"_s, u"POLICY REVISION"_s,
                          u"SOURCE REVISION"_s, u"THREAD REVISION"_s, u"PROVIDER METADATA REVISION"_s,
                          u"CONTEXT: HOME"_s, u"CONTEXT: LEASE"_s}));
    // The explanation is shown as stored here, outer spaces included, unlike the one in the work
    // details.
    QCOMPARE(valueOf(rows, u"EXPLANATION"_s), u"  as stored "_s);
    QCOMPARE(valueOf(rows, u"SOURCE MESSAGES"_s), u"m1\nm2"_s);
    // Revisions are written without a thousands separator; 1234 is large enough to reveal one.
    QCOMPARE(valueOf(rows, u"CONFIGURATION REVISION"_s), u"1234"_s);
    QCOMPARE(valueOf(rows, u"CONTEXT: HOME"_s), u"Revision unavailable"_s);
    QCOMPARE(valueOf(rows, u"CONTEXT: LEASE"_s), u"Revision 8"_s);

    // Without source messages the row stays and its value is empty. Had the row been dropped, the
    // helper would return its marker and the comparison would fail.
    request.sourceMessageIds.clear();
    QCOMPARE(valueOf(obligationDetailRows(request, {}), u"SOURCE MESSAGES"_s), QString());
}

void TstInboxRoutingDetails::summaryRowsAndSources()
{
    InboxDigestRecord digest;
    digest.viewExternalKey = u"billing"_s;
    digest.revision = 5;
    digest.policyRevision = 2;
    // The three collections differ on purpose: two messages, one source message, and a revision
    // entry for m2 alone. That shows which of them feeds which row.
    digest.messageIds = {u"m1"_s, u"m2"_s};
    digest.sourceMessageIds = {u"m1"_s};
    digest.sourceAnalysisRevisions = {{u"m2"_s, InboxDigestSourceRevision{u"a9"_s, u"s3"_s, u"p4"_s}}};

    const auto rows = digestDetailRows(digest, std::nullopt);
    // Only m2 gets a SOURCE row, because only m2 has a revision entry. The count of sources
    // follows these rows.
    QCOMPARE(labels(rows),
             (QStringList{u"VIEW"_s, u"OWNED BY"_s, u"SUMMARY REVISION"_s, u"CONFIGURATION REVISION"_s,
                          u"POLICY REVISION"_s, u"VIEW REVISION"_s, u"SOURCE: M2"_s, u"SOURCES"_s}));
    QCOMPARE(valueOf(rows, u"VIEW"_s), u"billing"_s);
    QCOMPARE(valueOf(rows, u"OWNED BY"_s), u"Halvic Router"_s);
    // The digest was given no configuration revision, so the row says "Unavailable" instead of
    // disappearing.
    QCOMPARE(valueOf(rows, u"CONFIGURATION REVISION"_s), u"Unavailable"_s);
    QCOMPARE(valueOf(rows, u"POLICY REVISION"_s), u"2"_s);
    QCOMPARE(valueOf(rows, u"SOURCE: M2"_s), u"Analysis a9 \u00B7 s3 \u00B7 p4"_s);
    // The count is 1, so it does not come from messageIds, which holds two. The wording stays
    // plural for one.
    QCOMPARE(valueOf(rows, u"SOURCES"_s), u"1 messages"_s);
    // Being a source message is not enough: m1 has no revision entry, so there is no row for it.
    QCOMPARE(sourceRevisionRow(digest, u"m1"_s), std::nullopt);

    // When the view record is at hand, its name replaces the external key shown above.
    InboxViewRecord view;
    view.name = u"Bills"_s;
    QCOMPARE(valueOf(digestDetailRows(digest, view), u"VIEW"_s), u"Bills"_s);
}

void TstInboxRoutingDetails::analysisNotes()
{
    MailAnalysisRecord analysis;
    analysis.viewExternalKey = u"billing"_s;
    // The analysis names a view, but with neither a focus nor a configuration there is no prompt
    // to quote, so the fixed sentence is used.
    QCOMPARE(analysisClosingNote(analysis, std::nullopt, std::nullopt), u"The current prompt is unavailable."_s);

    InboxConfigurationSnapshot configuration;
    configuration.policy.triagePrompt = u"Policy prompt"_s;
    InboxViewRecord other, billing;
    other.externalKey = u"other"_s;
    other.matchingPrompt = u"Other prompt"_s;
    billing.externalKey = u"billing"_s;
    billing.matchingPrompt = u"Billing prompt"_s;
    // The wanted view comes second, so taking the first view instead of searching by key would
    // show "Other prompt".
    configuration.views = {other, billing};
    QCOMPARE(analysisClosingNote(analysis, std::nullopt, configuration), u"Billing prompt"_s);

    // A focus comes before the view even when its prompt is empty. The note is then empty too and
    // does not fall back to "Billing prompt".
    FocusRecord focus = launchFocus();
    focus.matchingPrompt = QString();
    QCOMPARE(analysisClosingNote(analysis, focus, configuration), QString());

    // Without a focus or a view key, the policy's triage prompt is what remains.
    analysis.viewExternalKey.reset();
    QCOMPARE(analysisClosingNote(analysis, std::nullopt, configuration), u"Policy prompt"_s);
}

// The rows and notes are plain values, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TstInboxRoutingDetails)
#include "tst_InboxRoutingDetails.moc"
