/*
 * Holds the values the thread view draws and hands them to QML as properties and a list of message
 * cards. The owner pushes data in through the setters; each data setter returns early when nothing
 * changed, else stores the values and then notifies. The message list model keeps only its row
 * count and reads the rest from the view model, so every change to messages, contents or loading
 * state has to be followed by its refresh. Clicks come back through the open and add methods,
 * which look the identifiers up and call the owner's actions.
 */
#include "core/reading/EmailThreadDetailViewModel.h"

#include "core/model/EmailAccountAccent.h"
#include "core/reading/EmailAttachmentListModel.h"
#include "core/reading/EmailThreadViewText.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace halvic {

namespace {

// A preview of nothing but white space counts as missing, so the card falls back to the snippet
// instead of showing a blank line.
QString shortPreview(const EmailMessageProjection &message)
{
    if (message.bodyPreview) {
        const QString trimmed = message.bodyPreview.toString().trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return message.snippet.toString();
}

} // namespace

EmailThreadMessageListModel::EmailThreadMessageListModel(EmailThreadDetailViewModel *owner)
    : QAbstractListModel(owner)
    , m_owner(owner)
{
}

int EmailThreadMessageListModel::rowCount(const QModelIndex &parent) const
{
    // The rows are a flat list, so an index that is itself a row has no children. The count is
    // m_rows and not the owner's list size, because it may change only inside a model reset.
    return parent.isValid() ? 0 : m_rows;
}

QVariant EmailThreadMessageListModel::data(const QModelIndex &index, int role) const
{
    // Also rejects rows outside the current count, which the at() below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailMessageProjection &m = m_owner->m_messages.at(index.row());
    // Null until the message's body is loaded; the roles below use that to choose between loaded
    // text and listing text.
    const EmailMessageContent *content = m_owner->content(m.id);
    switch (role) {
    case MessageIDRole: return m.id;
    case Qt::DisplayRole:
    case SenderRole: return m.sender;
    case RecipientsTextRole:
        return m.recipients.isEmpty() ? QString() : QStringLiteral("To: ") + m.recipients.join(QStringLiteral(", "));
    case CcTextRole:
        return m.ccRecipients.isEmpty() ? QString()
                                        : QStringLiteral("Cc: ") + m.ccRecipients.join(QStringLiteral(", "));
    case DateTextRole: return EmailThreadRenderDocument::formattedDate(m.receivedAt);
    case IsUnreadRole: return m.isUnread;
    case HasContentRole: return content != nullptr;
    case HtmlBodyRole: return content && content->htmlBody ? content->htmlBody->trimmed() : QString();
    case PlainTextRole: return content ? content->plainText : QString();
    case PendingTextRole:
        return m_owner->m_delayedLoadingMessageIDs.contains(m.id) ? shortPreview(m) : m.snippet.toString();
    // Needs both conditions: a loaded body hides the loading text even while its identifier is
    // still in the delayed set.
    case ShowsLoadingTextRole: return !content && m_owner->m_delayedLoadingMessageIDs.contains(m.id);
    // Takes the first text that is not blank: the loaded plain text, then the preview, then the
    // snippet. A loaded message with an HTML body only therefore still gets a summary.
    case SummaryTextRole: {
        if (content) {
            const QString plain = content->plainText.trimmed();
            if (!plain.isEmpty())
                return plain;
        }
        if (m.bodyPreview) {
            const QString preview = m.bodyPreview.toString().trimmed();
            if (!preview.isEmpty())
                return preview;
        }
        return m.snippet.toString();
    }
    // Reading this role may create the attachment model, which is then reused by later reads.
    case AttachmentsRole: return QVariant::fromValue(static_cast<QObject *>(m_owner->attachmentModel(m.id)));
    case AttachmentHintsTextRole:
        // The thread's attachment pill counts this message from the listing: without a loaded
        // body (the synthetic mailbox never loads one) its attachments are named from there.
        return content || !m.hasAttachments || m.attachmentHints.isEmpty()
            ? QString()
            : QStringLiteral("Attachments: ") + m.attachmentHints.join(QStringLiteral(", "));
    default: return {};
    }
}

QHash<int, QByteArray> EmailThreadMessageListModel::roleNames() const
{
    // These are the names QML delegates bind to, so renaming one breaks them without a compile
    // error. The map replaces Qt's default names, so DisplayRole has no name here though data()
    // answers it.
    return {{MessageIDRole, "messageID"},
            {SenderRole, "sender"},
            {RecipientsTextRole, "recipientsText"},
            {CcTextRole, "ccText"},
            {DateTextRole, "dateText"},
            {IsUnreadRole, "isUnread"},
            {HasContentRole, "hasContent"},
            {HtmlBodyRole, "htmlBody"},
            {PlainTextRole, "plainText"},
            {PendingTextRole, "pendingText"},
            {ShowsLoadingTextRole, "showsLoadingText"},
            {SummaryTextRole, "summaryText"},
            {AttachmentsRole, "attachments"},
            {AttachmentHintsTextRole, "attachmentHintsText"}};
}

// Brings views up to date after the owner's data changed. `sameMessages` promises the same
// identifiers in the same order; the rows then stay and only their data is announced, so views can
// keep their delegates. An empty `roles` list tells views that any role may have changed.
void EmailThreadMessageListModel::refresh(bool sameMessages, const QList<int> &roles)
{
    if (!sameMessages) {
        beginResetModel();
        // Changed between begin and end, so that views still see the old count when the reset is
        // announced.
        m_rows = int(m_owner->m_messages.size());
        endResetModel();
        return;
    }
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0), index(m_rows - 1), roles);
}

EmailThreadDetailViewModel::EmailThreadDetailViewModel(QObject *parent)
    : QObject(parent)
    , m_messageModel(new EmailThreadMessageListModel(this))
{
    m_delayedLoadingTimer.setSingleShot(true);
    m_delayedLoadingTimer.setInterval(200);
    // Takes the loading set as it stands when the timer fires. The rows are the same, so only the
    // two roles that depend on the delayed set are announced.
    connect(&m_delayedLoadingTimer, &QTimer::timeout, this, [this] {
        m_delayedLoadingMessageIDs = m_loadingMessageIDs;
        m_messageModel->refresh(
            true, {EmailThreadMessageListModel::PendingTextRole, EmailThreadMessageListModel::ShowsLoadingTextRole});
    });
}

EmailThreadDetailViewModel::~EmailThreadDetailViewModel() = default;

void EmailThreadDetailViewModel::setThread(const EmailThreadProjection &thread, const QString &accountLabel,
                                           const QString &accountColorCode)
{
    if (m_thread == thread && m_accountLabel == accountLabel && m_accountColorCode == accountColorCode)
        return;
    m_thread = thread;
    m_accountLabel = accountLabel;
    m_accountColorCode = accountColorCode;
    Q_EMIT threadChanged();
    // The pill depends on the thread's attachment count as well as on the messages, so both
    // setters recompute it.
    updateAttachmentPillText();
}

void EmailThreadDetailViewModel::setMessages(const ChunkedList<EmailMessageProjection> &messages,
                                             const QHash<QString, EmailMessageContent> &contents,
                                             const QSet<QString> &loadingMessageIDs)
{
    // Compares identifiers and order only, to choose between a data update and a full reset. The
    // sizes are compared first because this form of std::equal would read past the end of a
    // shorter second list.
    const bool sameMessages = messages.size() == m_messages.size()
        && std::equal(messages.cbegin(), messages.cend(), m_messages.cbegin(),
                      [](const auto &a, const auto &b) { return a.id == b.id; });
    if (sameMessages && messages == m_messages && contents == m_contents && loadingMessageIDs == m_loadingMessageIDs)
        return;
    // An attachment list is kept only while its message's attachments stay the same.
    for (auto it = m_attachmentModels.begin(); it != m_attachmentModels.end();) {
        // Compares the old contents with the new ones, so this loop has to run before m_contents
        // is replaced below.
        const auto before = m_contents.constFind(it.key());
        const auto after = contents.constFind(it.key());
        const bool same =
            before != m_contents.cend() && after != contents.cend() && before->attachments == after->attachments;
        if (same) {
            ++it;
        } else {
            // Deleted later and not at once, since a card may still be bound to the model until
            // the refresh below reaches it.
            if (*it)
                (*it)->deleteLater();
            it = m_attachmentModels.erase(it);
        }
    }
    m_messages = messages;
    m_contents = contents;
    m_loadingMessageIDs = loadingMessageIDs;
    // Comes after all three members are stored, because views read the new data back through the
    // model during this call.
    m_messageModel->refresh(sameMessages, {});
    restartDelayedLoading();
    Q_EMIT messagesChanged();
    updateAttachmentPillText();
}

// Restarts the wait for the loading text, but only when the set of loading messages differs. Other
// updates leave a running timer alone, so frequent calls of setMessages cannot keep putting the
// text off.
void EmailThreadDetailViewModel::restartDelayedLoading()
{
    QStringList sorted(m_loadingMessageIDs.cbegin(), m_loadingMessageIDs.cend());
    // A QSet has no fixed order; sorting makes equal sets give equal keys, such as "a|b" for both
    // {a, b} and {b, a}.
    std::sort(sorted.begin(), sorted.end());
    const QString key = sorted.join(u'|');
    if (key == m_loadingKey)
        return;
    m_loadingKey = key;
    m_delayedLoadingTimer.stop();
    // Messages that stopped loading lose their loading text at once.
    m_delayedLoadingMessageIDs &= m_loadingMessageIDs;
    // If a starts loading at 0 ms and b joins at 150 ms, the timer starts over and both texts
    // appear at 350 ms. A message that already shows its text keeps it meanwhile.
    if (!m_loadingMessageIDs.isEmpty())
        m_delayedLoadingTimer.start();
    m_messageModel->refresh(
        true, {EmailThreadMessageListModel::PendingTextRole, EmailThreadMessageListModel::ShowsLoadingTextRole});
}

void EmailThreadDetailViewModel::setDocuments(const std::optional<EmailThreadRenderDocument> &renderDocument,
                                              const QList<EmailThreadRenderDocument> &preloadDocuments)
{
    if (m_renderDocument == renderDocument && m_preloadDocuments == preloadDocuments)
        return;
    m_renderDocument = renderDocument;
    m_preloadDocuments = preloadDocuments;
    Q_EMIT documentsChanged();
}

// Either action may be empty; a click that needs it then does nothing. No signal follows, as no
// property depends on the actions.
void EmailThreadDetailViewModel::setAttachmentActions(AttachmentAction onDownloadAttachment,
                                                      AttachmentAction onAddCalendarInvite)
{
    m_onDownloadAttachment = std::move(onDownloadAttachment);
    m_onAddCalendarInvite = std::move(onAddCalendarInvite);
}

QString EmailThreadDetailViewModel::providerLabel() const
{
    return EmailThreadViewText::providerLabel(m_thread.provider);
}

QColor EmailThreadDetailViewModel::accountColor() const
{
    return EmailAccountAccent::color(m_accountColorCode);
}

void EmailThreadDetailViewModel::updateAttachmentPillText()
{
    // The count is the thread's own (messages flagged by the listing, or a provider thread's
    // attachments, inline ones among them), but the pill must lead somewhere: once every card
    // is known and none lists an attachment or, body not yet loaded, is flagged by the listing
    // (so the bodies' only attachments are inline images), it is left out.
    const bool leadsSomewhere = m_messages.isEmpty()
        || std::any_of(m_messages.cbegin(), m_messages.cend(), [this](const EmailMessageProjection &m) {
                                    const EmailMessageContent *c = content(m.id);
                                    // Without a body it is unknown which attachments are inline,
                                    // so the listing's flag decides.
                                    if (!c)
                                        return m.hasAttachments;
                                    return std::any_of(c->attachments.cbegin(), c->attachments.cend(),
                                                       [](const EmailAttachmentProjection &a) { return !a.isInline; });
                                });
    // With a count of 2 and every body loaded, one attachment that is not inline is enough to show
    // the pill, and it still says 2; with inline ones only, the text is empty.
    const QString text = m_thread.attachmentCount >= 1 && leadsSomewhere
        ? EmailThreadViewText::attachmentCountText(m_thread.attachmentCount)
        : QString();
    if (text == m_attachmentPillText)
        return;
    m_attachmentPillText = text;
    Q_EMIT attachmentPillTextChanged();
}

bool EmailThreadDetailViewModel::usesFullCards() const
{
    // Looks up the thread's own messages, so contents held for some other identifier do not switch
    // the layout.
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [this](const EmailMessageProjection &m) { return m_contents.contains(m.id); });
}

QVariantList EmailThreadDetailViewModel::preloadDocuments() const
{
    QVariantList list;
    for (const EmailThreadRenderDocument &document : m_preloadDocuments)
        list.append(QVariant::fromValue(document));
    return list;
}

// The pointer leads into m_contents and is good only until the next setMessages replaces the hash;
// use it at once and do not store it.
const EmailMessageContent *EmailThreadDetailViewModel::content(const QString &messageID) const
{
    const auto it = m_contents.constFind(messageID);
    return it == m_contents.cend() ? nullptr : &*it;
}

// Creates a message's model on first request and keeps it, so repeated reads give the view the
// same object until setMessages drops it. The cache is mutable because the list model's const
// data() leads here.
EmailAttachmentListModel *EmailThreadDetailViewModel::attachmentModel(const QString &messageID) const
{
    const EmailMessageContent *c = content(messageID);
    if (!c)
        return nullptr;
    QPointer<EmailAttachmentListModel> &model = m_attachmentModels[messageID];
    // The view model becomes the parent and so owns the list. The entry is a QPointer, which turns
    // null if the list is destroyed elsewhere, and a new one is then made here.
    if (!model)
        model = new EmailAttachmentListModel(c->attachments, const_cast<EmailThreadDetailViewModel *>(this));
    // A model without rows stays cached but is reported as null, so QML can test the role itself
    // to decide whether to draw attachments.
    return model->count() > 0 ? model.data() : nullptr;
}

// Resolves the identifiers against the current messages and contents. A click that arrives after
// its message or attachment is gone finds no match and is dropped.
void EmailThreadDetailViewModel::openAttachment(const QString &messageID, const QString &attachmentID)
{
    const EmailMessageContent *c = content(messageID);
    if (!c || !m_onDownloadAttachment)
        return;
    for (const EmailMessageProjection &message : std::as_const(m_messages)) {
        if (message.id != messageID)
            continue;
        for (const EmailAttachmentProjection &attachment : c->attachments)
            if (attachment.id == attachmentID) {
                m_onDownloadAttachment(attachment, message);
                return;
            }
    }
}

void EmailThreadDetailViewModel::addCalendarInvite(const QString &messageID, const QString &attachmentID)
{
    const EmailMessageContent *c = content(messageID);
    if (!c || !m_onAddCalendarInvite)
        return;
    for (const EmailMessageProjection &message : std::as_const(m_messages)) {
        if (message.id != messageID)
            continue;
        // The invitation check is repeated here, so an identifier of an ordinary attachment never
        // reaches the calendar action.
        for (const EmailAttachmentProjection &attachment : c->attachments)
            if (attachment.id == attachmentID && attachment.isCalendarInvite()) {
                m_onAddCalendarInvite(attachment, message);
                return;
            }
    }
}

void EmailThreadDetailViewModel::openDocumentAttachment(const QString &messageID, const QString &attachmentID)
{
    if (!m_renderDocument || !m_onDownloadAttachment)
        return;
    // Looks in the document's own links and not in m_contents, so the action gets the attachment
    // and message that the shown page was built with.
    const auto it = m_renderDocument->attachmentLinksByKey.constFind(
        EmailThreadRenderDocument::attachmentLinkKey(messageID, attachmentID));
    if (it != m_renderDocument->attachmentLinksByKey.cend())
        m_onDownloadAttachment(it->attachment, it->message);
}

} // namespace halvic
