#include "EmailCalendarViewModel.h"

#include "core/calendar/CalendarLogging.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

int EmailCalendarViewModel::pendingInviteCount() const
{
    return int(std::count_if(m_pendingInvites.begin(), m_pendingInvites.end(),
                             [](const EmailCalendarPendingInvite &invite) { return isVisiblePending(invite.status); }));
}

void EmailCalendarViewModel::setPendingInvites(const QList<EmailCalendarPendingInvite> &invites)
{
    if (m_pendingInvites == invites)
        return;
    m_pendingInvites = invites;
    Q_EMIT pendingInvitesChanged();
}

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
    schedulePendingInviteRefresh(mailHandOverDelay);
}

bool EmailCalendarViewModel::looksLikeCalendarContent(const EmailMessageContent &content)
{
    for (const EmailAttachmentProjection &attachment : content.attachments) {
        if (attachment.isCalendarInvite())
            return true;
    }
    const auto mentionsEvent = [](const QString &text) {
        return text.contains(u"BEGIN:VEVENT"_s, Qt::CaseInsensitive)
            || text.contains(u"BEGIN:VCALENDAR"_s, Qt::CaseInsensitive)
            || text.contains(u"METHOD:REQUEST"_s, Qt::CaseInsensitive);
    };
    return mentionsEvent(content.plainText) || (content.htmlBody && mentionsEvent(*content.htmlBody));
}

QList<EmailCalendarPendingInvite> EmailCalendarViewModel::collectInvites(
    const EmailCalendarInviteParser &parser, const EmailWorkspaceSnapshot &snapshot,
    const QHash<QString, EmailMessageContent> &contents, const QHash<QString, EmailCalendarPendingInvite> &attachmentInvites)
{
    QHash<QString, const EmailMessageContent *> kept;
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        if (looksLikeCalendarContent(it.value()))
            kept.insert(it.key(), &it.value());
    }
    QList<EmailCalendarPendingInvite> found;
    if (!kept.isEmpty()) {
        QHash<QString, const EmailThreadProjection *> threadOf;
        for (const EmailThreadProjection &thread : snapshot.threads) {
            for (const QString &id : thread.messageIDs) {
                if (kept.contains(id))
                    threadOf.insert(id, &thread);
            }
            if (threadOf.size() == kept.size())
                break;
        }
        qsizetype used = 0;
        for (const EmailMessageProjection &message : snapshot.messages) {
            const auto content = kept.constFind(message.id);
            if (content == kept.constEnd())
                continue;
            const EmailThreadProjection *thread = threadOf.value(message.id);
            found.append(parser.invitations(**content, message,
                                            thread ? std::optional<EmailThreadProjection>(*thread) : std::nullopt));
            if (++used == kept.size())
                break;
        }
    }
    for (const EmailCalendarPendingInvite &invite : attachmentInvites)
        found.append(invite);
    return found;
}

void EmailCalendarViewModel::schedulePendingInviteRefresh(std::chrono::nanoseconds delay)
{
    const quint64 revision = ++m_pendingInviteRefreshRevision;
    if (m_pendingInviteRefreshCancelled)
        *m_pendingInviteRefreshCancelled = true;
    auto cancelled = std::make_shared<bool>(false);
    m_pendingInviteRefreshCancelled = cancelled;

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
    if (delay.count() > 0)
        m_scheduler->after(delay, this, std::move(parse));
    else
        parse();
}

void EmailCalendarViewModel::resetMailState()
{
    qCInfo(lcCalendar, "mail state reset: invitations and their stored decisions forgotten");
    ++m_pendingInviteRefreshRevision;
    if (m_pendingInviteRefreshCancelled) {
        *m_pendingInviteRefreshCancelled = true;
        m_pendingInviteRefreshCancelled.reset();
    }
    m_snapshot = EmailWorkspaceSnapshot();
    m_snapshot.schemaVersion = 3;
    m_snapshot.updatedAt = Date::now();
    m_messageContents.clear();
    m_attachmentInvites.clear();
    setPendingInvites({});
    setSelectedInviteID(std::nullopt);
    m_inviteStateStore->reset();
}

void EmailCalendarViewModel::ingestAttachmentInvite(const QByteArray &data, const EmailAttachmentProjection &attachment,
                                                    const EmailMessageProjection &message,
                                                    const std::optional<EmailThreadProjection> &thread)
{
    if (data.size() > maximumAttachmentBytes) {
        fail(Operation::importInvite, attachmentTooLargeText, u"Calendar invite import failed."_s);
        return;
    }
    const QString threadID = thread ? thread->id : message.providerThreadId;
    try {
        const EmailCalendarPendingInvite invite =
            m_inviteParser.invitation(data, message, threadID, attachment.providerAttachmentId);
        m_attachmentInvites.insert(invite.id, invite);
        schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
        succeed(Operation::importInvite);
        setStatusMessage(u"Found "_s + invite.title + u" in "_s + attachment.fileName + u'.');
    } catch (const std::exception &error) {
        fail(Operation::importInvite, emailDisplayMessage(error), u"Calendar invite import failed."_s);
    }
}

void EmailCalendarViewModel::addInvite(const EmailCalendarPendingInvite &invite, const std::optional<QString> &calendarID)
{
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
        // The screen does not show the status line: the banner tells the user why nothing happened.
        const QString message = u"Choose a writable calendar before adding this invite."_s;
        fail(Operation::addInvite, message, message);
        return;
    }
    EmailCalendarEvent created;
    try {
        created = m_eventKitClient->addInvite(invite, *target);
    } catch (const std::exception &error) {
        fail(Operation::addInvite, emailDisplayMessage(error), u"Could not add invite."_s);
        return;
    }
    m_inviteStateStore->setStatus(EmailCalendarPendingInviteStatus::added, invite.id);
    schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
    refreshCalendarData();
    setSelectedEventID(created.id);
    succeed(Operation::addInvite);
    setStatusMessage(u"Added "_s + invite.title + u'.');
}

void EmailCalendarViewModel::dismissInvite(const EmailCalendarPendingInvite &invite)
{
    m_inviteStateStore->setStatus(EmailCalendarPendingInviteStatus::dismissed, invite.id);
    schedulePendingInviteRefresh(std::chrono::nanoseconds(0));
    setStatusMessage(u"Dismissed "_s + invite.title + u'.');
}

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
