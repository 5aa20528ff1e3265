// What the rule editor and the router behaviour editor open with, when they may save, and the
// one change each save sends.
#include "core/inbox-settings/InboxBotConfigurationForm.h"
#include "core/inbox-settings/InboxRuleEditorForm.h"

#include <QtTest/QTest>

#include <functional>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The account ids go in as given, unsorted and with duplicates, so a caller can check what the
// form makes of them. The default empty list stands for a policy that covers all accounts, which
// is how the form reads it.
InboxPolicyRecord policy(QStringList accounts = {})
{
    InboxPolicyRecord record;
    record.id = u"p1"_s;
    record.revision = 4;
    record.triagePrompt = u"Triage"_s;
    record.digestPrompt = u"Digest"_s;
    record.accountIds = accounts;
    return record;
}

// Name, matching prompt and synthesis prompt are all filled in, so a save row that blanks one of
// them fails for that field alone.
InboxViewRecord view()
{
    InboxViewRecord record;
    record.id = u"v1"_s;
    record.revision = 2;
    record.name = u"Billing"_s;
    record.matchingPrompt = u"Invoices"_s;
    record.synthesisPrompt = u"Sum up"_s;
    return record;
}

// The label can sit in two places: ownLabel on the focus itself and another inside the action.
// Both are absent by default, so a test sets just the one whose precedence it checks.
FocusRecord focus(std::optional<InboxFocusActionRecord> action = std::nullopt,
                  std::optional<QString> ownLabel = std::nullopt)
{
    FocusRecord record;
    record.id = u"f1"_s;
    record.externalKey = u"launch"_s;
    record.revision = 9;
    record.name = u"Launch"_s;
    record.intent = u"Ship it"_s;
    record.matchingPrompt = u"Launch mail"_s;
    record.targetBotLabel = ownLabel;
    record.action = action;
    return record;
}

// The approval is plain text, so tests can pass values the editor does not offer, such as "Never".
// The initializer is positional: instruction, approval boundary, bot label.
InboxFocusActionRecord action(QString approval, std::optional<QString> label)
{
    return InboxFocusActionRecord{u"Draft a reply"_s, approval, label};
}

using Edit = std::function<void(InboxRuleEditorForm &)>;

} // namespace

// Qt Test keeps column values by their meta type, and QFETCH asks for the same type again. The
// macro specialises a template of Qt's own, so it has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(halvic::InboxRuleEditorTarget)
Q_DECLARE_METATYPE(Edit)

class TstInboxEditorForms : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ruleEditorOpensWith();
    // Qt Test does not run a slot ending in _data as a test. It calls it first to fill the table
    // for the slot of the same name, which then runs once per row, so the two names must stay in
    // step.
    void ruleEditorCanSave_data();
    void ruleEditorCanSave();
    void ruleEditorSaves_data();
    void ruleEditorSaves();
    void ruleEditorAccountsAndActionDetails();

    void botEditorOpensWithTheRecord();
    void botEditorCanSave_data();
    void botEditorCanSave();
    void botEditorSavesTheRecordItOpenedWith();
};

void TstInboxEditorForms::ruleEditorOpensWith()
{
    // A list with entries makes the policy limited. The form sorts it and drops repeats, so b, a,
    // b opens as a, b.
    const InboxRuleEditorTarget limited(policy({u"b"_s, u"a"_s, u"b"_s}));
    QCOMPARE(limited.id(), u"policy:p1"_s);
    const InboxRuleEditorForm policyForm = InboxRuleEditorForm::from(limited);
    QCOMPARE(policyForm.matchingPrompt, u"Triage"_s);
    QCOMPARE(policyForm.digestPrompt, u"Digest"_s);
    QVERIFY(!policyForm.usesAllAccounts);
    // The extra parentheses keep the comma inside the braces from being taken as a further macro
    // argument.
    QCOMPARE(policyForm.policyAccountIds, (QStringList{u"a"_s, u"b"_s}));
    QVERIFY(InboxRuleEditorForm::from(InboxRuleEditorTarget(policy())).usesAllAccounts);

    // The id is a prefix for the kind of target followed by the record's own id, so a policy and a
    // view with equal ids would still differ.
    QCOMPARE(InboxRuleEditorTarget(view()).id(), u"view:v1"_s);
    QCOMPARE(InboxRuleEditorForm::from(InboxRuleEditorTarget(view())).synthesisPrompt, u"Sum up"_s);
    // A view being created starts blank, is the user's, and is known by its new key.
    const InboxRuleEditorTarget created = InboxRuleEditorTarget::newView(u"view-k"_s, 30);
    QVERIFY(created.creates());
    QVERIFY(!InboxRuleEditorTarget(view()).creates());
    QCOMPARE(created.id(), u"new-view:view-k"_s);
    QCOMPARE(created.view()->managedBy, InboxManagedBy::user);
    QCOMPARE(created.view()->displayOrder, qint64(30));
    // Comparing with a default form means the defaults of the form and the result for a new view
    // must change together. A new default in only one of them fails here.
    QCOMPARE(InboxRuleEditorForm::from(created), InboxRuleEditorForm());

    // An approval the editor does not offer reads as the strictest one; the label falls back
    // from the action's to the focus's own.
    const InboxRuleEditorForm odd =
        InboxRuleEditorForm::from(InboxRuleEditorTarget(focus(action(u"Never"_s, std::nullopt), u"Scout"_s)));
    // The match is not forgiving: "Never" is not an offered value, so it opens as "always". The
    // action here has no label, which lets the focus's "Scout" through.
    QCOMPARE(odd.actionApproval, u"always"_s);
    QCOMPARE(odd.actionInstruction, u"Draft a reply"_s);
    QCOMPARE(odd.actionTargetBotLabel, u"Scout"_s);
    const InboxRuleEditorForm safe =
        InboxRuleEditorForm::from(InboxRuleEditorTarget(focus(action(u"safe_only"_s, u"Mailer"_s), u"Scout"_s)));
    // An offered approval is kept, and the action's "Mailer" wins although the focus has "Scout"
    // as well.
    QCOMPARE(safe.actionApproval, u"safe_only"_s);
    QCOMPARE(safe.actionTargetBotLabel, u"Mailer"_s);
    // Without an action the instruction and label open empty, but the approval still opens as
    // "always", so an action typed later starts from the strictest choice.
    const InboxRuleEditorForm bare = InboxRuleEditorForm::from(InboxRuleEditorTarget(focus()));
    QCOMPARE(bare.actionInstruction, QString());
    QCOMPARE(bare.actionApproval, u"always"_s);
    QCOMPARE(bare.actionTargetBotLabel, QString());
}

// Each row opens the form from a target, applies one edit and states whether the result may be
// saved. The same edit can appear with different targets, because the rules depend on the kind of
// target.
void TstInboxEditorForms::ruleEditorCanSave_data()
{
    QTest::addColumn<InboxRuleEditorTarget>("target");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("expected");
    // One target per kind, plus a focus that already has an action. The policy lists no accounts
    // and so opens with all accounts on.
    const InboxRuleEditorTarget p(policy()), v(view()), f(focus()), fa(focus(action(u"never"_s, u"Bot"_s)));
    // The lambda is wrapped in Edit because Qt Test requires the streamed value to have exactly
    // the column's type. A bare lambda has a type of its own.
    QTest::newRow("policy as opened") << p << Edit([](auto &) {}) << true;
    // Whitespace alone counts as blank, line breaks and tabs included. The next row shows that
    // spaces around real text do no harm.
    QTest::newRow("blank matching prompt") << v << Edit([](auto &s) { s.matchingPrompt = u" \n\t"_s; }) << false;
    QTest::newRow("prompt with spaces around") << v << Edit([](auto &s) { s.matchingPrompt = u"  x "_s; }) << true;
    QTest::newRow("view without name") << v << Edit([](auto &s) { s.name = u"  "_s; }) << false;
    // Clearing the name blocks a view but not a policy. The form has the field for both, so the
    // rule has to look at the target.
    QTest::newRow("policy has no name") << p << Edit([](auto &s) { s.name.clear(); }) << true;
    QTest::newRow("focus without intent") << f << Edit([](auto &s) { s.intent = u"\n"_s; }) << false;
    QTest::newRow("view ignores intent") << v << Edit([](auto &s) { s.intent.clear(); }) << true;
    QTest::newRow("policy without digest") << p << Edit([](auto &s) { s.digestPrompt.clear(); }) << false;
    // This policy opened with no ids listed, so switching off "all accounts" leaves an empty
    // selection, which may not be saved. The next row adds one account and passes.
    QTest::newRow("limited policy without accounts") << p << Edit([](auto &s) { s.usesAllAccounts = false; }) << false;
    QTest::newRow("limited policy with an account") << p << Edit([](auto &s) {
        s.usesAllAccounts = false;
        s.setAccountEnabled(u"acct-1"_s, true);
    }) << true;
    QTest::newRow("view without synthesis") << v << Edit([](auto &s) { s.synthesisPrompt = u" "_s; }) << false;
    // The bot label is required only once an instruction is typed. The plain focus opens with
    // neither and has no label to fall back to.
    QTest::newRow("instruction without bot label")
        << f << Edit([](auto &s) { s.actionInstruction = u"Do"_s; }) << false;
    QTest::newRow("instruction with bot label") << f << Edit([](auto &s) {
        s.actionInstruction = u"Do"_s;
        s.actionTargetBotLabel = u"Bot"_s;
    }) << true;
    // An instruction of spaces counts as cleared, so the missing label no longer matters even
    // though the target has an action.
    QTest::newRow("cleared action needs no label") << fa << Edit([](auto &s) {
        s.actionInstruction = u"  "_s;
        s.actionTargetBotLabel.clear();
    }) << true;
    const InboxRuleEditorTarget created = InboxRuleEditorTarget::newView(u"k"_s, 0);
    // A new view has to meet the same rules as a saved one. These three rows go from blank, to
    // lacking only the synthesis prompt, to complete.
    QTest::newRow("new view, blank") << created << Edit([](auto &) {}) << false;
    QTest::newRow("new view without synthesis") << created << Edit([](auto &s) {
        s.name = u"Trips"_s;
        s.matchingPrompt = u"Flights"_s;
    }) << false;
    QTest::newRow("new view complete") << created << Edit([](auto &s) {
        s.name = u"Trips"_s;
        s.matchingPrompt = u"Flights"_s;
        s.synthesisPrompt = u"Sum up"_s;
    }) << true;
    // The first failing rule decides; a later one cannot make it pass.
    QTest::newRow("blank prompt before a complete rest")
        << fa << Edit([](auto &s) { s.matchingPrompt.clear(); }) << false;
}

// The edit runs on a form freshly opened from the target, so whatever the row's lambda leaves
// alone keeps its opening value. A change in from() can therefore turn rows here as well.
void TstInboxEditorForms::ruleEditorCanSave()
{
    QFETCH(InboxRuleEditorTarget, target);
    QFETCH(Edit, edit);
    QFETCH(bool, expected);
    InboxRuleEditorForm form = InboxRuleEditorForm::from(target);
    edit(form);
    QCOMPARE(canSave(target, form), expected);
}

void TstInboxEditorForms::ruleEditorSaves_data()
{
    QTest::addColumn<InboxRuleEditorTarget>("target");
    QTest::addColumn<Edit>("edit");
    // The expected saves below are positional: target, name, intent, matching prompt, synthesis
    // prompt, digest prompt, account ids, action, clearAction. Fields that do not belong to the
    // kind of target stay {}.
    QTest::addColumn<InboxRuleEditorSave>("expected");

    const InboxRuleEditorTarget p(policy({u"acct-2"_s}));
    // With all accounts on, the save carries an empty id list, although acct-1 was just enabled
    // and acct-2 was there at opening. The prompt keeps its outer spaces.
    QTest::newRow("policy, all accounts again") << p << Edit([](auto &s) {
        s.setAccountEnabled(u"acct-1"_s, true);
        s.usesAllAccounts = true;
        s.matchingPrompt = u" New triage "_s;
    }) << InboxRuleEditorSave{p, {}, {}, u" New triage "_s, {}, u"Digest"_s, {}, std::nullopt, false};
    // The form opens with acct-2 and acct-1 is enabled after it, yet the save lists acct-1 first:
    // the order is sorted, not the order of choosing.
    QTest::newRow("policy, limited and sorted") << p << Edit([](auto &s) {
        s.setAccountEnabled(u"acct-1"_s, true);
    }) << InboxRuleEditorSave{p, {}, {}, u"Triage"_s, {}, u"Digest"_s, {u"acct-1"_s, u"acct-2"_s}, std::nullopt, false};

    const InboxRuleEditorTarget v(view());
    // Names and prompts are sent untrimmed. Trimming matters only when deciding whether they are
    // blank.
    QTest::newRow("view texts as typed") << v << Edit([](auto &s) {
        s.name = u" Bills "_s;
    }) << InboxRuleEditorSave{v, u" Bills "_s, {}, u"Invoices"_s, u"Sum up"_s, {}, {}, std::nullopt, false};

    const InboxRuleEditorTarget plain(focus());
    // No action and clearAction false together mean there is nothing to set and nothing to remove.
    QTest::newRow("focus without action, none typed")
        << plain << Edit([](auto &) {})
        << InboxRuleEditorSave{plain, u"Launch"_s, u"Ship it"_s, u"Launch mail"_s, {}, {}, {}, std::nullopt, false};
    // Unlike the name and prompts, the action's instruction and label are trimmed: "  File it \n"
    // is sent as "File it" and " Filer " as "Filer".
    QTest::newRow("focus gains a trimmed action") << plain << Edit([](auto &s) {
        s.actionInstruction = u"  File it \n"_s;
        s.actionApproval = u"safe_only"_s;
        s.actionTargetBotLabel = u" Filer "_s;
    }) << InboxRuleEditorSave{plain,        u"Launch"_s,
                              u"Ship it"_s, u"Launch mail"_s,
                              {},           {},
                              {},           InboxFocusActionRecord{u"File it"_s, u"safe_only"_s, u"Filer"_s},
                              false};

    const InboxRuleEditorTarget withAction(focus(action(u"always"_s, u"Bot"_s)));
    // An absent action alone would look the same as in the plain focus row. Because this target
    // had an action, clearAction must be true to tell removal from no change.
    QTest::newRow("cleared instruction removes the action")
        << withAction << Edit([](auto &s) { s.actionInstruction = u"\n"_s; })
        << InboxRuleEditorSave{withAction, u"Launch"_s, u"Ship it"_s, u"Launch mail"_s, {}, {}, {}, std::nullopt, true};
    // The form can hold any text as approval, so the save applies the same fallback to "always" as
    // opening does.
    QTest::newRow("unknown approval saved as always")
        << withAction << Edit([](auto &s) { s.actionApproval = u"sometimes"_s; })
        << InboxRuleEditorSave{
               withAction, u"Launch"_s, u"Ship it"_s, u"Launch mail"_s,
               {},         {},          {},           InboxFocusActionRecord{u"Draft a reply"_s, u"always"_s, u"Bot"_s},
               false};
}

// The fields are compared one by one first so that a failure names the field. The whole comparison
// at the end covers what the single ones leave out, such as the rest of the target beyond its id.
void TstInboxEditorForms::ruleEditorSaves()
{
    QFETCH(InboxRuleEditorTarget, target);
    QFETCH(Edit, edit);
    QFETCH(InboxRuleEditorSave, expected);
    InboxRuleEditorForm form = InboxRuleEditorForm::from(target);
    edit(form);
    const InboxRuleEditorSave save = ruleEditorSave(target, form);
    QCOMPARE(save.target.id(), expected.target.id());
    QCOMPARE(save.name, expected.name);
    QCOMPARE(save.intent, expected.intent);
    QCOMPARE(save.matchingPrompt, expected.matchingPrompt);
    QCOMPARE(save.synthesisPrompt, expected.synthesisPrompt);
    QCOMPARE(save.digestPrompt, expected.digestPrompt);
    QCOMPARE(save.accountIds, expected.accountIds);
    QCOMPARE(save.action.has_value(), expected.action.has_value());
    // The comparison above leaves the test if only one side has an action, so expected.action can
    // be dereferenced here too.
    if (save.action) {
        QCOMPARE(save.action->instruction, expected.action->instruction);
        QCOMPARE(save.action->approvalBoundary, expected.action->approvalBoundary);
        QCOMPARE(save.action->targetBotLabel, expected.action->targetBotLabel);
    }
    QCOMPARE(save.clearAction, expected.clearAction);
    QVERIFY(save == expected);
}

void TstInboxEditorForms::ruleEditorAccountsAndActionDetails()
{
    const InboxRuleEditorTarget p(policy({u"zeta"_s}));
    InboxRuleEditorForm form = InboxRuleEditorForm::from(p);
    // The known accounts and the form's own selection give one sorted list. "zeta" is in both and
    // appears once.
    QCOMPARE(availableAccountIds({u"beta"_s, u"alpha"_s, u"zeta"_s}, form),
             (QStringList{u"alpha"_s, u"beta"_s, u"zeta"_s}));
    // Switching off the last account leaves the policy limited with nothing selected. It does not
    // turn back into "all accounts", so it cannot be saved.
    form.setAccountEnabled(u"zeta"_s, false);
    QCOMPARE(availableAccountIds({}, form), QStringList{});
    QVERIFY(!canSave(p, form));

    const InboxRuleEditorTarget plain(focus());
    InboxRuleEditorForm focusForm = InboxRuleEditorForm::from(plain);
    QVERIFY(!showsActionDetails(plain, focusForm));
    // Any text that is not blank opens the details, leading space or not.
    focusForm.actionInstruction = u" x"_s;
    QVERIFY(showsActionDetails(plain, focusForm));
    // The details stay visible for a focus that has a stored action, even after the instruction is
    // cleared in the form.
    const InboxRuleEditorTarget withAction(focus(action(u"never"_s, std::nullopt)));
    InboxRuleEditorForm cleared = InboxRuleEditorForm::from(withAction);
    cleared.actionInstruction.clear();
    QVERIFY(showsActionDetails(withAction, cleared));
    // The same cleared form shows no details when the target is a view.
    QVERIFY(!showsActionDetails(InboxRuleEditorTarget(view()), cleared));
}

void TstInboxEditorForms::botEditorOpensWithTheRecord()
{
    BotConfigurationRecord bot;
    bot.routerInstructions = u"Route politely"_s;
    bot.capabilities = {u"a"_s, u"b"_s};
    // The first bot has no description and the second has no capabilities, so both gaps are
    // covered. A missing description opens as an empty string, and capabilities open as one per
    // line.
    bot.targetBots = {InboxTargetBotRecord{u"Mailer"_s, std::nullopt, {u"send"_s, u"file"_s}},
                      InboxTargetBotRecord{u"Filer"_s, u"Files"_s, {}}};
    const InboxBotConfigurationForm form = InboxBotConfigurationForm::from(bot);
    QCOMPARE(form.routerInstructions, u"Route politely"_s);
    QCOMPARE(form.capabilities, u"a\nb"_s);
    QCOMPARE(form.targetBots.size(), 2);
    QCOMPARE(form.targetBots.at(0).description, QString());
    QCOMPARE(form.targetBots.at(0).capabilities, u"send\nfile"_s);
    QCOMPARE(form.targetBots.at(1).description, u"Files"_s);
    // The record's bots are built without any id, so the form gives each row its own. The ids must
    // differ, since labels may repeat and cannot tell rows apart.
    QVERIFY(!form.targetBots.at(0).id.isNull());
    QVERIFY(form.targetBots.at(0).id != form.targetBots.at(1).id);
    QCOMPARE(InboxBotConfigurationForm::from(BotConfigurationRecord{}).capabilities, QString());
}

// Only blank instructions or a blank label block the save. Having no bots at all is fine, and so
// are two bots with equal labels.
void TstInboxEditorForms::botEditorCanSave_data()
{
    QTest::addColumn<QString>("instructions");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("expected");
    QTest::newRow("blank instructions") << u"  \n "_s << QStringList{} << false;
    QTest::newRow("instructions, no bots") << u" go "_s << QStringList{} << true;
    QTest::newRow("one blank label") << u"go"_s << QStringList{u"Mailer"_s, u" "_s} << false;
    QTest::newRow("two equal labels") << u"go"_s << QStringList{u"Mailer"_s, u"Mailer"_s} << true;
}

void TstInboxEditorForms::botEditorCanSave()
{
    QFETCH(QString, instructions);
    QFETCH(QStringList, labels);
    QFETCH(bool, expected);
    // The form is filled directly rather than from a record, so only canSave() is under test.
    InboxBotConfigurationForm form;
    form.routerInstructions = instructions;
    for (const QString &label : labels)
        form.targetBots.append({QUuid::createUuid(), label, {}, {}});
    QCOMPARE(form.canSave(), expected);
}

void TstInboxEditorForms::botEditorSavesTheRecordItOpenedWith()
{
    // The revision comes from the record that was opened, and the save must carry that 5 along
    // unchanged.
    BotConfigurationRecord opened;
    opened.revision = 5;
    opened.routerInstructions = u"old"_s;
    InboxBotConfigurationForm form = InboxBotConfigurationForm::from(opened);
    form.routerInstructions = u"  Route with care  "_s;
    // Capabilities split at commas and line breaks, and repeats are dropped: "billing,
    // billing\nreceipts" becomes billing, receipts.
    form.capabilities = u"billing, billing\nreceipts"_s;
    // Labels and descriptions are trimmed, and a description of only spaces is saved as none. In
    // "file\r\nsort," neither the carriage return nor the trailing comma may leave a stray
    // character or an empty entry.
    form.targetBots = {{QUuid::createUuid(), u" Mailer "_s, u"   "_s, {}},
                       {QUuid::createUuid(), u"Filer"_s, u"  Files things "_s, u"file\r\nsort,"_s}};

    const InboxBotConfigurationSave save = botConfigurationSave(opened, form);
    QCOMPARE(save.bot.revision, qint64(5));
    QCOMPARE(save.routerInstructions, u"  Route with care  "_s);
    QCOMPARE(save.capabilities, (QStringList{u"billing"_s, u"receipts"_s}));
    QCOMPARE(save.targetBots.size(), 2);
    QCOMPARE(save.targetBots.at(0), (InboxTargetBotRecord{u"Mailer"_s, std::nullopt, {}}));
    QCOMPARE(save.targetBots.at(1), (InboxTargetBotRecord{u"Filer"_s, u"Files things"_s, {u"file"_s, u"sort"_s}}));
}

// The guiless main starts a core application, so the tests need no display. The .moc include after
// it is needed because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstInboxEditorForms)
#include "tst_InboxEditorForms.moc"
