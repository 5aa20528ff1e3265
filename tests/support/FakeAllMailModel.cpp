/*
 * Serves a list of threads from memory to the mail views and logs most requests made of it as
 * text, for a test to compare. `m_all` holds the threads, and applyDerivation() filters them by
 * archived ids and search text into `m_rows`, the model the views show. Archive and trash take
 * rows out directly and push the threads on an undo stack, from which undoLastAction() brings them
 * back. Focus and selection are kept apart by id, and each has its own change signal. A QML
 * singleton at the end creates these models for QML tests, collects posted commands and saves
 * window pictures.
 */
#include "FakeAllMailModel.h"
#include "Screenshots.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/list/EmailThreadRowText.h"

#include <QtCore/QUuid>
#include <QtGui/QColor>
#include <QtGui/QStandardItemModel>

using namespace Qt::StringLiterals;

namespace halvic::test {

namespace {

// Keeps the order of the list, so the text logged by perform() also shows in which order the
// threads were passed.
QString joinedIds(const ChunkedList<EmailThreadProjection> &threads)
{
    QStringList ids;
    for (const auto &t : threads)
        ids << t.id;
    return ids.join(u' ');
}

// Takes the number in a thread's id, not its row, so a thread keeps its section when rows above it
// go: t2 is Today, t3 Yesterday, t10 Earlier. An id without a number after its first character
// counts as 0, hence Today.
QString sectionOf(int index)
{
    if (index < 3)
        return u"Today"_s;
    if (index < 10)
        return u"Yesterday"_s;
    return u"Earlier"_s;
}

// As the workspace's row model names a sender.
QString shownSender(const QString &sender)
{
    return EmailThreadRowText::senderLine(EmailSenderIdentity::parsing(sender).displayName, sender);
}

} // namespace

// An index that is invalid, out of range or of another model gives an empty value. `m_senderLines`
// runs parallel to `m_threads`, so reset(), remove() and update() must change both together.
QVariant FakeThreadRows::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const EmailThreadProjection &t = m_threads[index.row()];
    switch (role) {
    case ThreadIDRole: return t.id;
    case SubjectRole: return t.subject.toString();
    case SenderLineRole: return m_senderLines[index.row()];
    case PreviewRole: return t.snippet.toString();
    case IsUnreadRole: return t.isUnread;
    case IsFlaggedRole: return t.isFlagged;
    case SectionTitleRole: return sectionOf(t.id.mid(1).toInt());
    // The minute comes from the id's number, padded to two digits: t5 shows 09:05 and t75 shows
    // 09:15.
    case DateLabelRole: return u"09:%1"_s.arg(t.id.mid(1).toInt() % 60, 2, 10, QChar(u'0'));
    case AccessibleLabelRole: return QString(t.sender + u", "_s + t.subject.toString());
    case AccountIndicatorRole: return EmailThreadRowText::accountIndicator(t.accountId);
    case AccountColorRole: return QColor(u"#2f7de1"_s);
    case LastUserActionRole: return t.lastUserAction ? toRaw(t.lastUserAction->kind) : QString();
    case AttachmentCountRole: return int(t.attachmentCount);
    case AttachmentTextRole: return EmailThreadRowText::attachmentCount(t.attachmentCount);
    case HelpTextRole:
        // For sample thread t1, which is read and has two attachments, this gives "acct-1 - Read -
        // " followed by the attachment text. Without attachments the last part is left out.
        return QString(
            t.accountId + (t.isUnread ? u" - Unread"_s : u" - Read"_s)
            + (t.attachmentCount > 0 ? u" - "_s + EmailThreadRowText::attachmentCount(t.attachmentCount) : QString()));
    default: return {};
    }
}

// Delegates read the roles by these names, so a role added to data() is out of their reach until
// it is named here too.
QHash<int, QByteArray> FakeThreadRows::roleNames() const
{
    return {{ThreadIDRole, "threadID"},
            {SubjectRole, "subject"},
            {SenderLineRole, "senderLine"},
            {PreviewRole, "preview"},
            {IsUnreadRole, "isUnread"},
            {IsFlaggedRole, "isFlagged"},
            {SectionTitleRole, "sectionTitle"},
            {DateLabelRole, "dateLabel"},
            {AccessibleLabelRole, "accessibleLabel"},
            {AccountIndicatorRole, "accountIndicator"},
            {AccountColorRole, "accountColor"},
            {LastUserActionRole, "lastUserAction"},
            {AttachmentCountRole, "attachmentCount"},
            {AttachmentTextRole, "attachmentText"},
            {HelpTextRole, "helpText"}};
}

// Both lists are filled between the begin and end calls, so no view reads a row whose sender line
// is missing. Views rebuild everything after a reset, which is why remove() and update() signal
// single rows instead.
void FakeThreadRows::reset(ChunkedList<EmailThreadProjection> threads)
{
    beginResetModel();
    m_threads = std::move(threads);
    // Named once per sender: a mailbox has far fewer senders than threads.
    QHash<QString, QString> named;
    m_senderLines.clear();
    m_senderLines.reserve(m_threads.size());
    for (const EmailThreadProjection &t : m_threads) {
        auto found = named.find(t.sender);
        // The sample threads share five senders, so shownSender() runs at most five times for
        // them, whatever their number.
        if (found == named.end())
            found = named.insert(t.sender, shownSender(t.sender));
        m_senderLines.append(*found);
    }
    endResetModel();
}

// Goes from the last row up, so a removal never shifts a row still to be visited: for t1 and t2
// among t0 to t3, row 2 goes first, then row 1. Ids that have no row are ignored.
void FakeThreadRows::remove(const QSet<QString> &ids)
{
    for (int row = int(m_threads.size()) - 1; row >= 0; --row) {
        if (!ids.contains(m_threads[row].id))
            continue;
        beginRemoveRows({}, row, row);
        m_threads.removeAt(row);
        m_senderLines.removeAt(row);
        endRemoveRows();
    }
}

// A thread that is filtered out has no row and causes no signal.
void FakeThreadRows::update(const EmailThreadProjection &thread)
{
    for (int row = 0; row < m_threads.size(); ++row) {
        if (m_threads[row].id != thread.id)
            continue;
        m_threads[row] = thread;
        m_senderLines[row] = shownSender(thread.sender);
        // Names just the two roles that perform() changes. A caller that changes other fields has
        // to add their roles, or views may keep showing the old values.
        Q_EMIT dataChanged(index(row), index(row), {IsUnreadRole, IsFlaggedRole});
    }
}

FakeAllMailModel::FakeAllMailModel(int count, QObject *parent)
    : EmailAllMailModel(parent)
    , m_rows(std::make_unique<FakeThreadRows>())
    , m_providerResults(std::make_unique<QStandardItemModel>())
    , m_providerFailures(std::make_unique<QStandardItemModel>())
{
    auto *results = static_cast<QStandardItemModel *>(m_providerResults.get());
    // These role numbers are the ones setProviderSearch() fills, so the two places must change
    // together.
    results->setItemRoleNames({{Qt::UserRole + 1, "resultId"},
                               {Qt::UserRole + 2, "from"},
                               {Qt::UserRole + 3, "subject"},
                               {Qt::UserRole + 4, "preview"},
                               {Qt::UserRole + 5, "dateText"},
                               {Qt::UserRole + 6, "footer"},
                               {Qt::UserRole + 7, "isSelected"}});
    static_cast<QStandardItemModel *>(m_providerFailures.get())
        ->setItemRoleNames(
            {{Qt::UserRole + 1, "failureId"}, {Qt::UserRole + 2, "accountLabel"}, {Qt::UserRole + 3, "message"}});
    m_emptyInputs.hasConnections = true;
    // Comes last, as it fills `m_rows` and emits signals, to which nothing is connected yet.
    setThreadCount(count);
}

FakeAllMailModel::~FakeAllMailModel() = default;

// The same count gives the same threads, and a longer list begins with the shorter one. Every
// third is unread, every seventh flagged, and t1, t5, t9 and so on have two attachments: t0 and
// t21 are both unread and flagged. Zero or a negative count gives an empty list.
ChunkedList<EmailThreadProjection> FakeAllMailModel::sampleThreads(int count)
{
    static const QStringList senders = {u"Ada Lovelace"_s, u"Grace Hopper"_s, u"Alan Turing"_s, u"Edsger Dijkstra"_s,
                                        u"Barbara Liskov"_s};
    ChunkedList<EmailThreadProjection> threads;
    for (int i = 0; i < count; ++i) {
        EmailThreadProjection t;
        // One letter, then the number: FakeThreadRows::data() drops the first character and
        // derives section and time from the rest.
        t.id = u"t"_s + QString::number(i);
        t.accountId = u"acct-1"_s;
        t.subject = u"Thread %1: quarterly planning notes"_s.arg(i);
        t.sender = senders[i % senders.size()];
        t.snippet = u"Here is the summary we talked about, with the numbers for the next steps."_s;
        t.messageIDs = {u"m"_s + QString::number(i)};
        t.isUnread = i % 3 == 0;
        t.isFlagged = i % 7 == 0;
        t.attachmentCount = i % 4 == 1 ? 2 : 0;
        t.isInboxThread = true;
        threads << t;
    }
    return threads;
}

void FakeAllMailModel::setThreadCount(int count)
{
    setThreads(sampleThreads(count));
}

// Starts over with nothing archived, focused or selected, but keeps the search text, so the new
// threads are filtered by it at once. The signals come after the rows are rebuilt and are sent
// even if nothing was focused or selected.
void FakeAllMailModel::setThreads(ChunkedList<EmailThreadProjection> threads)
{
    m_all = std::move(threads);
    m_archived.clear();
    m_focused.clear();
    m_selected.clear();
    applyDerivation();
    Q_EMIT focusedThreadChanged();
    Q_EMIT selectedThreadIDsChanged();
}

// Matches the subject alone, ignoring case and surrounding spaces. Among twelve sample threads
// "thread 1" leaves t1, t10 and t11, and a search of only spaces leaves them all.
void FakeAllMailModel::applyDerivation()
{
    const QString query = m_searchText.trimmed();
    ChunkedList<EmailThreadProjection> visible;
    for (const auto &t : std::as_const(m_all))
        if (!m_archived.contains(t.id)
            && (query.isEmpty() || t.subject.toString().contains(query, Qt::CaseInsensitive)))
            visible << t;
    m_rows->reset(visible);
    Q_EMIT rowsChanged();
}

void FakeAllMailModel::setLoading(bool loading)
{
    m_emptyInputs.isSyncing = loading;
    Q_EMIT listStateChanged();
}

// Losing the connection also empties connectedAccountIDs(), but the rows stay as they are.
void FakeAllMailModel::setConnected(bool connected)
{
    m_emptyInputs.hasConnections = connected;
    m_accountsInScope = connected ? 1 : 0;
    Q_EMIT listStateChanged();
    Q_EMIT scopeChanged();
}

void FakeAllMailModel::setAccountsInScope(int count)
{
    m_accountsInScope = count;
    Q_EMIT scopeChanged();
}

// Only a null string clears the error. An empty string that is not null is stored as a message.
void FakeAllMailModel::setLastError(const QString &error)
{
    m_emptyInputs.lastErrorMessage = error.isNull() ? std::nullopt : std::optional(error);
    Q_EMIT listStateChanged();
}

// Fills the panel's inputs and the two row models from the same arguments, so counts and rows
// agree when the signal goes out at the end. Hits are listed even while `loading`, which only says
// that no response is there yet. The selected result is left alone.
void FakeAllMailModel::setProviderSearch(const QString &query, int hits, const QStringList &failures, bool loading)
{
    m_providerInputs.query = query;
    m_providerInputs.isLoading = loading;
    m_providerInputs.hasProviderResponse = !loading;
    m_providerInputs.itemCount = hits;
    m_providerInputs.failures.clear();
    auto *results = static_cast<QStandardItemModel *>(m_providerResults.get());
    auto *failed = static_cast<QStandardItemModel *>(m_providerFailures.get());
    results->clear();
    failed->clear();
    for (int i = 0; i < hits; ++i) {
        auto *item = new QStandardItem;
        item->setData(u"r%1"_s.arg(i), Qt::UserRole + 1);
        item->setData(u"Provider Sender %1"_s.arg(i), Qt::UserRole + 2);
        // The query is inserted last, so a "%1" typed in it stays as typed.
        item->setData(u"Result %1 for %2"_s.arg(i).arg(query), Qt::UserRole + 3);
        item->setData(u"A preview of the matching message."_s, Qt::UserRole + 4);
        item->setData(u"Mar 3, 2026"_s, Qt::UserRole + 5);
        item->setData(u"ada@example.com \u2022 Gmail"_s, Qt::UserRole + 6);
        item->setData(false, Qt::UserRole + 7);
        results->appendRow(item);
    }
    for (int i = 0; i < failures.size(); ++i) {
        m_providerInputs.failures.append({u"account%1@example.com"_s.arg(i + 1), failures[i]});
        auto *item = new QStandardItem;
        item->setData(u"f%1"_s.arg(i), Qt::UserRole + 1);
        item->setData(u"account%1@example.com"_s.arg(i + 1), Qt::UserRole + 2);
        item->setData(failures[i], Qt::UserRole + 3);
        failed->appendRow(item);
    }
    Q_EMIT providerSearchChanged();
}

// Unlike focusThread(), leaves no trace in the logged calls and does not touch the selection.
void FakeAllMailModel::focus(const QString &id)
{
    setFocused(id);
}

// Looks through `m_all`, so archived and filtered threads are found too. An unknown id counts as
// read.
bool FakeAllMailModel::isUnread(const QString &id) const
{
    for (const auto &t : m_all)
        if (t.id == id)
            return t.isUnread;
    return false;
}

// The search text and `hasRows` given here have no effect, since emptyStateInputs() replaces both
// with the current state on each read.
void FakeAllMailModel::setEmptyInputs(const ThreadListEmptyInputs &inputs)
{
    m_emptyInputs = inputs;
    Q_EMIT listStateChanged();
}

// Leaves the rows of results and failures alone, so a test can pair any inputs with them.
// setProviderSearch() changes both.
void FakeAllMailModel::setProviderInputs(const EmailProviderSearchPanelInputs &inputs)
{
    m_providerInputs = inputs;
    Q_EMIT providerSearchChanged();
}

QAbstractItemModel *FakeAllMailModel::threadRows() const
{
    return m_rows.get();
}

QStringList FakeAllMailModel::renderedThreadIDs() const
{
    QStringList ids;
    for (const auto &t : m_rows->threads())
        ids << t.id;
    return ids;
}

// Answers in list order, whatever the order of the set, and leaves out ids that are archived or
// filtered away.
ChunkedList<EmailThreadProjection> FakeAllMailModel::threadsInList(const QSet<QString> &ids) const
{
    ChunkedList<EmailThreadProjection> found;
    for (const auto &t : m_rows->threads())
        if (ids.contains(t.id))
            found << t;
    return found;
}

// The selection wins over the focus, even when the filter hides all of it: the result is then
// empty, not the focused thread.
ChunkedList<EmailThreadProjection> FakeAllMailModel::selectedThreads() const
{
    if (!m_selected.isEmpty())
        return threadsInList(m_selected);
    return m_focused.isEmpty() ? ChunkedList<EmailThreadProjection>() : threadsInList({m_focused});
}

// True for the first 350 milliseconds after a selectAdjacentThread() that had rows to move in, or
// while forced. It is worked out when asked, and no signal tells when the time has run out.
bool FakeAllMailModel::isRapidThreadNavigation() const
{
    return m_forceRapid || (m_lastAdjacentMove.isValid() && m_lastAdjacentMove.elapsed() < 350);
}

ThreadListEmptyInputs FakeAllMailModel::emptyStateInputs() const
{
    ThreadListEmptyInputs inputs = m_emptyInputs;
    inputs.searchText = m_searchText;
    inputs.hasRows = m_rows->rowCount() > 0;
    return inputs;
}

EmailProviderSearchPanelInputs FakeAllMailModel::providerSearchInputs() const
{
    EmailProviderSearchPanelInputs inputs = m_providerInputs;
    inputs.searchText = m_searchText;
    return inputs;
}

QAbstractItemModel *FakeAllMailModel::providerResults() const
{
    return m_providerResults.get();
}

QAbstractItemModel *FakeAllMailModel::providerFailures() const
{
    return m_providerFailures.get();
}

// Empty for a mailbox other than these three.
QString FakeAllMailModel::inboxScopeTitle() const
{
    static const QHash<QString, QString> names = {
        {u"combinedInbox"_s, u"Inbox"_s}, {u"all"_s, u"Everything"_s}, {u"trash"_s, u"Trash"_s}};
    return names.value(m_mailbox);
}

QStringList FakeAllMailModel::connectedAccountIDs() const
{
    return m_emptyInputs.hasConnections ? QStringList{u"acct-1"_s} : QStringList{};
}

QString FakeAllMailModel::accountMenuTitle(const QString &accountID) const
{
    return accountID == u"acct-1" ? u"Gmail - ada@example.com (4)"_s : accountID;
}

// An empty filter stands for every account, which is what showAllAccounts() relies on.
bool FakeAllMailModel::isAccountInInboxScope(const QString &accountID) const
{
    return m_accountFilter.isEmpty() || m_accountFilter.contains(accountID);
}

// Does not filter: the rows stay until applyDerivation() next runs, normally through
// scheduleAllMailDerivation(). Until then emptyStateInputs() pairs the new text with the old rows.
void FakeAllMailModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

void FakeAllMailModel::setAllMailSearchIsFocused(bool focused)
{
    if (m_searchFocused == focused)
        return;
    m_searchFocused = focused;
    Q_EMIT allMailSearchIsFocusedChanged();
}

// Logged and signalled even when the value is the one already held, unlike the setters above.
void FakeAllMailModel::setAllMailSearchFocusHandledRequest(int value)
{
    record(u"setAllMailSearchFocusHandledRequest(%1)"_s.arg(value));
    m_searchHandled = value;
    Q_EMIT focusRequestsChanged();
}

void FakeAllMailModel::setAllMailCommandFocusHandledRequest(int value)
{
    record(u"setAllMailCommandFocusHandledRequest(%1)"_s.arg(value));
    m_commandHandled = value;
    Q_EMIT focusRequestsChanged();
}

// Logged before the comparison, so a repeated call shows in the log though it sends no signal. The
// ids are sorted because a set has no fixed order, and they sort as text: t2 and t10 are logged as
// "t10 t2".
void FakeAllMailModel::setSelectedThreadIDs(const QSet<QString> &ids)
{
    QStringList sorted(ids.begin(), ids.end());
    sorted.sort();
    record(u"setSelectedThreadIDs(%1)"_s.arg(sorted.join(u' ')));
    if (m_selected == ids)
        return;
    m_selected = ids;
    Q_EMIT selectedThreadIDsChanged();
}

// Archive and trash hide the threads and can be undone. The read and flag actions change the
// stored threads in place and leave nothing to undo. Any other action is logged and changes no
// field.
void FakeAllMailModel::perform(MailMessageAction action, const EmailVisibleThreadActionContext &context)
{
    record(u"perform(%1,%2,%3)"_s.arg(toRaw(action),
                                      context.focusPreference == ThreadActionFocusPreference::automatic ? u"automatic"_s
                                                                                                        : u"previous"_s,
                                      joinedIds(context.selectedThreads)));
    if (action == MailMessageAction::archive || action == MailMessageAction::trash) {
        // Read before the rows go, since the next focus is chosen by the targets' neighbours.
        const QStringList rendered = renderedThreadIDs();
        QSet<QString> ids;
        for (const auto &t : context.selectedThreads)
            ids.insert(t.id);
        // The focus goes to the row after the last target, or before the first with "previous".
        qsizetype first = rendered.size(), last = -1;
        // With rows t0 to t4 and targets t1 and t3, `first` is 1 and `last` is 3, so the focus
        // goes to t4, or to t0 with "previous". If the preferred side has no row the other is
        // tried: removing t3 and t4 focuses t2. When no row remains, `next` stays empty and the
        // focus is cleared.
        for (qsizetype i = 0; i < rendered.size(); ++i)
            if (ids.contains(rendered[i])) {
                first = std::min(first, i);
                last = std::max(last, i);
            }
        QString next;
        if (context.focusPreference == ThreadActionFocusPreference::previous && first > 0)
            next = rendered[first - 1];
        else if (last + 1 < rendered.size())
            next = rendered[last + 1];
        else if (first > 0)
            next = rendered[first - 1];
        // The ids are remembered as well as removed from the rows, or the next applyDerivation()
        // would bring the threads back from `m_all`.
        m_archived.unite(ids);
        m_undo.append(context.selectedThreads);
        m_rows->remove(ids);
        Q_EMIT rowsChanged();
        m_selected.clear();
        Q_EMIT selectedThreadIDsChanged();
        setFocused(next);
        const QString verb = action == MailMessageAction::archive ? u"Archived"_s : u"Moved to Trash:"_s;
        postToast(u"%1 %2 thread(s)."_s.arg(verb).arg(ids.size()), u"Undo %1"_s.arg(toRaw(action)));
        return;
    }
    // Works on a copy and writes it to both places: `m_rows` for what is shown now, `m_all` so
    // that the change survives the next applyDerivation().
    for (auto t : context.selectedThreads) {
        if (action == MailMessageAction::markRead || action == MailMessageAction::markUnread)
            t.isUnread = action == MailMessageAction::markUnread;
        if (action == MailMessageAction::flag || action == MailMessageAction::unflag)
            t.isFlagged = action == MailMessageAction::flag;
        for (auto &stored : m_all)
            if (stored.id == t.id)
                stored = t;
        m_rows->update(t);
    }
    Q_EMIT rowsChanged();
}

void FakeAllMailModel::toggleFocusedThreadSelection()
{
    record(u"toggleFocusedThreadSelection"_s);
    if (m_focused.isEmpty())
        return;
    // remove() tells whether the id was in the set, so one look-up decides between taking it out
    // and putting it in.
    if (!m_selected.remove(m_focused))
        m_selected.insert(m_focused);
    Q_EMIT selectedThreadIDsChanged();
}

void FakeAllMailModel::composeNewMessage()
{
    record(u"composeNewMessage"_s);
}

void FakeAllMailModel::compose(EmailCompositionKind kind, const EmailThreadProjection &thread)
{
    record(u"compose(%1,%2)"_s.arg(toRaw(kind), thread.id));
}

void FakeAllMailModel::requestSearchFocus()
{
    record(u"requestSearchFocus"_s);
    ++m_searchRequest;
    Q_EMIT focusRequestsChanged();
}

// Not logged, unlike requestSearchFocus(); it shows only in the counter and the signal.
void FakeAllMailModel::requestCommandFocus()
{
    ++m_commandRequest;
    Q_EMIT focusRequestsChanged();
}

// Moves by `direction` rows within `ids` and stops at the ends: from the last row, +1 stays there.
// A focus that is not in the list counts as the first row, so +1 then lands on the second. An
// empty list is logged and nothing else happens.
void FakeAllMailModel::selectAdjacentThread(const QStringList &ids, int direction, bool extendingSelection)
{
    record(u"selectAdjacentThread(%1,%2)"_s.arg(direction > 0 ? u"+"_s + QString::number(direction)
                                                              : QString::number(direction),
                                                extendingSelection ? u"true"_s : u"false"_s));
    const QStringList visible = ids;
    if (visible.isEmpty())
        return;
    const qsizetype position = std::max<qsizetype>(0, visible.indexOf(m_focused));
    const qsizetype target = std::clamp<qsizetype>(position + direction, 0, visible.size() - 1);
    // Started before the focus changes, so whoever reacts to that signal already finds
    // isRapidThreadNavigation() true.
    m_lastAdjacentMove.start();
    setFocused(visible[target]);
    // Extending adds just the row landed on: a move by 5 does not select the rows passed over.
    // Otherwise that row replaces the selection.
    QSet<QString> selected = extendingSelection ? m_selected : QSet<QString>();
    selected.insert(visible[target]);
    if (selected != m_selected) {
        m_selected = selected;
        Q_EMIT selectedThreadIDsChanged();
    }
}

// With five ids and the focus on the fourth, selects the last two. When the focus is not among
// them, all are selected. Earlier selections are replaced, not extended.
void FakeAllMailModel::selectAllFromFocused(const QStringList &renderedThreadIDs)
{
    record(u"selectAllFromFocused(%1)"_s.arg(renderedThreadIDs.size()));
    const qsizetype from = std::max<qsizetype>(0, renderedThreadIDs.indexOf(m_focused));
    m_selected = QSet<QString>(renderedThreadIDs.begin() + from, renderedThreadIDs.end());
    Q_EMIT selectedThreadIDsChanged();
}

void FakeAllMailModel::selectAllVisible(const QStringList &renderedThreadIDs)
{
    record(u"selectAllVisible(%1)"_s.arg(renderedThreadIDs.size()));
    m_selected = QSet<QString>(renderedThreadIDs.begin(), renderedThreadIDs.end());
    Q_EMIT selectedThreadIDsChanged();
}

void FakeAllMailModel::updateFocusFromSelection()
{
    record(u"updateFocusFromSelection"_s);
}

// Takes back the newest archive or trash, one per call. The threads return to their old places
// because `m_all` never lost them, but a search text can still hide them. Focus and selection stay
// as they are, and the toast offers no further undo.
void FakeAllMailModel::undoLastAction()
{
    record(u"undoLastAction"_s);
    if (m_undo.isEmpty())
        return;
    const ChunkedList<EmailThreadProjection> restored = m_undo.takeLast();
    for (const auto &t : restored)
        m_archived.remove(t.id);
    applyDerivation();
    postToast(u"Restored %1 thread(s)."_s.arg(restored.size()));
}

// Without `selecting` the selection is left as it was. The focus changes first, so a listener to
// its signal still sees the old selection.
void FakeAllMailModel::focusThread(const QString &id, bool selecting)
{
    record(u"focusThread(%1,%2)"_s.arg(id, selecting ? u"true"_s : u"false"_s));
    setFocused(id);
    if (selecting && m_selected != QSet<QString>{id}) {
        m_selected = {id};
        Q_EMIT selectedThreadIDsChanged();
    }
}

// Filters at once whatever the delay, which is only logged, so a test sees the new rows without
// waiting.
void FakeAllMailModel::scheduleAllMailDerivation(int debounceMilliseconds)
{
    record(u"scheduleAllMailDerivation(%1)"_s.arg(debounceMilliseconds));
    applyDerivation();
}

// Only logged: results appear when the test calls setProviderSearch().
void FakeAllMailModel::refreshProviderSearch(int debounceMilliseconds)
{
    record(u"refreshProviderSearch(%1)"_s.arg(debounceMilliseconds));
}

void FakeAllMailModel::scheduleMailboxContentPreload(int debounceMilliseconds)
{
    record(u"scheduleMailboxContentPreload(%1)"_s.arg(debounceMilliseconds));
}

void FakeAllMailModel::preloadCurrentMailboxContent()
{
    record(u"preloadCurrentMailboxContent"_s);
}

void FakeAllMailModel::refreshMailCommands()
{
    record(u"refreshMailCommands"_s);
}

void FakeAllMailModel::openSettings()
{
    record(u"openSettings"_s);
}

// Drops the thread selection and focus, so a result and a thread are not chosen together. As it
// goes through setSelectedThreadIDs(), the log gains a second entry, "setSelectedThreadIDs()".
void FakeAllMailModel::selectProviderSearchResult(const QString &resultID)
{
    record(u"selectProviderSearchResult(%1)"_s.arg(resultID));
    m_providerInputs.selectedResultID = resultID;
    Q_EMIT providerSearchChanged();
    setSelectedThreadIDs({});
    setFocused({});
}

void FakeAllMailModel::loadMoreProviderSearchResults()
{
    record(u"loadMoreProviderSearchResults"_s);
}

void FakeAllMailModel::showAllAccounts()
{
    record(u"showAllAccounts"_s);
    m_accountFilter.clear();
    Q_EMIT accountScopeChanged();
    Q_EMIT scopeChanged();
}

// Only logged; the account filter stays as it is.
void FakeAllMailModel::toggleInboxAccountScope(const QString &accountID)
{
    record(u"toggleInboxAccountScope(%1)"_s.arg(accountID));
}

// Changes the mailbox and the title that follows from it, not the rows: threads are not filtered
// by mailbox here.
void FakeAllMailModel::selectMailbox(const QString &mailbox)
{
    record(u"selectMailbox(%1)"_s.arg(mailbox));
    if (m_mailbox == mailbox)
        return;
    m_mailbox = mailbox;
    Q_EMIT mailboxScopeChanged();
    Q_EMIT scopeChanged();
}

void FakeAllMailModel::autoMarkReadOnDisplay(const QString &threadID)
{
    record(u"autoMarkReadOnDisplay(%1)"_s.arg(threadID));
}

// Callers log before their own early returns, so a call that changed nothing is still listed, in
// the order made.
void FakeAllMailModel::record(const QString &call)
{
    m_calls << call;
    Q_EMIT callsChanged();
}

// The new id makes two toasts with the same message differ. The map is replaced whole, so an
// earlier undo label does not linger.
void FakeAllMailModel::postToast(const QString &message, const QString &undoLabel)
{
    m_toast = {{u"id"_s, QUuid::createUuid().toString()}, {u"message"_s, message}};
    if (!undoLabel.isEmpty())
        m_toast.insert(u"undoLabel"_s, undoLabel);
    Q_EMIT statusToastEventChanged();
}

// Signals only a real change and leaves the selection to the callers.
void FakeAllMailModel::setFocused(const QString &id)
{
    if (m_focused == id)
        return;
    m_focused = id;
    Q_EMIT focusedThreadChanged();
}

} // namespace halvic::test

#include "app-core/theme/HalvicThemeManager.h"
#include "foundation/NotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

namespace halvic::test {

// Collects the name of each command posted to the default notification centre while this object
// lives, whoever posted it.
AllMailQmlFixtures::AllMailQmlFixtures(QObject *parent)
    : QObject(parent)
{
    NotificationCenter::defaultCenter().observe(u"HalvicEmailCommand"_s, this, [this](const Notification &n) {
        m_commands << n.userInfo.value(u"command"_s).toString();
        Q_EMIT postedCommandsChanged();
    });
}

// Each call makes a separate model without a parent. The JavaScript engine may delete it once QML
// no longer refers to it, so a test keeps it in a property while views use it.
QObject *AllMailQmlFixtures::model(int count)
{
    auto *fake = new FakeAllMailModel(count);
    QQmlEngine::setObjectOwnership(fake, QQmlEngine::JavaScriptOwnership);
    return fake;
}

// Saves the item's whole window, not just the item. False when the object is not an item or is in
// no window.
bool AllMailQmlFixtures::saveScreenshot(QObject *item, const QString &name)
{
    auto *quickItem = qobject_cast<QQuickItem *>(item);
    if (!quickItem || !quickItem->window())
        return false;
    return saveArtifact(quickItem->window()->grabWindow(), name);
}

// The theme manager is shared, so the choice lasts beyond the test that made it until another is
// selected.
void AllMailQmlFixtures::selectTheme(const QString &theme)
{
    HalvicThemeManager::shared().selectById(theme);
}

// Call it before loading QML that imports the module. The engine is the object's parent and
// deletes it.
void AllMailQmlFixtures::registerIn(QQmlEngine *engine)
{
    qmlRegisterSingletonInstance("Halvic.TestFixtures", 1, 0, "AllMailFixtures", new AllMailQmlFixtures(engine));
}

} // namespace halvic::test
