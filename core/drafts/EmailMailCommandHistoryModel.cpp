/*
 * Presents the operations journal as rows of ready-made card texts and button flags. The model
 * keeps its own copy of the entries and swaps it only in entriesChanged, so the row count a view
 * has seen holds until the model announces a change. data() works out its answers from that copy
 * on each read and stores none of them, except that the busy flag is looked up live in the
 * commands view model.
 */
#include "EmailMailCommandHistoryModel.h"

#include "EmailMailCommandRowText.h"
#include "EmailMailCommandsViewModel.h"

#include <QtCore/QLocale>

namespace halvic {

namespace {

QString createdText(const EmailMailCommandEntry &entry)
{
    return QLocale().toString(entry.createdAt.toDateTime().toLocalTime(), QLocale::ShortFormat);
}

// Either sign of acceptance is enough. The result both shows the accepted note and withholds
// opening the draft, so a change here moves both.
bool isAcceptedSend(const EmailMailCommandEntry &entry)
{
    return (entry.send && entry.send->status == u"accepted") || entry.acceptedSendReceipt;
}

QString evidenceReason(const EmailMailCommandEntry &entry)
{
    // Each test guards the dereference in the next one, so their order matters.
    if (!entry.draft || !entry.send || !entry.send->reconciliation || !entry.send->reconciliation->evidence.reason)
        return QString();
    return readableReason(*entry.send->reconciliation->evidence.reason);
}

QString discardNote(const EmailMailCommandEntry &entry)
{
    // The entry's own intent wins: with both kinds of discard present, just the intent's outcome
    // message is shown.
    if (entry.discardIntent)
        return entry.discardOutcomeMessage();
    if (entry.send && entry.send->discardRequestedBy)
        return QStringLiteral("Draft discard was requested for this rejected send. The deletion receipt records its "
                              "outcome; local edits remain preserved.");
    return QString();
}

} // namespace

EmailMailCommandHistoryModel::EmailMailCommandHistoryModel(EmailMailCommandsViewModel *commands, QObject *parent)
    : QAbstractListModel(parent)
    , m_commands(commands)
    , m_entries(commands->entries())
{
    connect(commands, &EmailMailCommandsViewModel::entriesChanged, this, &EmailMailCommandHistoryModel::entriesChanged);
    connect(commands, &EmailMailCommandsViewModel::busyIdsChanged, this, &EmailMailCommandHistoryModel::busyIdsChanged);
}

int EmailMailCommandHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

// The pointer reaches into m_entries and must not be kept past the next entriesChanged, which
// replaces that list. A row outside the list gives null, which callers have to test.
const EmailMailCommandEntry *EmailMailCommandHistoryModel::entryAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? &m_entries.at(row) : nullptr;
}

QVariant EmailMailCommandHistoryModel::data(const QModelIndex &index, int role) const
{
    const EmailMailCommandEntry *entry = index.isValid() ? entryAt(index.row()) : nullptr;
    if (!entry)
        return {};
    const EmailMailCommandEntry &e = *entry;
    switch (role) {
    case EntryIdRole: return e.id;
    case TitleRole: return operationTitle(e);
    case StatusTextRole: return operationStatusText(e);
    case CreatedTextRole: return createdText(e);
    case DraftSubjectRole: return e.draft ? e.draft->subject : QString();
    case SendingAccountTextRole: return e.draft ? QStringLiteral("Sending account: ") + e.draft->accountId : QString();
    case AcceptedNoteRole:
        return e.draft && isAcceptedSend(e)
            ? QStringLiteral("Accepted by email provider. Recipient delivery is not confirmed.")
            : QString();
    case EvidenceReasonRole: return evidenceReason(e);
    case MessageSubjectsRole: {
        QStringList subjects;
        for (const EmailMessageProjection &m : e.messages)
            subjects.append(m.subject.isEmpty() ? QStringLiteral("Source message") : m.subject.toString());
        return subjects;
    }
    case MessageDetailsRole: {
        QStringList details;
        for (const EmailMessageProjection &m : e.messages)
            details.append(m.accountId + QStringLiteral(" · ") + messageStatusText(m.id, e));
        return details;
    }
    case RelatedNoteRole:
        return e.relatedSend ? QStringLiteral("Another send attempt was recorded (") + e.relatedSend->status
                + QStringLiteral("). This result does not confirm the content of your saved draft.")
                             : QString();
    case DiscardNoteRole: return discardNote(e);
    case ReconciliationNoteRole:
        return e.reconciliationRequestedAt
            ? QStringLiteral("Sent evidence lookup requested. Halvic checks its status without sending again.")
            : QString();
    // An error recorded on the entry itself wins over the send's failure message, which is used
    // just for the failed and rejected statuses. An uncertain send with a failure message but no
    // entry error shows no text here.
    case ErrorTextRole:
        // A send the cloud turned down says why, in the cloud's words.
        if (!e.error && e.send && e.send->failure && e.send->failure->message
            && (e.send->status == u"failed" || e.send->status == u"rejected"))
            return *e.send->failure->message;
        return e.error.value_or(QString());
    case UndoNoteRole:
        return e.action == u"archive" && e.undoAvailability && e.undoAvailability->reason
            ? undoNoteText(*e.undoAvailability->reason)
            : QString();
    case CanUndoRole: {
        if (e.action != u"archive" || !e.undoAvailability || !e.undoAvailability->isCurrent(Date::now()))
            return false;
        // An archive offers undo until some entry refers back to it: when entry B names archive A
        // as its originalArchiveOperationId, the button of A goes away, whatever became of B.
        return std::none_of(m_entries.cbegin(), m_entries.cend(), [&](const EmailMailCommandEntry &other) {
            return other.originalArchiveOperationId == e.id;
        });
    }
    case CanReconcileRole: return e.action == u"send" && e.send && e.send->status == u"uncertain";
    // A send the provider did not accept: its draft is where it is checked, edited or sent again.
    case CanOpenDraftRole: return e.action == u"send" && e.draft && !isAcceptedSend(e) && !e.discardIntent;
    // m_commands is a QPointer and turns null when the commands view model is destroyed; the rows
    // stay readable from the copy, with busy false.
    case BusyRole: return m_commands && m_commands->busyIds().contains(e.id);
    }
    return {};
}

QHash<int, QByteArray> EmailMailCommandHistoryModel::roleNames() const
{
    // QML delegates bind to these strings, so renaming one breaks the cards without a C++ compile
    // error, and a role left out cannot be reached by name.
    return {
        {EntryIdRole, "entryId"},
        {TitleRole, "title"},
        {StatusTextRole, "statusText"},
        {CreatedTextRole, "createdText"},
        {DraftSubjectRole, "draftSubject"},
        {SendingAccountTextRole, "sendingAccountText"},
        {AcceptedNoteRole, "acceptedNote"},
        {EvidenceReasonRole, "evidenceReason"},
        {MessageSubjectsRole, "messageSubjects"},
        {MessageDetailsRole, "messageDetails"},
        {RelatedNoteRole, "relatedNote"},
        {DiscardNoteRole, "discardNote"},
        {ReconciliationNoteRole, "reconciliationNote"},
        {ErrorTextRole, "errorText"},
        {UndoNoteRole, "undoNote"},
        {CanUndoRole, "canUndo"},
        {CanReconcileRole, "canReconcile"},
        {CanOpenDraftRole, "canOpenDraft"},
        {BusyRole, "busy"},
    };
}

void EmailMailCommandHistoryModel::entriesChanged()
{
    if (!m_commands)
        return;
    const QList<EmailMailCommandEntry> &next = m_commands->entries();
    // The size test must come first: std::equal with three iterators reads as many elements of
    // m_entries as next has. Order counts as well, so ids a, b turning into b, a take the reset
    // path.
    const bool sameIds = next.size() == m_entries.size()
        && std::equal(next.cbegin(), next.cend(), m_entries.cbegin(),
                      [](const auto &a, const auto &b) { return a.id == b.id; });
    if (sameIds) {
        // Only contents changed: every card may change, since the undo button of one entry
        // depends on the others.
        m_entries = next;
        if (!m_entries.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1));
        return;
    }
    // The swap has to sit between the two reset calls, or a view could ask for rows by the old
    // count.
    beginResetModel();
    m_entries = next;
    endResetModel();
}

void EmailMailCommandHistoryModel::busyIdsChanged()
{
    // The handler is not told which ids changed, so it marks each row, but names BusyRole alone so
    // that views need not read the other texts again.
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1), {BusyRole});
}

} // namespace halvic
