#pragma once

#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "core/reading/EmailThreadAttachmentLink.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

// One thread as a single self-contained page: fixed templates, its own style sheet, no
// script, and an attachment card per attachment. Built in one pure step; consumers reload a
// web view only when `id` changes. Safe to build on any thread.

namespace halvic {

struct EmailThreadRenderDocument
{
    Q_GADGET
    QML_VALUE_TYPE(emailThreadRenderDocument)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString threadID MEMBER threadID CONSTANT)
    Q_PROPERTY(qint64 renderedMessageCount MEMBER renderedMessageCount CONSTANT)
    Q_PROPERTY(bool complete READ isComplete CONSTANT)

public:
    /// Thread id, ":", the page's hash (seeded per process: never stored or compared across
    /// runs), ":", the ids of messages without a body joined by ",".
    QString id;
    QString threadID;
    QString html;
    QStringList missingMessageIDs;
    QStringList loadingMessageIDs;
    qint64 renderedMessageCount = 0;
    /// Key: message id, U+001F, attachment id.
    QHash<QString, EmailThreadAttachmentLink> attachmentLinksByKey;

    bool operator==(const EmailThreadRenderDocument &) const = default;

    /// `messages` appear in the given order; `contents` by message id.
    EmailThreadRenderDocument(const EmailThreadProjection &thread, const ChunkedList<EmailMessageProjection> &messages,
                              const QHash<QString, EmailMessageContent> &contents,
                              const QSet<QString> &loadingMessageIDs);
    EmailThreadRenderDocument() = default;

    /// Complete enough to be loaded ahead of time: at least one message and every body present.
    bool isComplete() const { return renderedMessageCount > 0 && missingMessageIDs.isEmpty(); }

    static QString attachmentLinkKey(const QString &messageID, const QString &attachmentID);
    static QString escapeHTMLText(const QString &text);
    static QString escapeHTMLAttribute(const QString &text);
    /// The style sheet every thread page carries.
    static QString threadStyleSheet();
    /// A date as the page and the thread views show it: abbreviated date and short time in the
    /// user's locale and time zone.
    static QString formattedDate(Date date);
};

} // namespace halvic
