#pragma once

#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "core/reading/EmailThreadRenderDocument.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// What the thread detail view draws for one thread: the header, and either the pooled web view
// of a complete render document or native message cards. The owner hands it every value and
// the two attachment actions; the only state of its own is which messages show their loading
// text, which appears only after 200 ms without the loading set changing.

namespace halvic {

class EmailAttachmentListModel;
class EmailThreadDetailViewModel;

/// The thread's messages as cards, in the order given.
class EmailThreadMessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the thread detail model")
public:
    enum Role {
        MessageIDRole = Qt::UserRole + 1,
        SenderRole,
        RecipientsTextRole,
        CcTextRole,
        DateTextRole,
        IsUnreadRole,
        HasContentRole,
        HtmlBodyRole,
        PlainTextRole,
        /// A full card without content: the short preview while loading, else the snippet.
        PendingTextRole,
        ShowsLoadingTextRole,
        SummaryTextRole,
        /// EmailAttachmentListModel of a loaded message with shown attachments; null otherwise.
        AttachmentsRole,
        /// Before its content is loaded, the names of a message's attachments known from the
        /// listing ("Attachments: a.pdf, b.csv"); empty otherwise.
        AttachmentHintsTextRole,
    };
    Q_ENUM(Role)

    explicit EmailThreadMessageListModel(EmailThreadDetailViewModel *owner);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class EmailThreadDetailViewModel;
    void refresh(bool sameMessages, const QList<int> &roles);

    EmailThreadDetailViewModel *m_owner;
    int m_rows = 0;
};

class EmailThreadDetailViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subject READ subject NOTIFY threadChanged)
    Q_PROPERTY(QString providerLabel READ providerLabel NOTIFY threadChanged)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY threadChanged)
    Q_PROPERTY(QString accountColorCode READ accountColorCode NOTIFY threadChanged)
    Q_PROPERTY(QColor accountColor READ accountColor NOTIFY threadChanged)
    Q_PROPERTY(bool isFlagged READ isFlagged NOTIFY threadChanged)
    /// "N attachments", empty when the thread has none.
    Q_PROPERTY(QString attachmentPillText READ attachmentPillText NOTIFY attachmentPillTextChanged)
    Q_PROPERTY(bool showsTrashPill READ showsTrashPill NOTIFY threadChanged)
    Q_PROPERTY(QString threadSnippet READ threadSnippet NOTIFY threadChanged)
    Q_PROPERTY(bool hasMessages READ hasMessages NOTIFY messagesChanged)
    /// A complete render document: the pooled web view shows the thread.
    Q_PROPERTY(bool usesWebLayout READ usesWebLayout NOTIFY documentsChanged)
    /// Native layout with at least one body loaded: every card is a full card.
    Q_PROPERTY(bool usesFullCards READ usesFullCards NOTIFY messagesChanged)
    Q_PROPERTY(halvic::EmailThreadRenderDocument renderDocument READ renderDocumentValue NOTIFY documentsChanged)
    Q_PROPERTY(QVariantList preloadDocuments READ preloadDocuments NOTIFY documentsChanged)
    Q_PROPERTY(halvic::EmailThreadMessageListModel *messages READ messages CONSTANT)
public:
    using AttachmentAction = std::function<void(const EmailAttachmentProjection &, const EmailMessageProjection &)>;

    explicit EmailThreadDetailViewModel(QObject *parent = nullptr);
    ~EmailThreadDetailViewModel() override;

    void setThread(const EmailThreadProjection &thread, const QString &accountLabel, const QString &accountColorCode);
    /// `messages` in display order; contents by message id.
    void setMessages(const ChunkedList<EmailMessageProjection> &messages,
                     const QHash<QString, EmailMessageContent> &contents, const QSet<QString> &loadingMessageIDs);
    void setDocuments(const std::optional<EmailThreadRenderDocument> &renderDocument,
                      const QList<EmailThreadRenderDocument> &preloadDocuments);
    void setAttachmentActions(AttachmentAction onDownloadAttachment, AttachmentAction onAddCalendarInvite);

    QString subject() const { return m_thread.subject.toString(); }
    QString providerLabel() const;
    QString accountLabel() const { return m_accountLabel; }
    QString accountColorCode() const { return m_accountColorCode; }
    QColor accountColor() const;
    bool isFlagged() const { return m_thread.isFlagged; }
    QString attachmentPillText() const { return m_attachmentPillText; }
    bool showsTrashPill() const { return m_thread.labels.contains(QStringLiteral("trash")); }
    QString threadSnippet() const { return m_thread.snippet.toString(); }
    bool hasMessages() const { return !m_messages.isEmpty(); }
    bool usesWebLayout() const { return m_renderDocument && m_renderDocument->isComplete(); }
    bool usesFullCards() const;
    EmailThreadRenderDocument renderDocumentValue() const
    {
        return m_renderDocument.value_or(EmailThreadRenderDocument());
    }
    QVariantList preloadDocuments() const;
    EmailThreadMessageListModel *messages() const { return m_messageModel; }
    /// Messages whose loading text shows now.
    QSet<QString> delayedLoadingMessageIDs() const { return m_delayedLoadingMessageIDs; }

    /// An attachment card was clicked.
    Q_INVOKABLE void openAttachment(const QString &messageID, const QString &attachmentID);
    /// The calendar button of an invitation card was clicked.
    Q_INVOKABLE void addCalendarInvite(const QString &messageID, const QString &attachmentID);
    /// A card of the render document was clicked; links the document does not hold are dropped.
    Q_INVOKABLE void openDocumentAttachment(const QString &messageID, const QString &attachmentID);

Q_SIGNALS:
    void threadChanged();
    void messagesChanged();
    void attachmentPillTextChanged();
    void documentsChanged();

private:
    friend class EmailThreadMessageListModel;
    const EmailMessageContent *content(const QString &messageID) const;
    EmailAttachmentListModel *attachmentModel(const QString &messageID) const;
    void restartDelayedLoading();
    void updateAttachmentPillText();

    EmailThreadProjection m_thread;
    QString m_accountLabel;
    QString m_accountColorCode;
    QString m_attachmentPillText;
    ChunkedList<EmailMessageProjection> m_messages;
    QHash<QString, EmailMessageContent> m_contents;
    QSet<QString> m_loadingMessageIDs;
    QString m_loadingKey;
    QSet<QString> m_delayedLoadingMessageIDs;
    QTimer m_delayedLoadingTimer;
    std::optional<EmailThreadRenderDocument> m_renderDocument;
    QList<EmailThreadRenderDocument> m_preloadDocuments;
    AttachmentAction m_onDownloadAttachment;
    AttachmentAction m_onAddCalendarInvite;
    EmailThreadMessageListModel *m_messageModel;
    mutable QHash<QString, QPointer<EmailAttachmentListModel>> m_attachmentModels;
};

} // namespace halvic
