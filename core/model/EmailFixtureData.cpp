/*
 * Builds two sets of made-up mail from a caller's `now`: a mailbox of computed threads whose size
 * is chosen at launch, and a four-thread sample workspace. The large one runs from thread index to
 * messages, then through assembleThreads, which derives the thread list from those messages. The
 * sample goes the other way: sampleThreads holds the literal data, and sampleMessages and
 * sampleDraft are derived from it. Pass one `now` to all functions whose results are used
 * together, because every time is an offset from it.
 */
#include "EmailFixtureData.h"

#include "cloud/context/HalvicCloudConfiguration.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace halvic::EmailFixtureData {

namespace {

struct Sender
{
    QString displayName;
    QString address;
    QString mailbox() const { return displayName + u" <"_s + address + u'>'; }
};

const std::array<Sender, 12> &senders()
{
    // Built on the first call and shared afterwards, so the reference handed out stays valid. The
    // size of 12 is repeated as the modulus in appendThreadMessages, so the two have to change
    // together.
    static const std::array<Sender, 12> list{{
        {u"Ada Fixture"_s, u"ada@northwind.example"_s},
        {u"Bruno Fixture"_s, u"bruno@harbor.example"_s},
        {u"Chiara Fixture"_s, u"chiara@meridian.example"_s},
        {u"Dmitri Fixture"_s, u"dmitri@lattice.example"_s},
        {u"Elena Fixture"_s, u"elena@quarry.example"_s},
        {u"Farid Fixture"_s, u"farid@orchard.example"_s},
        {u"Greta Fixture"_s, u"greta@beacon.example"_s},
        {u"Hiro Fixture"_s, u"hiro@summit.example"_s},
        {u"Ines Fixture"_s, u"ines@willow.example"_s},
        {u"Jonas Fixture"_s, u"jonas@granite.example"_s},
        {u"Kamala Fixture"_s, u"kamala@delta.example"_s},
        {u"Lars Fixture"_s, u"lars@fjord.example"_s},
    }};
    return list;
}

// The zero-padded thread index goes between prefix and suffix to form a subject, as in "Fixture
// receipt 0002: local test purchase".
struct Topic
{
    QString name;
    QString prefix;
    QString suffix;
    QStringList attachmentStems; // each followed by the thread index and its extension
    QStringList extensions;
};

// The position decides which threads get a topic: index 0 takes threads 0, 8, 16 and so on. The
// names "action" and "receipts" are also compared in appendThreadMessages to set flags, so
// renaming them here changes which mail is starred, unread or has attachments.
const std::array<Topic, 8> &topics()
{
    static const std::array<Topic, 8> list{{
        {u"action"_s,
         u"Fixture action needed "_s,
         u": approve launch checklist"_s,
         {u"fixture-attachment-"_s},
         {u".pdf"_s}},
        {u"projects"_s,
         u"Fixture project update "_s,
         u": integration status"_s,
         {u"fixture-project-brief-"_s, u"fixture-metrics-"_s},
         {u".pdf"_s, u".csv"_s}},
        {u"receipts"_s, u"Fixture receipt "_s, u": local test purchase"_s, {u"fixture-receipt-"_s}, {u".pdf"_s}},
        {u"newsletter"_s,
         u"Fixture newsletter "_s,
         u": product and market notes"_s,
         {u"fixture-attachment-"_s},
         {u".pdf"_s}},
        {u"calendar"_s, u"Fixture calendar hold "_s, u": planning review"_s, {u"fixture-invite-"_s}, {u".ics"_s}},
        {u"security"_s, u"Fixture security notice "_s, u": review sign-in"_s, {u"fixture-attachment-"_s}, {u".pdf"_s}},
        {u"support"_s,
         u"Fixture support thread "_s,
         u": customer follow-up"_s,
         {u"fixture-attachment-"_s},
         {u".pdf"_s}},
        {u"reference"_s, u"Fixture inbox item "_s, u": reference note"_s, {u"fixture-attachment-"_s}, {u".pdf"_s}},
    }};
    return list;
}

const QString kAccountId = u"performance-fixture"_s;
const QString kAccountAddress = u"performance@fixture.invalid"_s;
const QString kOwnMailbox = u"Performance Fixture <performance@fixture.invalid>"_s;
const QString kCopyMailbox = u"Fixture Ops <ops@fixture.invalid>"_s;
const QString kSampleUser = u"Sam"_s;

// Four digits is a minimum width, not a limit: 7 gives "0007" and 12345 stays "12345".
QString padded(qint64 i)
{
    return QString::asprintf("%04lld", static_cast<long long>(i));
}

// Text that is not a number gives no value, so the caller can fall back, whereas a number out of
// range is pulled to the nearest bound: 0 becomes 1 and 30000 becomes 25000.
std::optional<qint64> clampedCount(QStringView text)
{
    const std::optional<qint64> value = parseStrictInt64(text);
    if (!value)
        return std::nullopt;
    return std::clamp<qint64>(*value, 1, 25000);
}

// Appends one thread's messages, newest first. Everything follows from the index and `now` by
// remainders, with no random source, so the same arguments give the same mail.
void appendThreadMessages(ChunkedList<EmailMessageProjection> &out, qint64 i, Date now)
{
    // The remainders 12 and 8 first line up again after 24 threads, so a sender and topic pair
    // repeats every 24 indexes.
    const Sender &sender = senders()[i % 12];
    const Topic &topic = topics()[i % 8];
    const QString key = u"fixture-thread-"_s + padded(i);
    const QString subject = topic.prefix + padded(i) + topic.suffix;
    // The tests run from the rarest to the most common, and the first hit wins. Thread 55 is
    // divisible by both 11 and 5 and gets 3 messages, thread 5 gets 2, and thread 0 gets 4.
    const int count = i % 31 == 0 ? 4 : i % 11 == 0 ? 3 : i % 5 == 0 ? 2 : 1;
    const bool stale = i % 29 == 0;
    // Threads lie 193 seconds apart, and a stale one is pushed back by 8 to 16 further days.
    // Thread 29 gets 5597 + 691200 + 2 * 86400 = 869597 seconds, about ten days. Thread 0 is stale
    // too, at exactly 8 days.
    const double baseAge = 193.0 * double(i) + (stale ? 691200.0 + 86400.0 * double(i % 9) : 0.0);
    const bool hasAttachment = i % 7 == 0 || topic.name == u"receipts"_s;
    const bool starred = i % 23 == 0 || topic.name == u"action"_s;
    const bool unread = i % 3 == 0 || topic.name == u"action"_s;

    // Built once per thread and given to each of its incoming messages, so the flag labels
    // appended below describe the thread. The isUnread and hasAttachments fields, in contrast, are
    // set on message 0 alone.
    QStringList incomingLabels{u"inbox"_s,
                               u"folder-role:inbox"_s,
                               u"folder-name:inbox"_s,
                               u"folder:gmail:performance-fixture:INBOX"_s,
                               kAccountId,
                               u"fixture-"_s + topic.name,
                               u"account:performance-fixture"_s};
    if (hasAttachment)
        incomingLabels.append(u"has-attachment"_s);
    if (starred)
        incomingLabels.append(u"starred"_s);
    if (unread)
        incomingLabels.append(u"unread"_s);
    if (stale)
        incomingLabels.append(u"stale"_s);
    // Can be static because nothing in it depends on the thread. It holds no inbox marker, which
    // is what makes a thread with replies a mixed conversation.
    static const QStringList sentLabels{u"sent"_s, u"folder-role:sent"_s, u"folder-name:sent"_s, kAccountId,
                                        u"fixture-mixed-conversation"_s};
    const QString index = QString::number(i);

    for (int j = 0; j < count; ++j) {
        // Message 0 is always incoming, so the newest message of a thread is never the account's
        // own. Thread 30 has two messages and is divisible by 6, so its message 1 is a sent reply.
        // Thread 6 has only one message and therefore no reply.
        const bool sentReply = j >= 1 && i % 6 == 0;
        EmailMessageProjection m;
        m.id = u"gmail:performance-fixture:"_s + key + u":message-"_s + QString::number(j);
        m.provider = MailProvider::gmail;
        m.accountId = kAccountId;
        m.providerMessageId = key + u"-message-"_s + QString::number(j);
        m.providerThreadId = key;
        m.sender = sentReply ? kOwnMailbox : sender.mailbox();
        m.recipients = {sentReply ? sender.mailbox() : kOwnMailbox};
        if (j == 0 && i % 17 == 0)
            m.ccRecipients = {kCopyMailbox};
        m.subject = j == 0 ? subject : u"Re: "_s + subject;
        const QString body = sentReply
            ? QString(u"Safe local fixture reply "_s + index
                      + u". This sent message keeps the conversation mixed for All Mail archive testing."_s)
            : QString(
                sender.displayName + u" sent a "_s + (j == 0 ? u"latest"_s : u"earlier"_s) + u' ' + topic.name
                + u" fixture message "_s + index
                + u". It is synthetic local data for rapid archive, selection, search, and rendering stress tests."_s);
        m.snippet = body;
        // As a load from the store holds it: a preview equal to its snippet is the snippet.
        m.bodyPreview = EmailCompactText::sharing(m.snippet);
        // A higher j means an older message, by 11 minutes a step. That keeps message 0 the
        // newest, which assembleThreads relies on times to find.
        m.receivedAt = now.addingSeconds(-(baseAge + 660.0 * j));
        m.isUnread = j == 0 && unread;
        m.isFlagged = starred;
        m.labels = sentReply ? sentLabels : incomingLabels;
        m.hasAttachments = j == 0 && hasAttachment;
        if (m.hasAttachments) {
            // Stems and extensions are read by the same position, so a topic needs an extension
            // for each stem. Thread 49 is a projects thread divisible by 7 and gets
            // "fixture-project-brief-49.pdf" and "fixture-metrics-49.csv".
            for (qsizetype a = 0; a < topic.attachmentStems.size(); ++a)
                m.attachmentHints.append(topic.attachmentStems.at(a) + index + topic.extensions.at(a));
        }
        out.append(std::move(m));
    }
}

QStringList sortedDistinct(QStringList values)
{
    // std::unique removes only neighbouring duplicates, so the sort has to come first. It also
    // gives participants and labels an order that does not depend on the messages.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

EmailSyncRun idleRun(QString id, QString accountId, QString progress, Date now)
{
    EmailSyncRun run;
    run.id = std::move(id);
    run.provider = MailProvider::gmail;
    run.accountId = std::move(accountId);
    run.status = EmailSyncStatus::idle;
    run.startedAt = now;
    run.progressMessage = std::move(progress);
    return run;
}

} // namespace

bool isPerformanceFixtureLaunchEnabled(const QStringList &arguments, const QHash<QString, QString> &environment)
{
    // The argument is enough by itself. The environment variable counts only when the override
    // gate is open for these arguments, and then only with the exact value "1".
    if (arguments.contains(QString::fromUtf16(performanceFixtureLaunchArgument)))
        return true;
    // Asked directly, not through gatedEnvironment, so this check never logs the gate's warning.
    if (!HalvicCloudEnvironmentOverrides::isEnabled(arguments))
        return false;
    return environment.value(QString::fromUtf16(performanceFixtureEnvironmentKey)) == u"1"_s;
}

// Tries the argument first, then the gated environment, then 1000. An argument that is not a
// number does not end the search: the environment is still asked.
qint64 performanceFixtureThreadCount(const QStringList &arguments, const QHash<QString, QString> &environment)
{
    const QString prefix = QString::fromUtf16(performanceFixtureThreadCountArgumentPrefix);
    for (const QString &argument : arguments) {
        if (!argument.startsWith(prefix))
            continue;
        // startsWith has just matched, so the argument is at least as long as the prefix and the
        // cut stays within range. The view points into `argument`, which outlives the call.
        if (auto count = clampedCount(QStringView(argument).sliced(prefix.size())))
            return *count;
        break; // only the first such argument counts, even when unusable
    }
    const auto gated = HalvicCloudEnvironmentOverrides::gatedEnvironment(environment, arguments);
    const QString value = gated.value(QString::fromUtf16(performanceFixtureThreadCountEnvironmentKey));
    // A value that is set but not a number gives 1000, the same as no value, while a numeric one
    // is clamped, so "0" gives 1.
    if (!value.isEmpty())
        return clampedCount(value).value_or(1000);
    return 1000;
}

// Collects pointers into `messages` in one pass, then sorts and merges each group. The list must
// stay unchanged while this runs, since the groups do not hold copies.
ChunkedList<EmailThreadProjection> assembleThreads(const ChunkedList<EmailMessageProjection> &messages)
{
    QHash<QString, qsizetype> groupIndex;
    QList<QList<const EmailMessageProjection *>> groups;
    QStringList groupKeys;
    for (const EmailMessageProjection &message : messages) {
        // This joined key is also the id of the resulting thread, so its format is visible outside
        // the grouping.
        const QString key = toRaw(message.provider) + u':' + message.accountId + u':' + message.providerThreadId;
        auto it = groupIndex.constFind(key);
        if (it == groupIndex.cend()) {
            // The size is taken before the append, so it is the position the new group is about to
            // get. groups and groupKeys grow together here, which lets one index serve both later.
            it = groupIndex.insert(key, groups.size());
            groups.append(QList<const EmailMessageProjection *>());
            groupKeys.append(key);
        }
        groups[it.value()].append(&message);
    }

    ChunkedList<EmailThreadProjection> threads;
    threads.reserve(groups.size());
    for (qsizetype g = 0; g < groups.size(); ++g) {
        auto &group = groups[g];
        // The newest message moves to the front, where it supplies subject, sender, preview and
        // time. Messages with equal times keep their input order. A group is never empty, because
        // it is created just before its first message is added.
        std::stable_sort(group.begin(), group.end(),
                         [](const auto *a, const auto *b) { return a->receivedAt > b->receivedAt; });
        const EmailMessageProjection &newest = *group.front();
        QStringList participants, labels, ids;
        bool unread = false, flagged = false;
        qint64 attachments = 0;
        // Looping over the const view keeps the QList from detaching. Repeated senders and labels
        // are collected freely here and reduced by sortedDistinct below.
        for (const EmailMessageProjection *m : std::as_const(group)) {
            participants.append(m->sender);
            participants.append(m->recipients);
            participants.append(m->ccRecipients);
            labels.append(m->labels);
            ids.append(m->id);
            unread = unread || m->isUnread;
            flagged = flagged || m->isFlagged;
            // Counts messages that have attachments, not the files: one message with two
            // attachment hints adds 1.
            attachments += m->hasAttachments ? 1 : 0;
        }
        threads.append(EmailThreadProjection::make(
            groupKeys.at(g), newest.provider, newest.accountId, newest.providerThreadId, newest.subject, newest.sender,
            sortedDistinct(std::move(participants)),
            newest.bodyPreview ? newest.bodyPreview.toUtf8Text() : newest.snippet, std::move(ids), newest.receivedAt,
            unread, flagged, sortedDistinct(std::move(labels)), std::nullopt, std::nullopt, attachments));
    }
    // Groups stand in order of first appearance, which need not follow time. In the large mailbox
    // thread 0 is 8 days old and thread 1 only 193 seconds, so thread 1 has to move ahead of it.
    threads.stableSort([](const auto &a, const auto &b) { return a.newestMessageAt > b.newestMessageAt; });
    return threads;
}

EmailWorkspaceSnapshot largeMailboxSnapshot(qint64 threadCount, Date now)
{
    // A count of zero or less still produces one thread, for callers that do not go through
    // performanceFixtureThreadCount.
    const qint64 n = std::max<qint64>(threadCount, 1);
    ChunkedList<EmailMessageProjection> messages;
    messages.reserve(n + n / 3);
    for (qint64 i = 0; i < n; ++i)
        appendThreadMessages(messages, i, now);
    // Has to run before the return statement moves `messages` away, because the threads are
    // derived from that list.
    ChunkedList<EmailThreadProjection> threads = assembleThreads(messages);
    const EmailSyncRun run =
        idleRun(u"performance-fixture:gmail"_s, kAccountId,
                u"Debug fixture account. Provider mutations are handled by a local no-op client."_s, now);
    return EmailWorkspaceSnapshot::make(std::move(messages), std::move(threads), {}, {run}, now);
}

// Uses the same account id as the generated messages and the sync run, so the three belong
// together. The values are positional and have to follow the order EmailBackendAccount expects.
EmailBackendAccount performanceFixtureConnection(Date now)
{
    return {
        kAccountId,   MailProvider::gmail, u"gmail"_s, kAccountAddress, std::nullopt, u"connected"_s, now, std::nullopt,
        std::nullopt, std::nullopt,        0,          false,           u"blue"_s};
}

ChunkedList<EmailThreadProjection> sampleThreads(Date now)
{
    struct Row
    {
        QString id;
        MailProvider provider;
        QString threadId;
        // Seconds before `now`, so 1800 means half an hour ago.
        double age;
        bool unread, flagged;
        QStringList labels;
        qint64 attachments;
        QString subject, sender, snippet;
    };
    // Rows are listed by rising age, which makes the result newest first without a sort.
    // sampleDraft takes the first row and has texts written for it, so a new row should not go in
    // front.
    const QList<Row> rows{
        {u"gmail:sample:renewal"_s,
         MailProvider::gmail,
         u"renewal"_s,
         1800,
         true,
         true,
         {u"inbox"_s, u"needs-reply"_s, u"today"_s},
         1,
         u"Board deck follow-up"_s,
         u"Maya Chen"_s,
         u"Can you send the cleaned-up version before Tuesday? The board packet is almost ready."_s},
        {u"gmail:sample:clothing"_s,
         MailProvider::gmail,
         u"clothing"_s,
         9200,
         false,
         false,
         {u"shopping"_s, u"receipt"_s},
         0,
         u"Your order has shipped"_s,
         u"Thread & Co."_s,
         u"Your favorite tees are on the way. Delivery is expected Friday."_s},
        {u"outlook:sample:travel"_s,
         MailProvider::outlook,
         u"travel"_s,
         18000,
         false,
         false,
         {u"travel"_s, u"receipt"_s},
         1,
         u"Flight receipt for New York"_s,
         u"Skyline Air"_s,
         u"Receipt and itinerary for your upcoming New York trip."_s},
        {u"gmail:sample:newsletter"_s,
         MailProvider::gmail,
         u"newsletter"_s,
         30000,
         false,
         false,
         {u"newsletter"_s, u"digest"_s},
         0,
         u"Morning digest"_s,
         u"The Daily Brief"_s,
         u"New notes on enterprise AI infrastructure pricing and product launches."_s},
    };
    ChunkedList<EmailThreadProjection> threads;
    for (const Row &row : rows) {
        // Each thread names a single message, its own id plus ":1", and sampleMessages builds its
        // messages from those ids.
        threads.append(EmailThreadProjection::make(
            row.id, row.provider, u"sample"_s, row.threadId, row.subject, row.sender, {row.sender, kSampleUser},
            row.snippet, {row.id + u":1"_s}, now.addingSeconds(-row.age), row.unread, row.flagged, row.labels,
            std::nullopt, std::nullopt, row.attachments));
    }
    return threads;
}

// Copies the shared fields from sampleThreads instead of repeating them, so a thread and its
// message agree on subject, time, flags and labels.
ChunkedList<EmailMessageProjection> sampleMessages(Date now)
{
    ChunkedList<EmailMessageProjection> messages;
    for (const EmailThreadProjection &thread : sampleThreads(now)) {
        for (const QString &id : thread.messageIDs) {
            EmailMessageProjection m;
            m.id = id;
            m.provider = thread.provider;
            m.accountId = thread.accountId;
            // Takes what follows the last colon, so "gmail:sample:renewal:1" gives "1". Without a
            // colon, lastIndexOf returns -1 and the whole id is used.
            m.providerMessageId = id.mid(id.lastIndexOf(u':') + 1);
            m.providerThreadId = thread.providerThreadId;
            m.sender = thread.sender;
            m.recipients = {kSampleUser};
            m.subject = thread.subject;
            m.snippet = thread.snippet;
            m.bodyPreview = EmailCompactText::sharing(m.snippet);
            m.receivedAt = thread.newestMessageAt;
            m.isUnread = thread.isUnread;
            m.isFlagged = thread.isFlagged;
            m.labels = thread.labels;
            m.hasAttachments = thread.attachmentCount >= 1;
            if (m.hasAttachments)
                m.attachmentHints = {u"attachment"_s};
            messages.append(std::move(m));
        }
    }
    return messages;
}

EmailDraftWorkItem sampleDraft(Date now)
{
    const EmailThreadProjection first = sampleThreads(now).constFirst();
    EmailDraftWorkItem draft;
    draft.id = u"draft:gmail:sample:renewal"_s;
    draft.sourceThreadID = first.id;
    draft.sourceMessageID = u"gmail:sample:m1"_s;
    draft.kind = EmailCompositionKind::preparedReply;
    draft.provider = MailProvider::gmail;
    draft.accountId = u"sample"_s;
    draft.to = {first.sender};
    draft.subject = u"Re: "_s + first.subject.toString();
    // One list feeds both bodies, so plain text and HTML say the same. The texts go into the HTML
    // unescaped, so a paragraph added here must not contain markup characters.
    const QStringList paragraphs{u"Hi Maya,"_s, u"I will send the cleaned-up version of the deck before Tuesday."_s,
                                 u"Thanks, "_s + kSampleUser};
    draft.plainText = paragraphs.join(u"\n\n"_s);
    // join puts the tags only between paragraphs, so the first opening and the last closing tag
    // are added by hand.
    draft.htmlBody = u"<p>"_s + paragraphs.join(u"</p><p>"_s) + u"</p>"_s;
    draft.contextSummary = u"Prepared from the latest flagged thread."_s;
    draft.evidencePaths = {u"sources/gmail/sample/renewal.md"_s};
    draft.status = EmailDraftStatus::prepared;
    draft.requiresApproval = true;
    // Fifteen minutes ago, which is fifteen minutes after the thread it answers, whose age is 1800
    // seconds.
    draft.updatedAt = now.addingSeconds(-900);
    return draft;
}

EmailWorkspaceSnapshot initialSnapshot(Date now)
{
    const EmailSyncRun run = idleRun(u"sample:gmail"_s, u"sample"_s,
                                     u"Connect Gmail or Outlook to replace sample projections with live mail."_s, now);
    return EmailWorkspaceSnapshot::make(sampleMessages(now), sampleThreads(now), {sampleDraft(now)}, {run}, now);
}

} // namespace halvic::EmailFixtureData
