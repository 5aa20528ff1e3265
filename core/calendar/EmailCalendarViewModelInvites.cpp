/*
 * Finds invitations in mail and attachments and lets the user add or dismiss them. Mail snapshots
 * and imported attachments are kept as members, and schedulePendingInviteRefresh copies them,
 * parses in the background and publishes the result merged with the stored decisions. A change to
 * those inputs or decisions therefore has to be made before the refresh is scheduled. Newer
 * refreshes replace older ones through a revision number and a cancel flag, and resetMailState
 * also raises a generation that makes running attachment imports drop their result.
 */
#include "EmailCalendarViewModel.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include "concurrency/ParallelChunks.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace halvic {

int EmailCalendarViewModel::pendingInviteCount() const
{
    return int(std::count_if(m_pendingInvites.begin(), m_pendingInvites.end(),
                             [](const EmailCalendarPendingInvite &invite) { return isVisiblePending(invite.status); }));
}

void EmailCalendarViewModel::setPendingInvites(const QList<EmailCalendarPendingInvite> &invites)
{
    // An equal list raises no revision and emits no signal, so a refresh that finds nothing new
    // causes no work in whoever listens.
    if (m_pendingInvites == invites)
        return;
    m_pendingInvites = invites;
    ++m_listsRevision;
    Q_EMIT pendingInvitesChanged();
}

// Looks the id up in the current list at each call, so an invite that a refresh has dropped gives
// no result even while its id is still selected.
std::optional<EmailCalendarPendingInvite> EmailCalendarViewModel::selectedInvite() const
{
    if (!m_selectedInviteID)
        return std::nullopt;
    for (const EmailCalendarPendingInvite &invite : m_pendingInvites) {
        if (invite.id == *m_selectedInviteID)
            return invite;
    }
    return std::nullopt;
}

void EmailCalendarViewModel::updateMailSnapshot(const EmailWorkspaceSnapshot &snapshot,
                                                const QHash<QString, EmailMessageContent> &messageContents)
{
    m_snapshot = snapshot;
    m_messageContents = messageContents;
    // Each hand-over cancels the refresh before it and starts the delay again, so a burst of
    // snapshots ends in one parse of the latest.
    schedulePendingInviteRefresh(mailHandOverDelay);
}

// Takes its whole input as arguments and touches no member, which is what lets it run away from
// the view model's thread.
QList<EmailCalendarPendingInvite>
EmailCalendarViewModel::collectInvites(const EmailCalendarInviteParser &parser, const EmailWorkspaceSnapshot &snapshot,
                                       const QHash<QString, EmailMessageContent> &contents,
                                       const QHash<QString, EmailCalendarPendingInvite> &attachmentInvites)
{
    // Nearly all mail holds no event: one quick look at each body keeps the few worth parsing.
    // Both passes are spread over the thread pool (the calling thread takes part, so a busy pool
    // only slows them); every message keeps its own slot, so the order stays the snapshot's.
    const ChunkedList<EmailMessageProjection> &messages = snapshot.messages;
    // The pointers lead into contents, which must stay unchanged until the parse below is done. A
    // null slot means that the message has no body here or failed the quick look.
    std::vector<const EmailMessageContent *> candidates(size_t(messages.size()), nullptr);
    constexpr qsizetype looksPerChunk = 256;
    // Rounds up so that a partly filled last chunk is still looked at: 600 messages give (600 +
    // 255) / 256 = 3 chunks, the last covering 512 to 599.
    runChunksInParallel((messages.size() + looksPerChunk - 1) / looksPerChunk, [&](qsizetype chunk) {
        const qsizetype end = std::min(messages.size(), (chunk + 1) * looksPerChunk);
        for (qsizetype i = chunk * looksPerChunk; i < end; ++i) {
            const auto content = contents.constFind(messages[i].id);
            if (content != contents.cend() && EmailCalendarInviteParser::mayHoldInvitation(*content))
                candidates[size_t(i)] = &*content;
        }
    });
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (candidates[size_t(i)])
            kept.push_back(i);
    }
    QList<EmailCalendarPendingInvite> found;
    if (!kept.empty()) {
        // A message's thread is the last one that lists it, up to the thread that accounts for
        // every kept message; without one, the provider's thread.
        QHash<QString, const EmailThreadProjection *> threadOf;
        // The null entries mark which ids matter, so the walk over the threads can skip other
        // messages with one lookup.
        for (const qsizetype index : kept)
            threadOf.insert(messages[index].id, nullptr);
        qsizetype placed = 0;
        for (const EmailThreadProjection &thread : snapshot.threads) {
            for (const QString &id : thread.messageIDs) {
                const auto entry = threadOf.find(id);
                if (entry == threadOf.end())
                    continue;
                // Counts an id only when it gets its first thread; a later thread replaces the
                // pointer without counting again. The total is compared with the hash's size and
                // not with kept, because repeated ids share one hash entry.
                placed += *entry ? 0 : 1;
                *entry = &thread;
            }
            if (placed == threadOf.size())
                break;
        }
        // Each task writes its own slot and the slots are joined afterwards, so no lock is needed
        // and the order does not depend on which task ends first.
        std::vector<QList<EmailCalendarPendingInvite>> parsed(kept.size());
        runChunksInParallel(qsizetype(kept.size()), [&](qsizetype slot) {
            const EmailMessageProjection &message = messages[kept[size_t(slot)]];
            const EmailThreadProjection *thread = threadOf.value(message.id);
            parsed[size_t(slot)] = parser.invitations(*candidates[size_t(kept[size_t(slot)])], message,
                                                      thread ? thread->id : message.providerThreadId);
        });
        for (QList<EmailCalendarPendingInvite> &invites : parsed)
            found.append(std::move(invites));
    }
    // Attachment invitations are kept apart from the mail and have to be added at each collection,
    // or a refresh would lose them.
    for (const EmailCalendarPendingInvite &invite : attachmentInvites)
        found.append(invite);
    return found;
}

void EmailCalendarViewModel::schedulePendingInviteRefresh(std::chrono::nanoseconds delay)
{
    // The revision lets publish recognise a result that a newer refresh has overtaken. The flag
    // also stops a delayed parse before it begins; a collection already running is not
    // interrupted, and its result is dropped.
    const quint64 revision = ++m_pendingInviteRefreshRevision;
    if (m_pendingInviteRefreshCancelled)
        *m_pendingInviteRefreshCancelled = true;
    auto cancelled = std::make_shared<bool>(false);
    m_pendingInviteRefreshCancelled = cancelled;

    // The inputs are copied now, so the background work sees one consistent state while the
    // members go on changing.
    auto collect = [parser = m_inviteParser, snapshot = m_snapshot, contents = m_messageContents,
                    imports = m_attachmentInvites] { return collectInvites(parser, snapshot, contents, imports); };
    const QPointer<EmailCalendarViewModel> self(this);
    auto publish = [self, cancelled, revision](QList<EmailCalendarPendingInvite> result) {
        if (*cancelled || !self || self->m_pendingInviteRefreshRevision != revision)
            return;
        qCDebug(lcCalendar) << "invitation refresh" << revision << "found" << result.size();
        self->setPendingInvites(self->m_inviteStateStore->merge(result));
    };
    auto parse = [self, cancelled, collect = std::move(collect), publish = std::move(publish)]() mutable {
        if (*cancelled || !self)
            return;
        self->m_scheduler->inBackground(self, std::move(collect), std::move(publish));
    };
    // Without a delay the background job is handed over within this call; the collection itself
    // still goes through inBackground.
    if (delay.count() > 0)
        m_scheduler->after(delay, this, std::move(parse));
    else
        parse();
}

void EmailCalendarViewModel::resetMailState()
{
    qCInfo(lcCalendar, "mail state reset: invitations and their stored decisions forgotten");
    // Both counters are needed: the revision rises with each refresh, so it cannot tell an
    // attachment import whether the mail state was reset. The generation rises here and stays put
    // during ordinary refreshes.
    ++m_pendingInviteRefreshRevision;
    ++m_mailStateGeneration;
    if (m_pendingInviteRefreshCancelled) {
        *m_pendingInviteRefreshCancelled = true;
        m_pendingInviteRefreshCancelled.reset();
    }
    m_snapshot = EmailWorkspaceSnapshot();
    m_snapshot.schemaVersion = 3;
    m_snapshot.updatedAt = Date::now();
    m_messageContents.clear();
    m_attachmentInvites.clear();
    // No refresh is scheduled by a reset, so the visible list has to be emptied here.
    setPendingInvites({});
    setSelectedInviteID(std::nullopt);
    m_inviteStateStore->reset();
}

void EmailCalendarViewModel::ingestAttachmentInvite(const QByteArray &data, const EmailAttachmentProjection &attachment,
                                                    const EmailMessageProjection &message,
                                                    const std::optional<EmailThreadProjection> &thread)
{
    // Checked before the bytes are copied into the background job; data of exactly the maximum
    // size still passes.
    if (data.size() > maximumAttachmentBytes) {
        fail(Operation::importInvite, attachmentTooLargeText, u"Calendar invite import failed."_s);
        return;
    }
    const QString threadID = thread ? thread->id : message.providerThreadId;
    // A text can take a while to read: the parse runs off the GUI thread, and its result (or the
    // reason it gave none) is taken in on it.
    auto failure = std::make_shared<QString>();
    // The failure text is shared by both lambdas: parse writes it before returning, and take reads
    // it afterwards.
    auto parse = [parser = m_inviteParser, data, message, threadID, attachmentId = attachment.providerAttachmentId,
                  failure]() -> QList<EmailCalendarPendingInvite> {
        try {
            // One invitation becomes a list of one, which leaves the empty list free to mean
            // failure.
            return {parser.invitation(data, message, threadID, attachmentId)};
        } catch (const std::exception &error) {
            *failure = emailDisplayMessage(error);
            return {};
        }
    };
    const QPointer<EmailCalendarViewModel> self(this);
    const quint64 generation = m_mailStateGeneration;
    auto take = [self, failure, fileName = attachment.fileName, generation](QList<EmailCalendarPendingInvite> found) {
        // A reset of the mail state since forgets what was being read.
        if (!self || self->m_mailStateGeneration != generation)
            return;
        if (found.isEmpty()) {
            self->fail(Operation::importInvite, *failure, u"Calendar invite import failed."_s);
            return;
        }
        const EmailCalendarPendingInvite &invite = found.first();
        // Stored before the refresh is scheduled, because scheduling copies this hash. An import
        // with the same invite id replaces the earlier one.
        self->m_attachmentInvites.insert(invite.id, invite);
        self->schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
        self->succeed(Operation::importInvite);
        self->setStatusMessage(u"Found "_s + invite.title + u" in "_s + fileName + u'.');
    };
    m_scheduler->inBackground(this, std::move(parse), std::move(take));
}

void EmailCalendarViewModel::addInvite(const EmailCalendarPendingInvite &invite,
                                       const std::optional<QString> &calendarID)
{
    if (!startWrite(Operation::addInvite))
        return;
    const auto done = qScopeGuard([this] { endWrite(Operation::addInvite); });
    // The search follows writableCalendarForNewEvent except at its end: with no writable calendar
    // the add fails instead of falling back to the first one listed.
    std::optional<QString> target = calendarID;
    if (!target) {
        for (const EmailCalendarSource &calendar : std::as_const(m_calendars)) {
            if (m_selectedCalendarIDs.contains(calendar.id) && calendar.isWritable) {
                target = calendar.id;
                break;
            }
        }
    }
    if (!target)
        target = m_eventKitClient->defaultWritableCalendarID();
    if (!target) {
        for (const EmailCalendarSource &calendar : std::as_const(m_calendars)) {
            if (calendar.isWritable) {
                target = calendar.id;
                break;
            }
        }
    }
    if (!target) {
        // A store that cannot be reached lists no calendars: that is the failure to show.
        if (const auto state = m_eventKitClient->authorizationState();
            state.kind() == EmailCalendarAuthorizationState::Kind::unavailable) {
            fail(Operation::addInvite, state.statusText(), u"Could not add invite."_s);
            return;
        }
        // The screen does not show the status line: the banner tells the user why nothing happened.
        const QString message = u"Choose a writable calendar before adding this invite."_s;
        fail(Operation::addInvite, message, message);
        return;
    }
    // Named before the first attempt: an add tried again changes what an unanswered one made.
    auto uid = m_inviteEventUIDs.constFind(invite.id);
    // The UID stays in the hash when the add throws, so the next try for this invite sends the
    // same one.
    if (uid == m_inviteEventUIDs.cend())
        uid = m_inviteEventUIDs.insert(invite.id, uuidString(QUuid::createUuid()));
    const QString newEventUID = *uid;
    EmailCalendarEvent created;
    try {
        created = m_eventKitClient->addInvite(invite, *target, newEventUID);
    } catch (const std::exception &error) {
        fail(Operation::addInvite, emailDisplayMessage(error), u"Could not add invite."_s);
        return;
    }
    // The attempt has been answered, so its UID is dropped; adding the same invite later would
    // create a new one.
    m_inviteEventUIDs.remove(invite.id);
    // The decision goes into the store before the refresh, whose merge applies it to the published
    // list.
    m_inviteStateStore->setStatus(EmailCalendarPendingInviteStatus::added, invite.id);
    schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
    refreshCalendarData();
    setSelectedEventID(created.id);
    succeed(Operation::addInvite);
    setStatusMessage(u"Added "_s + invite.title + u'.');
}

void EmailCalendarViewModel::dismissInvite(const EmailCalendarPendingInvite &invite)
{
    // Nothing is written to a calendar here, so no write is started; the refresh brings the stored
    // decision into the list.
    m_inviteStateStore->setStatus(EmailCalendarPendingInviteStatus::dismissed, invite.id);
    schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
    setStatusMessage(u"Dismissed "_s + invite.title + u'.');
}

// Whichever action is chosen, the same notice results and the invite's stored status stays as it
// is.
void EmailCalendarViewModel::respond(const EmailCalendarPendingInvite &invite, EmailCalendarRSVPAction)
{
    const QString message =
        u"RSVP for "_s + invite.title + u" isn't available yet. Reply from the mail thread instead."_s;
    setStatusMessage(message);
    // The calendar screen does not show the status line; without the toast the reply buttons
    // would seem to do nothing.
    Q_EMIT noticePosted(message);
}

} // namespace halvic
